#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/UniqueFd.h"

namespace morvanta::platform {

using SteadyClock = std::chrono::steady_clock;
// The clock every deadline of this layer is measured with; tests put their own in.
using SteadyNow = std::function<SteadyClock::time_point()>;

// Where one of a child's descriptors 0, 1 and 2 leads.
class StandardStream {
public:
    // /dev/null.
    static StandardStream nullDevice() noexcept { return StandardStream(Kind::nullDevice, -1); }
    // A new pipe: the child gets one end, the caller the other (ChildProcess::takeInput,
    // takeOutput, takeError).
    static StandardStream pipe() noexcept { return StandardStream(Kind::pipe, -1); }
    // A copy of `fd`; the descriptor itself stays the caller's.
    static StandardStream descriptor(int fd) noexcept { return StandardStream(Kind::descriptor, fd); }
    // Whatever this process has there (closed when it has nothing), for a program that
    // outlives us and writes where we would.
    static StandardStream inherited() noexcept { return StandardStream(Kind::inherited, -1); }

    enum class Kind { nullDevice, pipe, descriptor, inherited };
    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    [[nodiscard]] int fd() const noexcept { return fd_; }

private:
    StandardStream(Kind kind, int fd) noexcept : kind_(kind), fd_(fd) {}
    Kind kind_;
    int fd_;
};

// What happens to a child that still runs when its ChildProcess goes away.
enum class OnOwnerExit {
    // SIGTERM to its group, SIGKILL to the group when any member is left after the grace
    // period (at once without one), then the leader is reaped.
    terminateGroup,
    // Never signalled: a waiter thread reaps it whenever it ends, so it never lingers as a
    // zombie that still answers kill(pid, 0).
    reapWhenEnded,
};

struct ChildProcessOptions {
    // Run as given, without a PATH search; it is also the child's argv[0].
    std::filesystem::path executable;
    // argv[1] onwards.
    std::vector<std::string> arguments;
    // "NAME=value" entries: exactly these, in this order, nothing of our own environment.
    std::vector<std::string> environment;
    StandardStream input = StandardStream::nullDevice();
    StandardStream output = StandardStream::nullDevice();
    StandardStream error = StandardStream::nullDevice();
    OnOwnerExit onOwnerExit = OnOwnerExit::terminateGroup;
    // The child leads a new session (and so a new group) instead of only a new group: no
    // controlling terminal of ours reaches it, nor the hang-up when that terminal goes.
    bool newSession = false;
    // SIGKILL reaches the child as soon as the thread that started it ends, however that
    // ends (kill -9 included), so it never outlives its owner. Set in the child before its
    // exec, which it then skips should its parent already be gone. The kernel ties this to
    // the starting thread, not to the process: only for a child started by a thread that
    // lives as long as the owner (the main thread of a one-thread program, as the guardian).
    bool dieWithParent = false;
    // Between SIGTERM and SIGKILL when the group is terminated.
    std::chrono::milliseconds terminationGrace{0};
    SteadyNow now = [] { return SteadyClock::now(); };
};

// The caller's end of a child's standard input. Writing to a child that has gone
// reports EPIPE; the program must ignore SIGPIPE (both our programs do at start-up), or
// that write kills it.
class PipeWriter {
public:
    PipeWriter() = default;
    explicit PipeWriter(UniqueFd fd) noexcept : fd_(std::move(fd)) {}

    [[nodiscard]] bool valid() const noexcept { return fd_.valid(); }
    [[nodiscard]] int descriptor() const noexcept { return fd_.get(); }

    // Writes every byte of `bytes` by `deadline`. Returns 0, ETIMEDOUT when the child did
    // not take them in time, EPIPE when it no longer reads, or another errno. Blocks.
    [[nodiscard]] int writeAll(std::string_view bytes, SteadyClock::time_point deadline,
                               const SteadyNow& now = SteadyClock::now);
    // The child sees the end of its input.
    void close() noexcept { fd_.reset(); }

private:
    UniqueFd fd_;
};

// The caller's end of a child's standard output or error.
class PipeReader {
public:
    enum class State {
        data,        // bytes were added
        endOfInput,  // every writer has closed its end
        timedOut,    // nothing arrived by the deadline
        overflow,    // the byte limit was reached (readLine: without a newline)
        failed,      // a read failed; see errorNumber()
    };

    PipeReader() = default;
    explicit PipeReader(UniqueFd fd) noexcept : fd_(std::move(fd)) {}

    [[nodiscard]] bool valid() const noexcept { return fd_.valid(); }
    [[nodiscard]] int descriptor() const noexcept { return fd_.get(); }
    [[nodiscard]] int errorNumber() const noexcept { return error_; }

    // Appends the bytes that are there, without waiting, until `into` holds `capacity`
    // bytes: `data` when some were added, `overflow` once `into` is full, `timedOut` when
    // nothing is there.
    State readAvailable(std::string& into, std::size_t capacity);
    // The same, waiting until `deadline` for the first byte. Blocks.
    State readSome(std::string& into, std::size_t capacity, SteadyClock::time_point deadline,
                   const SteadyNow& now = SteadyClock::now);
    // Reads one line into `line` (without its newline), waiting until `deadline`. A line
    // of more than `limit` bytes gives `overflow`. Bytes after the newline are kept for
    // the next call. At the end of input a last unterminated line is returned as `data`
    // (then `endOfInput`). Blocks.
    State readLine(std::string& line, std::size_t limit, SteadyClock::time_point deadline,
                   const SteadyNow& now = SteadyClock::now);
    void close() noexcept { fd_.reset(); }

private:
    UniqueFd fd_;
    std::string pending_;
    int error_ = 0;
};

// One child process: fork and exec (platform/ForkExec) as the leader of a new process group
// (or session), with default dispositions for every signal (the C library's reserved ones
// included, which posix_spawn leaves ignored), an empty signal mask, and no descriptor
// beyond 0-2 (whatever their close-on-exec flag). Only its own pid is ever waited for; nothing here
// uses waitpid(-1) or a SIGCHLD handler. Not thread-safe: one owner drives it, while the
// pipe ends it hands out may be used from other threads.
class ChildProcess {
public:
    // Starts the child. Throws std::invalid_argument for a string with an embedded NUL and
    // std::system_error when the child cannot be started (the exec's own errno included).
    explicit ChildProcess(ChildProcessOptions options);
    // Per options.onOwnerExit. Blocks for up to the grace period plus the reap.
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    [[nodiscard]] pid_t pid() const noexcept { return pid_; }
    // Always the pid: the child leads its own group.
    [[nodiscard]] pid_t processGroup() const noexcept { return pid_; }

    // The caller's ends of the pipes asked for; invalid when that stream is no pipe or its
    // end was taken before.
    [[nodiscard]] PipeWriter takeInput() noexcept { return PipeWriter(std::move(input_)); }
    [[nodiscard]] PipeReader takeOutput() noexcept { return PipeReader(std::move(output_)); }
    [[nodiscard]] PipeReader takeError() noexcept { return PipeReader(std::move(error_)); }

    // The wait status once the child has been reaped.
    [[nodiscard]] std::optional<int> waitStatus() const noexcept { return waitStatus_; }
    // Reaps the child if it has ended: its wait status, or nothing while it runs.
    std::optional<int> tryReap();
    // Waits for the child to end until `deadline`: its wait status, or nothing when it
    // still runs then. Blocks.
    std::optional<int> waitUntil(SteadyClock::time_point deadline);
    // `signal` to the child's process group: 0 or the errno. ESRCH once the child has been
    // reaped, since its group id may name someone else's group by then.
    [[nodiscard]] int signalGroup(int signal) const noexcept;
    // SIGTERM to the group, SIGKILL to the group if any member is left after the grace
    // period (at once without one), then reaps the leader; returns its wait status. The
    // group is never signalled after the reap. Blocks.
    int terminate();

private:
    [[nodiscard]] bool groupHasLiveMembers() const;
    int reapBlocking() noexcept;

    pid_t pid_ = -1;
    UniqueFd processFd_;  // a pidfd where the kernel has them: readable once the child ends
    UniqueFd input_;
    UniqueFd output_;
    UniqueFd error_;
    std::optional<int> waitStatus_;
    OnOwnerExit onOwnerExit_ = OnOwnerExit::terminateGroup;
    std::chrono::milliseconds terminationGrace_{0};
    SteadyNow now_;
};

// Limits of a run to completion.
struct ChildRunLimits {
    SteadyClock::time_point deadline;
    std::size_t maximumOutputBytes = 64 * 1024;
    std::size_t maximumErrorBytes = 64 * 1024;
};

struct ChildRunResult {
    int waitStatus = 0;
    std::string output;  // at most maximumOutputBytes
    std::string error;   // at most maximumErrorBytes
    bool timedOut = false;
    bool overflowed = false;  // output or error went past its limit

    // Ended by itself with exit status `code`, within its limits.
    [[nodiscard]] bool exitedWith(int code) const noexcept;
};

// Starts a child, drains the pipes it was given for output and error while it runs, and
// waits for it to end. Past a byte limit or the deadline the child is ended as
// ChildProcess::terminate does (whatever options.onOwnerExit says) and the result is
// marked. Standard input must not be a pipe (std::invalid_argument). Throws as the
// ChildProcess constructor does. Blocks until the deadline at most, plus the grace period.
ChildRunResult runToCompletion(ChildProcessOptions options, const ChildRunLimits& limits);

}  // namespace morvanta::platform
