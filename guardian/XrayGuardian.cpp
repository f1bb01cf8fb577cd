#include "guardian/XrayGuardian.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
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
#include "platform/EventDescriptors.h"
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

    GuardianEnd run(const std::vector<std::string>& arguments) {
        if (arguments.size() != 5 || arguments[1] != "--xray" || arguments[3] != "--socket") {
            fail("invalid arguments");
        }
        xrayPath_ = arguments[2];
        socketPath_ = arguments[4];
        if (socketPath_.size() > GuardianProtocol::kMaximumSocketPathBytes) {
            fail("invalid control identity");
        }
        createControlSocket();
        if (const std::optional<std::string> line = readActivationLine()) {
            activate(*line);
            startXray();
            // A parent that is gone cannot read this; its closed end of standard input ends
            // the guardian in the loop below, since no run can be attached yet.
            (void)platform::writeAll(streams_.output,
                                     GuardianProtocol::readyLine(xray_->pid()) + "\n");
            serve();
        }
        shutDown();
        return GuardianEnd{.status = 0, .signal = endingSignal_};
    }

private:
    void createControlSocket() {
        // Private (0600) from the moment the file exists; removed at our end only while the
        // path still names this socket.
        if (server_.create() != 0) {
            fail("socket");
        }
        if (server_.bindAndListen(socketPath_, 0600, 1) != 0) {
            fail("control socket");
        }
    }

    // The activation line (without its newline) from standard input, waiting without a time
    // limit; none when a request to end came first. Bytes after the newline are read and
    // ignored.
    std::optional<std::string> readActivationLine() {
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
            pollfd entries[2] = {
                {streams_.input, POLLIN, 0},
                {signals_.descriptor(), POLLIN, 0},
            };
            if (::poll(entries, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                fail("configuration");
            }
            if ((entries[1].revents & POLLIN) != 0) {
                endingSignal_ = signals_.drain();
                if (endingSignal_ != 0) {
                    return std::nullopt;
                }
            }
            if ((entries[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) {
                continue;
            }
            const ssize_t n = ::read(streams_.input, chunk, sizeof chunk);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            if (n <= 0) {
                fail("configuration");
            }
            buffer.append(chunk, static_cast<std::size_t>(n));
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
            pollfd entries[3] = {
                {ownerEnded_ ? -1 : streams_.input, POLLIN, 0},
                {server_.descriptor(), POLLIN, 0},
                {signals_.descriptor(), POLLIN, 0},
            };
            if (::poll(entries, 3, static_cast<int>(kServingPoll.count())) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if ((entries[2].revents & POLLIN) != 0) {
                endingSignal_ = signals_.drain();
                if (endingSignal_ != 0) {
                    return;
                }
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
                const UniqueFd connection = server_.accept();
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
        // The file first: a parent that asked with SIGTERM kills us a moment later, and
        // stopping Xray may take its whole grace. Only our own socket file goes: one that
        // replaced it at the path belongs to someone else.
        server_.close();
        if (xray_) {
            terminateAndReap();
        }
    }

    // First, so it goes last: a request to end that arrives while the socket file still
    // exists waits in the descriptor until the file is gone, and never ends us on the spot.
    platform::TerminationSignals signals_;
    int endingSignal_ = 0;
    GuardianStreams streams_;
    std::string xrayPath_;
    std::string socketPath_;
    // Its file goes with it on every end we see, a start-up failure included.
    platform::UnixSocketListener server_;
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

GuardianEnd runXrayGuardian(const std::vector<std::string>& arguments, GuardianStreams streams) {
    try {
        return XrayGuardian(streams).run(arguments);
    } catch (const GuardianFailure& failure) {
        (void)platform::writeAll(streams.error, std::string("guardian: ") + failure.what() + "\n");
        return GuardianEnd{.status = 1, .signal = 0};
    }
}

int endGuardianProcess(GuardianEnd end) {
    if (end.signal != 0) {
        // The signal's default action, now that it is unblocked: the parent sees the end it
        // asked for, not an exit status.
        ::signal(end.signal, SIG_DFL);
        ::raise(end.signal);
        return 128 + end.signal;
    }
    return end.status;
}

}  // namespace morvanta
