/*
 * Implements the shared framing of the guardian control channel. It covers socket paths derived
 * from a generation, random capabilities and their format check, bounded line reads and writes on
 * a socket, and the READY line the guardian prints. Reads and writes each take one monotonic
 * deadline and hand the byte work to platform helpers. A nonzero result, an invalid limit or
 * invalid UTF-8 becomes proxyDisconnected through one noreturn helper.
 */
#include "core/proxy/GuardianProtocol.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/UnicodeText.h"
#include "platform/SecureRandom.h"
#include "platform/UnixSocket.h"

namespace morvanta::GuardianProtocol {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void disconnected() { throw MorvantaCoreError::proxyDisconnected(); }

}  // namespace

std::string socketPath(const Uuid& generation) {
    return std::string(kSocketDirectory) + "/morvanta-xray-" + generation.lowerString() + ".sock";
}

// Each byte becomes two digits, high nibble first, so 0xA7 gives "a7" and 32 bytes give 64
// characters.
std::string newCapability() {
    std::array<std::uint8_t, 32> bytes{};
    platform::fillSecureRandom(bytes);
    constexpr std::string_view digits = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

// Upper-case digits are accepted, although newCapability writes only lower case.
bool isCapability(std::string_view text) noexcept {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

std::string readLine(int fd, std::chrono::milliseconds timeout, std::ptrdiff_t limit) {
    // The deadline is taken before any other step, so all the waiting below shares one budget.
    const auto deadline = Clock::now() + timeout;
    if (limit <= 0) {
        disconnected();
    }
    // The limit there counts the newline: fewer than `limit` bytes may come before it.
    std::string line;
    // The limit passed down counts the newline, so kRequestLimit 4096 allows 4095 bytes of text.
    if (platform::receiveLineBefore(fd, static_cast<std::size_t>(limit), deadline, line) != 0 ||
        !UnicodeText::isValidUtf8(line)) {
        disconnected();
    }
    return line;
}

void writeLine(std::string_view line, int fd, std::chrono::milliseconds timeout) {
    std::string bytes(line);
    bytes.push_back('\n');
    // Counts the added newline: an 8191-byte line passes and an 8192-byte one fails with nothing
    // sent.
    if (bytes.size() > kMaximumLineBytes) {
        disconnected();
    }
    if (platform::sendAllBefore(fd, bytes, Clock::now() + timeout) != 0) {
        disconnected();
    }
}

std::string readyLine(std::int32_t xrayPID) { return "READY " + std::to_string(xrayPID); }

std::optional<std::int32_t> parseReadyLine(std::string_view line) noexcept {
    constexpr std::string_view prefix = "READY ";
    if (line.substr(0, prefix.size()) != prefix) {
        return std::nullopt;
    }
    std::string_view number = line.substr(prefix.size());
    bool negative = false;
    if (!number.empty() && (number.front() == '+' || number.front() == '-')) {
        negative = number.front() == '-';
        number.remove_prefix(1);
    }
    if (number.empty() || !std::all_of(number.begin(), number.end(),
                                       [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    // Only digits reach here, so the one possible error is a value too large for int64, such as 20
    // digits, which gives nullopt.
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size()) {
        return std::nullopt;
    }
    if (negative) {
        value = -value;
    }
    // The sign is applied first so "-5" fails as -5; "READY 2" gives 2, "READY +42" gives 42, and
    // "READY 2147483648" exceeds int32 and fails.
    if (value < 2 || value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace morvanta::GuardianProtocol
