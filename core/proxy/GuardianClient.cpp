/*
 * Connects the application to a running guardian: it reads the guardian's READY line from a
 * descriptor and sends single request lines over the guardian's Unix control socket. readReadyLine
 * polls the descriptor against one monotonic deadline and collects bytes until a newline. request
 * checks the durable record, connects a non-blocking socket under the protocol time-out, and
 * confirms the peer pid. It also confirms that the socket file kept its device and inode between
 * two lstat calls, then frames one line through GuardianProtocol and reads one reply. requestStop
 * uses that exchange for protocol-2 records and an older fixed-format exchange for all others.
 */
#include "core/proxy/GuardianClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/UnicodeText.h"
#include "core/proxy/GuardianProtocol.h"
#include "platform/UniqueFd.h"
#include "platform/UnixSocket.h"

namespace morvanta {
namespace {

using Clock = std::chrono::steady_clock;
using platform::UniqueFd;

// The older stop exchange's fixed time-out for each send and receive.
constexpr timeval kLegacyTimeout{3, 0};

// The socket file at `path`, when it is the user's own socket with mode 0600.
std::optional<struct stat> privateSocketFile(const std::string& path) {
    // lstat does not follow symlinks, so a link to a socket fails S_ISSOCK. Masking with 07777
    // keeps the setuid, setgid and sticky bits, so 01600 is refused as well as 0660.
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || status.st_uid != ::geteuid() ||
        !S_ISSOCK(status.st_mode) || (status.st_mode & 07777) != 0600) {
        return std::nullopt;
    }
    return status;
}

// Device plus inode names one file. A path renamed away and rebound by a new socket gets a
// different inode even when owner and mode match.
bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Advances by the length decodeScalar reports for each scalar starting at i, so the loop relies on
// that length being at least one for every input position.
std::string lossyUtf8(std::string_view bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto scalar = UnicodeText::decodeScalar(bytes, i);
        UnicodeText::appendUtf8(text, scalar.scalar);
        i += scalar.length;
    }
    return text;
}

// The older exchange, for records of an earlier guardian: "STOP <capability>" on the
// record's own socket path, answered by exactly "STOPPED\n" in one read.
void requestLegacyStop(const XrayDurableState& state) {
    // Every refusal in the older exchange becomes the same profileRecoveryRequired error, so a
    // caller cannot tell which check failed.
    const auto failure = [&] { return MorvantaCoreError::profileRecoveryRequired(state.profileID); };
    if (!state.socketPath || !state.capability) {
        throw failure();
    }
    // No address means the path cannot be put into a socket address; the legacy test's 121-byte
    // path is refused here.
    const auto address = platform::unixSocketAddress(*state.socketPath);
    if (!address) {
        throw failure();
    }
    // A blocking socket whose send and receive are each bounded by the three-second options. The
    // socket file is checked after the socket exists and just before connect.
    const UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket ||
        ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &kLegacyTimeout, sizeof kLegacyTimeout) != 0 ||
        ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &kLegacyTimeout, sizeof kLegacyTimeout) != 0 ||
        !privateSocketFile(*state.socketPath) ||
        ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        throw failure();
    }
    // Only the peer pid is compared here; unlike request, no process identity is checked.
    const auto peer = platform::peerCredentials(socket.get());
    if (!peer || !state.guardianPID || peer->pid != *state.guardianPID) {
        throw failure();
    }
    // The capability is sent as stored, with no generation. A 64-digit capability gives a 70-byte
    // line: 5 + 64 + 1.
    const std::string line = "STOP " + *state.capability + "\n";
    if (::send(socket.get(), line.data(), line.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(line.size())) {
        throw failure();
    }
    char reply[16];
    // A single recv of up to 16 bytes. "STOPPED" alone is 7 bytes and "STOPPED\nX" is 9, so both
    // fail the length test.
    const ssize_t received = ::recv(socket.get(), reply, sizeof reply, 0);
    if (received != 8 || std::string_view(reply, 8) != "STOPPED\n") {
        throw failure();
    }
}

}  // namespace

// The deadline is fixed once. Each pass recomputes what is left, so EINTR and empty polls just
// loop until the deadline check ends them.
std::string GuardianClient::readReadyLine(int fd, std::chrono::milliseconds timeout) {
    const auto failure = [] { return MorvantaCoreError::proxyPreflightFailed(); };
    const auto deadline = Clock::now() + timeout;
    std::string line;
    for (;;) {
        // Checked before each read. 127 bytes and a newline pass; a 128th byte before the newline
        // is pushed, and the next pass throws.
        if (line.size() > kMaximumReadyLineBytes) {
            throw failure();
        }
        // Rounded up, so 0.4 ms left still polls for 1 ms instead of 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            throw failure();
        }
        pollfd entry{fd, POLLIN, 0};
        // poll takes an int of milliseconds; capping at 60 seconds keeps a long time-out in range,
        // and the loop polls again afterwards.
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
        if (ready < 0 && errno != EINTR) {
            throw failure();
        }
        if (ready <= 0) {
            continue;
        }
        char byte = 0;
        // One byte per read, so nothing the guardian writes after its newline is consumed.
        const ssize_t n = ::read(fd, &byte, 1);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            // Unlike every other failure here, a read error keeps its errno as std::system_error.
            throw std::system_error(errno, std::generic_category(), "read");
        }
        if (n == 0) {
            throw failure();  // the guardian has gone: no READY can come any more
        }
        if (byte == '\n') {
            return lossyUtf8(line);
        }
        line.push_back(byte);
    }
}

// Same as the full overload with a hook that does nothing.
std::string GuardianClient::request(const XrayDurableState& state, std::string_view command,
                                    const std::optional<std::string>& payload) {
    return request(state, command, payload, [] {});
}

std::string GuardianClient::request(const XrayDurableState& state, std::string_view command,
                                    const std::optional<std::string>& payload,
                                    const std::function<void()>& betweenChecks) {
    // Failures here and in GuardianProtocol's framing all surface as proxyDisconnected.
    const auto failure = [] { return MorvantaCoreError::proxyDisconnected(); };
    // The record first: nothing is created for a record that cannot name its guardian.
    if (state.protocolVersion != GuardianProtocol::kProtocolVersion || !state.guardianIdentity ||
        !state.guardianIdentity->isCurrent() || !state.guardianPID ||
        *state.guardianPID != state.guardianIdentity->pid || !state.generation) {
        throw failure();
    }
    // The path is rebuilt from the generation and must equal the stored one. A missing socketPath
    // compares unequal, so a record cannot steer the client to another file.
    const std::string path = GuardianProtocol::socketPath(*state.generation);
    if (state.socketPath != path || path.size() > GuardianProtocol::kMaximumSocketPathBytes ||
        !state.capability || !GuardianProtocol::isCapability(*state.capability)) {
        throw failure();
    }
    const LiveProcessIdentity& guardian = *state.guardianIdentity;

    // Non-blocking so connectBefore can bound the connect by the request deadline.
    const UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) {
        throw failure();
    }
    // The first lstat is kept so its device and inode can be compared after connecting.
    const auto before = privateSocketFile(path);
    const auto address = platform::unixSocketAddress(path);
    if (!before || !address ||
        platform::connectBefore(socket.get(), *address,
                                Clock::now() + GuardianProtocol::kRequestTimeout) != 0) {
        throw failure();
    }
    // Served by the recorded guardian itself, and still the file that was checked.
    const auto peer = platform::peerCredentials(socket.get());
    // isCurrent is asked again after the connect, as well as during the record check.
    if (!peer || peer->pid != *state.guardianPID || !guardian.isCurrent()) {
        throw failure();
    }
    // Runs between the peer check and the second lstat; the swap test renames the socket file
    // here.
    betweenChecks();
    struct stat after {};
    if (::lstat(path.c_str(), &after) != 0 || !sameFile(*before, after)) {
        throw failure();
    }

    // No space or length check is made on the payload here; writeLine refuses a line over 8192
    // bytes including its newline.
    std::string line = std::string(command) + " " + *state.capability + " " +
                       state.generation->lowerString();
    if (payload) {
        line += " " + *payload;
    }
    GuardianProtocol::writeLine(line, socket.get(), GuardianProtocol::kRequestTimeout);
    // Only STOP waits 4000 ms for its reply; every other command waits 500 ms, so a reply after
    // 700 ms fails STATUS but satisfies STOP.
    const bool stop = command == GuardianProtocol::kStop;
    std::string reply = GuardianProtocol::readLine(
        socket.get(), stop ? GuardianProtocol::kStopReplyTimeout : GuardianProtocol::kRequestTimeout,
        GuardianProtocol::kRequestLimit);
    // After STOP the guardian may rightly be gone; after anything else it must not be.
    if (!stop && !guardian.isCurrent()) {
        throw failure();
    }
    return reply;
}

void GuardianClient::requestStop(const XrayDurableState& state) {
    // An absent version, as in emptyRecord, also differs from 2 and takes the older exchange.
    if (state.protocolVersion != GuardianProtocol::kProtocolVersion) {
        requestLegacyStop(state);
        return;
    }
    // An exact comparison: "STOPPED " or "stopped" is refused, while errors thrown by request pass
    // through unchanged.
    if (request(state, GuardianProtocol::kStop) != GuardianProtocol::kStopped) {
        throw MorvantaCoreError::profileRecoveryRequired(state.profileID);
    }
}

}  // namespace morvanta
