#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/proxy/XrayDurableState.h"

namespace morvanta {

// The application's side of a guardian: the READY line on its standard output and the
// requests on its control socket. The sidecar supervisor judges the replies; this layer
// only checks whom it talks to and frames the bytes. Calls block (at most about half a
// second per step; four seconds for a STOP reply) and run off the interface thread.
class GuardianClient {
public:
    GuardianClient() = delete;

    // How long a new guardian has to report READY.
    static constexpr std::chrono::seconds kReadyTimeout{12};
    // A READY line holds at most this many bytes before its newline.
    static constexpr std::size_t kMaximumReadyLineBytes = 127;

    // The line the guardian writes on `fd` (its standard output), without the newline.
    // Waits with poll on the monotonic clock and reads one byte at a time. Throws
    // proxyPreflightFailed when the deadline passes, the stream ends first, or the line is
    // too long; a read error of the stream is passed on as std::system_error.
    static std::string readReadyLine(int fd, std::chrono::milliseconds timeout);

    // Sends "<command> <capability> <generation>[ <payload>]" to the guardian of `state`
    // and returns the reply line. Before any socket is made the record must carry protocol
    // version 2, a current guardian identity with the recorded guardian pid, a generation,
    // the socket path built from it and a 64-digit capability; the socket file must be the
    // user's own, a socket, mode 0600, served by that very guardian process, and the same
    // file after connecting as before. Every failure is proxyDisconnected.
    static std::string request(const XrayDurableState& state, std::string_view command,
                               const std::optional<std::string>& payload = std::nullopt);
    // The same, calling `betweenChecks` after connecting and before the socket file is
    // examined the second time, so tests can swap the file in that window.
    static std::string request(const XrayDurableState& state, std::string_view command,
                               const std::optional<std::string>& payload,
                               const std::function<void()>& betweenChecks);

    // Stops the guardian of `state`: STOP, answered exactly "STOPPED". A record of an
    // earlier build (no protocol version 2) gets the older exchange on its own socket
    // path. A refused reply, and every failure of the older exchange, is
    // profileRecoveryRequired for the record's profile; failures of `request` pass through.
    static void requestStop(const XrayDurableState& state);
};

}  // namespace morvanta
