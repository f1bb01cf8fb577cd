#include "guardian/XrayGuardian.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/foundation/Base64.h"
#include "core/foundation/DarwinProcessRuntime.h"
#include "core/foundation/LiveProcessIdentity.h"
#include "core/foundation/StrictJson.h"
#include "core/proxy/GuardianActivation.h"
#include "core/proxy/GuardianProtocol.h"
#include "core/proxy/GuardianStatus.h"
#include "platform/ChildProcess.h"
#include "platform/FileIo.h"
#include "platform/UniqueFd.h"
#include "platform/UnixSocket.h"

namespace morvanta {
namespace {

using namespace std::chrono_literals;
using platform::UniqueFd;

constexpr auto kServingPoll = 200ms;
// Between SIGTERM and SIGKILL when Xray is stopped.
constexpr auto kXrayTerminationGrace = 2000ms;
// The configuration is at most 16 KiB, far below a pipe's buffer: a write that cannot
// finish in this time means Xray is not reading at all.
constexpr auto kConfigurationWriteTimeout = 10s;

// A start-up failure: reported as "guardian: <message>", exit status 1.
class GuardianFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const char* message) { throw GuardianFailure(message); }

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The activation line (without its newline) from `fd`, blocking without a time limit.
// Bytes after the newline are read and ignored.
std::string readActivationLine(int fd) {
    std::string buffer;
    char chunk[4096];
    for (;;) {
        const auto newline = buffer.find('\n');
        if (newline != std::string::npos) {
            buffer.resize(newline);
            return buffer;
        }
        if (buffer.size() > GuardianActivation::kMaximumLineBytes) {
            fail("configuration");
        }
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            fail("configuration");
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

// Once the run's process group has been seen empty twice in a row, the run is over, even
// when its root's pid now answers kill(pid, 0): that pid may have gone to an unrelated
// process, and waiting on it would keep Xray up for ever.
bool runGroupIsGone(const LiveProcessIdentity& run) {
    const DarwinProcessRuntime runtime;
    for (int pass = 0; pass < 2; ++pass) {
        try {
            if (!runtime.groupMembers(run.group).empty()) {
                return false;
            }
        } catch (const std::exception&) {
            return false;
        }
    }
    return true;
}

class XrayGuardian {
public:
    explicit XrayGuardian(GuardianStreams streams) : streams_(streams) {}

    int run(const std::vector<std::string>& arguments) {
        if (arguments.size() != 5 || arguments[1] != "--xray" || arguments[3] != "--socket") {
            fail("invalid arguments");
        }
        xrayPath_ = arguments[2];
        socketPath_ = arguments[4];
        if (socketPath_.size() > GuardianProtocol::kMaximumSocketPathBytes) {
            fail("invalid control identity");
        }
        createControlSocket();
        activate(readActivationLine(streams_.input));
        startXray();
        // A parent that is gone cannot read this; its closed end of standard input ends
        // the guardian in the loop below, since no run can be attached yet.
        (void)platform::writeAll(streams_.output,
                                 GuardianProtocol::readyLine(xray_->pid()) + "\n");
        serve();
        shutDown();
        return 0;
    }

private:
    void createControlSocket() {
        server_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!server_) {
            fail("socket");
        }
        const auto address = platform::unixSocketAddress(socketPath_);
        if (!address) {
            fail("control socket");
        }
        // The file is created 0600, so it is never reachable by others, not even briefly.
        const mode_t previousMask = ::umask(077);
        const int bindResult =
            ::bind(server_.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
        ::umask(previousMask);
        if (bindResult != 0 || ::chmod(socketPath_.c_str(), 0600) != 0 ||
            ::listen(server_.get(), 1) != 0) {
            fail("control socket");
        }
        if (::lstat(socketPath_.c_str(), &socketIdentity_) != 0) {
            fail("socket identity");
        }
    }

    void activate(const std::string& line) {
        const auto activation = decodeActivationLine(line);
        if (!activation) {
            fail("configuration");
        }
        configuration_ = activation->configuration;
        capability_ = activation->capability;
        generation_ = activation->generation.lowerString();
    }

    void startXray() {
        platform::ChildProcessOptions options;
        options.executable = xrayPath_;
        options.arguments = {"run", "-config", "stdin:"};
        options.environment = {"PATH=/usr/bin:/bin"};
        options.input = platform::StandardStream::pipe();
        options.terminationGrace = kXrayTerminationGrace;
        // Xray serves the user's connection to any local user: killed with the guardian
        // (kill -9 included), it never lingers where no record can find it again.
        options.dieWithParent = true;
        try {
            xray_ = std::make_unique<platform::ChildProcess>(std::move(options));
        } catch (const std::exception&) {
            fail("xray launch");
        }
        platform::PipeWriter input = xray_->takeInput();
        // Xray reads to the end of its input: closing our end right after the bytes marks it.
        const int written = input.writeAll(
            configuration_, platform::SteadyClock::now() + kConfigurationWriteTimeout);
        input.close();
        if (written != 0) {
            terminateAndReap();
            fail("xray launch");
        }
    }

    bool xrayRuns() {
        try {
            return !xray_->tryReap();
        } catch (const std::system_error&) {
            return false;  // not ours to wait for any more: gone all the same
        }
    }

    // SIGTERM, up to two seconds for Xray to go, then SIGKILL; returns once it is reaped.
    void terminateAndReap() { (void)xray_->terminate(); }

    void serve() {
        for (;;) {
            if (stopped_ || !xrayRuns()) {
                return;
            }
            if (attached_ && (attached_->sessionHasEnded() || runGroupIsGone(*attached_))) {
                return;
            }
            pollfd entries[2] = {
                {ownerEnded_ ? -1 : streams_.input, POLLIN, 0},
                {server_.get(), POLLIN, 0},
            };
            if (::poll(entries, 2, static_cast<int>(kServingPoll.count())) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if ((entries[0].revents & (POLLIN | POLLHUP)) != 0) {
                char byte = 0;
                if (::read(streams_.input, &byte, 1) == 0) {
                    ownerEnded_ = true;
                    // With a run attached, Xray stays up for it; without one, its owner is gone.
                    stopped_ = stopped_ || !attached_;
                }
            }
            if ((entries[1].revents & POLLIN) != 0) {
                UniqueFd connection(
                    ::accept4(server_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
                if (connection) {
                    serveConnection(connection.get());
                }
            }
        }
    }

    // One request, answered or refused by closing without a byte.
    void serveConnection(int fd) {
        const auto peer = platform::peerCredentials(fd);
        if (!peer || peer->uid != ::geteuid()) {
            return;
        }
        std::string line;
        try {
            line = GuardianProtocol::readLine(fd, GuardianProtocol::kRequestTimeout,
                                              GuardianProtocol::kRequestLimit);
        } catch (const std::exception&) {
            return;
        }
        const std::vector<std::string_view> tokens = requestTokens(line);
        if (tokens.size() < 3 || tokens[1] != capability_ || tokens[2] != generation_) {
            return;
        }
        std::optional<std::string> reply;
        if (tokens[0] == GuardianProtocol::kStop && tokens.size() == 3) {
            stopped_ = true;
            terminateAndReap();
            reply = std::string(GuardianProtocol::kStopped);
        } else if (tokens[0] == GuardianProtocol::kAttach && tokens.size() == 4) {
            reply = attach(tokens[3]);
        } else if (tokens[0] == GuardianProtocol::kStatus && tokens.size() == 3) {
            reply = status();
        }
        if (reply) {
            try {
                GuardianProtocol::writeLine(*reply, fd, GuardianProtocol::kRequestTimeout);
            } catch (const std::exception&) {
                // The client has gone or stalled; the request was served all the same.
            }
        }
    }

    std::optional<std::string> attach(std::string_view payload) {
        LiveProcessIdentity run;
        try {
            const auto json = Base64::decode(payload);
            if (!json) {
                return std::nullopt;
            }
            run = parseJsonRejectingDuplicateKeys(*json).get<LiveProcessIdentity>();
        } catch (const std::exception&) {
            return std::nullopt;
        }
        // The run's root leads its group, runs as this user and is still that process; and
        // an attached run is never replaced.
        if (run.pid != run.group || run.uid != ::geteuid() || !run.isCurrent() ||
            (attached_ && !(*attached_ == run))) {
            return std::nullopt;
        }
        attached_ = run;
        return std::string(GuardianProtocol::kAttached);
    }

    std::optional<std::string> status() {
        if (!xrayRuns()) {
            return std::nullopt;
        }
        const auto child = LiveProcessIdentity::capture(xray_->pid());
        if (!child) {
            return std::nullopt;
        }
        try {
            return guardianStatusReply(GuardianStatus{*child, attached_});
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    void shutDown() {
        terminateAndReap();
        // Only our own socket file: one that replaced it at the path belongs to someone else.
        struct stat current {};
        if (::lstat(socketPath_.c_str(), &current) == 0 && sameFile(current, socketIdentity_)) {
            ::unlink(socketPath_.c_str());
        }
        server_.reset();
    }

    GuardianStreams streams_;
    std::string xrayPath_;
    std::string socketPath_;
    UniqueFd server_;
    struct stat socketIdentity_ {};
    std::string configuration_;
    std::string capability_;  // kept in memory only, never written anywhere
    std::string generation_;
    std::unique_ptr<platform::ChildProcess> xray_;
    bool stopped_ = false;
    bool ownerEnded_ = false;
    std::optional<LiveProcessIdentity> attached_;
};

}  // namespace

std::vector<std::string_view> requestTokens(std::string_view line) {
    std::vector<std::string_view> tokens;
    while (!line.empty()) {
        const std::size_t space = line.find(' ');
        if (space != 0) {
            tokens.push_back(line.substr(0, space));
        }
        if (space == std::string_view::npos) {
            break;
        }
        line.remove_prefix(space + 1);
    }
    return tokens;
}

int runXrayGuardian(const std::vector<std::string>& arguments, GuardianStreams streams) {
    try {
        return XrayGuardian(streams).run(arguments);
    } catch (const GuardianFailure& failure) {
        (void)platform::writeAll(streams.error, std::string("guardian: ") + failure.what() + "\n");
        return 1;
    }
}

}  // namespace morvanta
