/*
 * Polls a profile's Codex backend for usage, one session per event stream on a thread of its own.
 * A session validates the profile and installation, then launches `<backend> app-server` with
 * piped standard streams and an environment built by `environment`. It sends the initialize
 * handshake and a first rate-limit read. It then polls output, error, exit, timer and stop
 * descriptors. Output is split into lines: a reply to the one outstanding request becomes a
 * snapshot or an unavailable event, and the two update notifications are merged into the last
 * snapshot. `finish` tears down the child and descriptors once and ends the channel.
 */
#include "core/usage/CodexUsageAppServerClient.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/ProfilePreparer.h"
#include "core/usage/CodexUsageMessageParser.h"
#include "platform/ChildProcess.h"
#include "platform/EventDescriptors.h"
#include "platform/SuspendedProcessSpawner.h"

namespace morvanta {
namespace {

using nlohmann::json;
using Reason = CodexUsageUnavailableReason;

// `start` rejects any refresh interval below this, in seconds.
constexpr double kMinimumRefreshInterval = 5.0;
// Far beyond any real refresh interval, and well inside what a nanosecond count holds.
constexpr double kMaximumRefreshInterval = 1e9;
// Reads may take one byte more than this, so a partial line longer than a message can hold shows
// up in the buffer and ends the session.
constexpr std::size_t kBufferLimit = CodexUsageMessageParser::kMaximumMessageBytes;
// Without a process descriptor, this often the loop looks whether the backend has ended.
constexpr int kExitPollMilliseconds = 50;

// The default timer: `acknowledge` drains the interval timer, so ticks that piled up while the
// session was busy count as one.
class IntervalRefreshTimer final : public CodexUsageRefreshTimer {
public:
    explicit IntervalRefreshTimer(std::chrono::nanoseconds interval) : timer_(interval) {}
    [[nodiscard]] int descriptor() const override { return timer_.descriptor(); }
    void acknowledge() override { timer_.drain(); }

private:
    platform::IntervalTimer timer_;
};

// One stream's dialogue with one backend. Everything runs on the session's own thread;
// only requestStop() comes from another.
class Session {
public:
    Session(CodexUsageAppServerClientOptions options, CodexUsageSource source,
            std::shared_ptr<CodexUsageEventChannel> channel)
        : options_(std::move(options)), source_(std::move(source)), channel_(std::move(channel)) {}

    // This is called from the stream's thread. The atomic flag is read by the session thread, and
    // the raised wakeup makes its poll return so it sees the flag.
    void requestStop() noexcept {
        stopRequested_ = true;
        wakeup_.raise();
    }

    void run() {
        // A write to a backend that closed its input then shows up as an error from `writeAll`,
        // which the write-failure test checks, rather than as a signal.
        platform::blockBrokenPipeSignalOnThisThread();
        try {
            // Any exception here, from validation before the launch or from the first sends after
            // it, becomes a single connectionFailed event. `finish(false)` then adds no
            // disconnected event and terminates any child already started.
            start();
        } catch (const std::exception&) {
            channel_->yield(CodexUsageMonitorEvent::unavailable(Reason::connectionFailed));
            finish(false);
            return;
        }
        loop();
    }

private:
    void start() {
        // This check and the installation check both run before `launch`, so a failure here never
        // starts a child.
        ProfilePreparer(source_.paths.baseDirectory).validatePrepared(source_.paths);
        if (source_.checkInstallation) {
            source_.checkInstallation();
        }
        // NaN fails this too.
        if (!(options_.refreshInterval >= kMinimumRefreshInterval)) {
            // For example, 4.9 or NaN ends here before any process exists.
            throw MorvantaCoreError::codexUsageProtocolFailed("refresh interval is too short");
        }
        launch();
    }

    void launch() {
        platform::ChildProcessOptions child;
        child.executable = source_.backendExecutable;
        child.arguments = {"app-server"};
        // Only names that `environment` asks for are looked up in this process's environment.
        child.environment = CodexUsageAppServerClient::environment(source_, [](const char* name) {
            return std::getenv(name);
        });
        child.input = platform::StandardStream::pipe();
        child.output = platform::StandardStream::pipe();
        // Error output is piped too; the loop reads it only to discard it.
        child.error = platform::StandardStream::pipe();
        child.terminationGrace = options_.terminationGrace;
        child_ = std::make_unique<platform::ChildProcess>(std::move(child));
        input_ = child_->takeInput();
        output_ = child_->takeOutput();
        error_ = child_->takeError();
        // This descriptor may be invalid. The loop then falls back to peeking at the exit every 50
        // ms.
        exit_ = platform::openProcessExitDescriptor(child_->pid());

        // The handshake uses id 1, and `nextRequestID_` starts at 2, so a message with id 1 never
        // matches a pending request.
        send({{"method", "initialize"},
              {"id", 1},
              {"params",
               {{"clientInfo", {{"name", "morvanta"}, {"title", "Morvanta"}, {"version", "0.1.0"}}}}}});
        send({{"method", "initialized"}, {"params", json::object()}});
        // The first read goes out at once. The timer is created afterward, so its first tick comes
        // one interval later.
        requestRateLimits();

        // The cap keeps the nanosecond count in range: 1e9 seconds is 1e18 ns, below the int64
        // maximum of about 9.2e18.
        const double seconds = std::min(options_.refreshInterval, kMaximumRefreshInterval);
        const auto interval = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double>(seconds));
        timer_ = options_.makeTimer ? options_.makeTimer(interval)
                                    : std::make_unique<IntervalRefreshTimer>(interval);
    }

    void loop() {
        bool outputOpen = true;
        bool errorOpen = true;
        for (;;) {
            // `count` is 5 and sizes the array, one entry per slot.
            enum Slot { output, error, exited, tick, stop, count };
            std::array<pollfd, count> entries{};
            // A negative descriptor makes poll ignore the entry, so a pipe that reached its end is
            // not reported again on every round.
            entries[output] = {outputOpen ? output_.descriptor() : -1, POLLIN, 0};
            entries[error] = {errorOpen ? error_.descriptor() : -1, POLLIN, 0};
            entries[exited] = {exit_.get(), POLLIN, 0};
            entries[tick] = {timer_->descriptor(), POLLIN, 0};
            entries[stop] = {wakeup_.descriptor(), POLLIN, 0};
            // With an exit descriptor, poll waits without a limit. Without one, it wakes every 50
            // ms so the exit can be peeked.
            const int timeout = exit_ ? -1 : kExitPollMilliseconds;
            // On EINTR the loop simply polls again. Any other poll failure ends the session with a
            // disconnection.
            if (::poll(entries.data(), entries.size(), timeout) < 0 && errno != EINTR) {
                finish(true);
                return;
            }
            // Any revents counts, including a hang-up or error, so a closed pipe is still read
            // until its end is seen.
            const auto ready = [&](Slot slot) { return entries[slot].revents != 0; };
            // What the backend wrote before it ended is read before its end is reported.
            if (outputOpen && ready(output)) {
                // A false result means `readOutput` has already finished the session.
                if (!readOutput(outputOpen)) {
                    return;
                }
            }
            if (errorOpen && ready(error)) {
                discardErrorOutput(errorOpen);
            }
            const bool ended = exit_ ? ready(exited)
                                     : platform::SuspendedProcessSpawner::peekExit(child_->pid()).state !=
                                           platform::ExitPeekState::running;
            if (ended) {
                // Output still buffered after the exit is consumed first, so a last reply becomes
                // a snapshot before the disconnected event.
                if (outputOpen && !readOutput(outputOpen)) {
                    return;
                }
                finish(true);
                return;
            }
            if (ready(tick)) {
                // The tick is taken before the request; if a request is still pending,
                // `requestRateLimits` does nothing and the tick is lost.
                timer_->acknowledge();
                try {
                    requestRateLimits();
                } catch (const std::exception&) {
                    // A send that fails or times out, for example because the backend closed its
                    // input, ends the session with a disconnection.
                    finish(true);
                    return;
                }
            }
            // The stop flag is checked last, so data that was ready in this round is still
            // handled. Stopping emits no disconnected event.
            if (stopRequested_) {
                finish(false);
                return;
            }
        }
    }

    // False once the session has finished.
    bool readOutput(bool& open) {
        for (;;) {
            const auto state = output_.readAvailable(buffer_, kBufferLimit + 1);
            std::size_t start = 0;
            // Every complete line is consumed in order. Empty lines, such as two newlines in a
            // row, are skipped.
            for (auto newline = buffer_.find('\n'); newline != std::string::npos;
                 newline = buffer_.find('\n', start)) {
                if (newline > start) {
                    consumeLine(std::string_view(buffer_).substr(start, newline - start));
                }
                start = newline + 1;
            }
            // Only the unterminated tail stays buffered for the next read.
            buffer_.erase(0, start);
            // A tail longer than the limit cannot become a valid message. The session ends with
            // invalidResponse and without a disconnection.
            if (buffer_.size() > kBufferLimit) {
                channel_->yield(CodexUsageMonitorEvent::unavailable(Reason::invalidResponse));
                finish(false);
                return false;
            }
            switch (state) {
                case platform::PipeReader::State::data:
                case platform::PipeReader::State::overflow:
                    // Data or overflow means more may be waiting, so the loop reads again until
                    // nothing is left for now.
                    continue;
                case platform::PipeReader::State::timedOut:
                    return true;
                case platform::PipeReader::State::endOfInput:
                case platform::PipeReader::State::failed:
                    // The caller's flag is cleared, and the loop stops polling this pipe.
                    open = false;
                    return true;
            }
        }
    }

    void discardErrorOutput(bool& open) {
        std::string discarded;
        for (;;) {
            discarded.clear();
            // Error output is drained in chunks of up to 64 KiB and dropped.
            switch (error_.readAvailable(discarded, 64 * 1024)) {
                case platform::PipeReader::State::data:
                case platform::PipeReader::State::overflow:
                    continue;
                case platform::PipeReader::State::timedOut:
                    return;
                case platform::PipeReader::State::endOfInput:
                case platform::PipeReader::State::failed:
                    open = false;
                    return;
            }
        }
    }

    void consumeLine(std::string_view line) {
        json message;
        try {
            message = CodexUsageMessageParser::object(line);
        } catch (const MorvantaCoreError&) {
            // An unreadable line is reported, and the session keeps reading.
            channel_->yield(CodexUsageMonitorEvent::unavailable(Reason::invalidResponse));
            return;
        }
        std::optional<std::int64_t> id;
        if (const auto found = message.find("id"); found != message.end()) {
            // Ids are compared as integers: per the tests, 2.0 matches request 2 and the string
            // "2" matches nothing.
            id = CodexUsageMessageParser::integer(*found);
        }
        // Only the reply to the outstanding request is handled here. Any other id, such as 1 or 7,
        // falls through to the method check and is dropped when it has no method.
        if (id && pending_ && *id == *pending_) {
            // The request is cleared before the reply is handled, so the next tick can ask again
            // whether this reply is good or bad.
            pending_.reset();
            // Only an object-valued error is treated as an error reply. A string error goes on to
            // the reply parser, which rejects it as invalidResponse.
            if (const auto error = message.find("error"); error != message.end() && error->is_object()) {
                const auto text = error->find("message");
                // The substring match is case-sensitive: "Authentication required" yields
                // unsupportedProtocol.
                const bool authentication = text != error->end() && text->is_string() &&
                    text->get_ref<const std::string&>().find("authentication required") !=
                        std::string::npos;
                channel_->yield(CodexUsageMonitorEvent::unavailable(
                    authentication ? Reason::authenticationRequired : Reason::unsupportedProtocol));
                return;
            }
            try {
                // A reply replaces the snapshot outright, becoming the base that later
                // notifications merge into.
                current_ = parser_.parseRateLimitsResponse(line, options_.now());
                channel_->yield(CodexUsageMonitorEvent::snapshotEvent(*current_));
            } catch (const MorvantaCoreError&) {
                channel_->yield(CodexUsageMonitorEvent::unavailable(Reason::invalidResponse));
            }
            return;
        }
        const auto method = message.find("method");
        if (method == message.end() || !method->is_string()) {
            return;
        }
        const auto& name = method->get_ref<const std::string&>();
        // Any other notification is ignored without an event.
        if (name != "account/rateLimits/updated" && name != "thread/tokenUsage/updated") {
            return;
        }
        // Notifications only refine a snapshot; before the first reply there is none.
        if (!current_) {
            return;
        }
        try {
            // If the merge fails, `current_` stays as it was. For example, after usedPercent 400
            // is rejected, a later 41 still merges into the snapshot showing 40.
            current_ = parser_.mergeNotification(line, *current_, options_.now());
            channel_->yield(CodexUsageMonitorEvent::snapshotEvent(*current_));
        } catch (const MorvantaCoreError&) {
            channel_->yield(CodexUsageMonitorEvent::unavailable(Reason::invalidResponse));
        }
    }

    void send(const json& message) {
        // After `finish` the input is closed, so a late send throws instead of writing.
        if (!input_.valid()) {
            throw MorvantaCoreError::codexUsageProtocolFailed("connection is unavailable");
        }
        // JSON dumping escapes newlines inside strings, so each message takes exactly one line.
        const std::string line = message.dump() + "\n";
        const auto deadline = std::chrono::steady_clock::now() + options_.sendTimeout;
        if (const int error = input_.writeAll(line, deadline); error != 0) {
            // The write error's code is carried in the exception; callers treat it like any other
            // failed send.
            throw std::system_error(error, std::generic_category(), "write to the Codex backend");
        }
    }

    // At most one request is outstanding: an unanswered one holds back every later tick.
    void requestRateLimits() {
        if (pending_) {
            return;
        }
        // Ids go 2, 3, 4, … in the order the requests are sent.
        const std::int64_t id = nextRequestID_++;
        pending_ = id;
        try {
            send({{"method", "account/rateLimits/read"}, {"id", id}});
        } catch (...) {
            // A failed send clears the pending id, so the session is not left waiting for a reply
            // that will never come.
            pending_.reset();
            throw;
        }
    }

    // Ends the session once: the whole process group goes (SIGTERM, SIGKILL after the
    // grace period if any member is left, then the leader is reaped) and every descriptor
    // is closed before the stream ends.
    void finish(bool sendDisconnected) {
        // Several paths can end the session, and only the first has any effect.
        if (finished_) {
            return;
        }
        finished_ = true;
        timer_.reset();
        // The child's input is closed before it is terminated, so the child sees end of input
        // first.
        input_.close();
        if (child_) {
            (void)child_->terminate();
            child_.reset();
        }
        output_.close();
        error_.close();
        exit_.reset();
        if (sendDisconnected) {
            channel_->yield(CodexUsageMonitorEvent::disconnected());
        }
        // Ending the channel comes after the optional disconnected event, so that event is the
        // stream's last.
        channel_->finish();
    }

    CodexUsageAppServerClientOptions options_;
    CodexUsageSource source_;
    std::shared_ptr<CodexUsageEventChannel> channel_;
    CodexUsageMessageParser parser_;
    platform::Wakeup wakeup_;
    // This flag is written by `requestStop` on another thread and read by the loop.
    std::atomic<bool> stopRequested_{false};

    std::unique_ptr<platform::ChildProcess> child_;
    platform::PipeWriter input_;
    platform::PipeReader output_;
    platform::PipeReader error_;
    platform::UniqueFd exit_;
    std::unique_ptr<CodexUsageRefreshTimer> timer_;
    // Holds a partial line carried between reads.
    std::string buffer_;
    // The last snapshot. It is empty until the first good reply, and notifications merge into it.
    std::optional<CodexUsageSnapshot> current_;
    // Id 1 belongs to the initialize request.
    std::int64_t nextRequestID_ = 2;
    // The id of the one unanswered rate-limit read, if there is one.
    std::optional<std::int64_t> pending_;
    bool finished_ = false;
};

}  // namespace

CodexUsageAppServerClient::CodexUsageAppServerClient(CodexUsageAppServerClientOptions options)
    : options_(std::move(options)) {}

std::unique_ptr<CodexUsageEventStream> CodexUsageAppServerClient::events(CodexUsageSource source) const {
    auto channel = std::make_shared<CodexUsageEventChannel>();
    // The thread and the stop callback share the session, so it lives as long as either one.
    auto session = std::make_shared<Session>(options_, std::move(source), channel);
    // The session starts running at once, on its own thread.
    platform::CountedThread producer([session] { session->run(); });
    return std::make_unique<CodexUsageEventStream>(
        channel, [session] { session->requestStop(); }, std::move(producer));
}

std::vector<std::string> CodexUsageAppServerClient::environment(
    const CodexUsageSource& source, const std::function<const char*(const char*)>& inherited) {
    std::vector<std::string> entries;
    // No other inherited variable reaches the child. For example, a variable named SECRET is never
    // looked up.
    for (const char* name : {"PATH", "TMPDIR", "LANG", "LC_ALL", "SHELL"}) {
        if (const char* value = inherited(name)) {
            entries.push_back(std::string(name) + "=" + value);
        }
    }
    const auto& paths = source.paths;
    // Both home variables point at the profile's home.
    entries.push_back("HOME=" + paths.home.string());
    entries.push_back("USERPROFILE=" + paths.home.string());
    entries.push_back("XDG_CONFIG_HOME=" + paths.config.string());
    entries.push_back("XDG_CACHE_HOME=" + paths.cache.string());
    entries.push_back("CODEX_HOME=" + paths.codexHome().string());
    if (source.proxy) {
        const std::string url = source.proxy->uri();
        for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
            entries.push_back(std::string(name) + "=" + url);
        }
        // Loopback addresses bypass the proxy.
        entries.push_back("NO_PROXY=localhost,127.0.0.1,::1");
    }
    return entries;
}

std::unique_ptr<CodexUsageEventStream> UnavailableCodexUsageClient::events(CodexUsageSource) const {
    auto channel = std::make_shared<CodexUsageEventChannel>();
    // The event is queued and the channel ended before the stream exists. No thread runs, so the
    // stream gets no stop callback.
    channel->yield(CodexUsageMonitorEvent::unavailable(Reason::unsupportedProtocol));
    channel->finish();
    return std::make_unique<CodexUsageEventStream>(channel, nullptr);
}

}  // namespace morvanta
