#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/foundation/Uuid.h"
#include "platform/UnixSocket.h"

namespace morvanta {

// The bytes that cross between the application and the morvanta-xray-guardian program,
// shared by both: the control socket's path and line framing, and the READY line.
//
// Control socket: one request line per connection, "<COMMAND> <capability> <generation in
// lower case>[ <payload>]", answered by at most one line, then both sides close. Every
// failure of the framing throws MorvantaCoreError::proxyDisconnected.
namespace GuardianProtocol {

// Records written with this protocol version speak STOP, ATTACH and STATUS; records without
// it belong to an earlier guardian that knows only the older stop exchange.
inline constexpr std::int64_t kProtocolVersion = 2;

// Where the control sockets live.
inline constexpr std::string_view kSocketDirectory = platform::kSocketDirectory;
// The longest socket path either side accepts, in UTF-8 bytes.
inline constexpr std::size_t kMaximumSocketPathBytes = 99;

// A request holds at most kRequestLimit - 1 bytes before its newline.
inline constexpr std::ptrdiff_t kRequestLimit = 4096;
// A written line holds at most this many bytes, its newline included.
inline constexpr std::size_t kMaximumLineBytes = 8192;
inline constexpr std::chrono::milliseconds kRequestTimeout{500};
inline constexpr std::chrono::milliseconds kStopReplyTimeout{4000};

inline constexpr std::string_view kStop = "STOP";
inline constexpr std::string_view kAttach = "ATTACH";
inline constexpr std::string_view kStatus = "STATUS";
inline constexpr std::string_view kStopped = "STOPPED";
inline constexpr std::string_view kAttached = "ATTACHED";

// "<kSocketDirectory>/morvanta-xray-<generation in lower case>.sock".
std::string socketPath(const Uuid& generation);

// A fresh capability: 32 bytes from the system's secure random source as 64 lower-case
// hexadecimal digits.
std::string newCapability();
// Exactly 64 hexadecimal digits, either case.
bool isCapability(std::string_view text) noexcept;

// One line from `fd`, read one byte at a time so nothing past its newline is consumed,
// without the newline. The whole line must arrive before the time-out (monotonic clock,
// taken once), hold fewer than `limit` bytes before its newline and be valid UTF-8; a
// carriage return is an ordinary byte. End of stream, a read error or a limit of 0 or less
// fails.
std::string readLine(int fd, std::chrono::milliseconds timeout, std::ptrdiff_t limit);

// Writes `line` and a newline to the socket `fd` before the time-out (monotonic clock,
// taken once). More than kMaximumLineBytes with the newline fails without writing. Writes
// never raise SIGPIPE.
void writeLine(std::string_view line, int fd, std::chrono::milliseconds timeout);

// "READY <pid>": what the guardian writes on its standard output once Xray runs.
std::string readyLine(std::int32_t xrayPID);
// The pid of a READY line (without its newline): "READY " then a decimal 32-bit number
// (optional sign, then only digits) of at least 2. Absent for anything else.
std::optional<std::int32_t> parseReadyLine(std::string_view line) noexcept;

}  // namespace GuardianProtocol

}  // namespace morvanta
