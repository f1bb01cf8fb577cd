#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/CountedThread.h"
#include "platform/ForkExec.h"
#include "platform/ProcessDirectory.h"
#include "platform/SuspendedProcessSpawner.h"

namespace morvanta::platform {
namespace {

// Members of a terminated group that are not our children cannot be waited for; they are
// looked at this often during the grace period.
constexpr std::chrono::milliseconds kGroupPollInterval{10};
// Where the kernel has no process descriptors, an exit is looked for this often.
constexpr std::chrono::milliseconds kExitPollInterval{10};

[[noreturn]] void throwSystemError(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

int millisecondsUntil(SteadyClock::time_point deadline, SteadyClock::time_point now) {
    if (deadline <= now) {
        return 0;
    }
    if (deadline == SteadyClock::time_point::max()) {
        return INT_MAX;
    }
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return static_cast<int>(std::clamp<long long>(remaining, 0, INT_MAX));
}

std::size_t plusOne(std::size_t size) {
    return size == std::numeric_limits<std::size_t>::max() ? size : size + 1;
}

void requireNoNul(const std::string& text, const char* what) {
    if (text.find('\0') != std::string::npos) {
        throw std::invalid_argument(std::string(what) + " contains a NUL character");
    }
}

// A close-on-exec copy above the standard streams, so that placing one of the child's
// streams never overwrites the source of another (this process may run with 0, 1 or 2
// closed, and then a new descriptor can land there).
UniqueFd copyAboveStandardStreams(int fd) {
    UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
    if (!copy) {
        throwSystemError(errno, "could not copy descriptor " + std::to_string(fd));
    }
    return copy;
}

struct Pipe {
    UniqueFd readEnd;
    UniqueFd writeEnd;
};

// Our end is non-blocking, so every wait on it has a deadline; the child's stays blocking,
// as programs expect of their standard streams.
Pipe makePipe(bool ourEndReads) {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
        throwSystemError(errno, "pipe2");
    }
    Pipe pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
    const int ours = ourEndReads ? ends[0] : ends[1];
    if (::fcntl(ours, F_SETFL, O_NONBLOCK) != 0) {
        throwSystemError(errno, "fcntl O_NONBLOCK");
    }
    return pipe;
}

// What a start is given. Each stream's child end is above 2, where there is one.
struct ChildStart {
    const std::string& path;
    const std::vector<std::string>& arguments;  // argv, the path first
    const std::vector<std::string>& environment;
    const std::array<const StandardStream*, 3>& streams;
    const std::array<UniqueFd, 3>& childEnds;
    bool newSession;
};

// Every child starts by fork and exec, never posix_spawn: glibc's spawn sets the two
// signals it reserves for its threads (32 and 33) to ignored in the child, whatever it was
// asked, and an ignored signal survives the exec into the program and everything it starts.
// Each stream is the child's end where there is one, /dev/null unless it is inherited.
// Returns the pid once the exec has happened; a child that gave up is reaped before the
// throw.
pid_t forkAndExec(const ChildStart& start, bool dieWithParent) {
    ForkExecSetup setup;
    setup.newSession = start.newSession;
    setup.parentDeathSignal = dieWithParent ? SIGKILL : 0;
    UniqueFd nullDevice;
    for (std::size_t target = 0; target < 3; ++target) {
        if (start.childEnds[target]) {
            setup.standardStreams[target] = start.childEnds[target].get();
            continue;
        }
        if (start.streams[target]->kind() == StandardStream::Kind::inherited) {
            continue;
        }
        if (!nullDevice) {
            nullDevice.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
            if (!nullDevice || !moveAboveStandardStreams(nullDevice)) {
                throwSystemError(errno, "could not open /dev/null");
            }
        }
        setup.standardStreams[target] = nullDevice.get();
    }
    ForkedChild child;
    try {
        child = forkExec(start.path, start.arguments, start.environment, setup);
    } catch (const SpawnError& error) {
        throwSystemError(error.errorNumber(), "could not start " + start.path);
    }
    if (const auto failure = readExecFailure(child.status.get())) {
        int status = 0;
        while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
        }
        throwSystemError(failure->errorNumber(), "could not start " + start.path);
    }
    return child.pid;
}

int pollOne(int fd, short events, int timeout) {
    pollfd entry{fd, events, 0};
    return ::poll(&entry, 1, timeout);
}

}  // namespace

// --- PipeWriter ----------------------------------------------------------------------

int PipeWriter::writeAll(std::string_view bytes, SteadyClock::time_point deadline,
                         const SteadyNow& now) {
    if (!fd_) {
        return EBADF;
    }
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return errno;
        }
        const int timeout = millisecondsUntil(deadline, now());
        if (timeout == 0) {
            return ETIMEDOUT;
        }
        // A reader that went away wakes this with POLLERR; the next write names it (EPIPE).
        if (pollOne(fd_.get(), POLLOUT, timeout) < 0 && errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

// --- PipeReader ----------------------------------------------------------------------

PipeReader::State PipeReader::readAvailable(std::string& into, std::size_t capacity) {
    if (!fd_) {
        error_ = EBADF;
        return State::failed;
    }
    constexpr std::size_t kChunk = 64 * 1024;
    bool added = false;
    while (into.size() < capacity) {
        const std::size_t before = into.size();
        const std::size_t room = std::min(capacity - before, kChunk);
        into.resize(before + room);
        const ssize_t got = ::read(fd_.get(), into.data() + before, room);
        into.resize(before + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
        if (got > 0) {
            added = true;
            continue;
        }
        if (got == 0) {
            return added ? State::data : State::endOfInput;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return added ? State::data : State::timedOut;
        }
        error_ = errno;
        return State::failed;
    }
    return State::overflow;
}

PipeReader::State PipeReader::readSome(std::string& into, std::size_t capacity,
                                       SteadyClock::time_point deadline, const SteadyNow& now) {
    for (;;) {
        const State state = readAvailable(into, capacity);
        if (state != State::timedOut) {
            return state;
        }
        const int timeout = millisecondsUntil(deadline, now());
        if (timeout == 0) {
            return State::timedOut;
        }
        if (pollOne(fd_.get(), POLLIN, timeout) < 0 && errno != EINTR) {
            error_ = errno;
            return State::failed;
        }
    }
}

PipeReader::State PipeReader::readLine(std::string& line, std::size_t limit,
                                       SteadyClock::time_point deadline, const SteadyNow& now) {
    for (;;) {
        const auto newline = pending_.find('\n');
        if (newline != std::string::npos) {
            if (newline > limit) {
                return State::overflow;
            }
            line.assign(pending_, 0, newline);
            pending_.erase(0, newline + 1);
            return State::data;
        }
        if (pending_.size() > limit) {
            return State::overflow;
        }
        // Room for a whole line of `limit` bytes and its newline.
        const State state = readSome(pending_, plusOne(limit), deadline, now);
        if (state == State::endOfInput) {
            if (pending_.empty()) {
                return State::endOfInput;
            }
            line = std::exchange(pending_, std::string());
            return State::data;
        }
        if (state == State::timedOut || state == State::failed) {
            return state;
        }
    }
}

// --- ChildProcess --------------------------------------------------------------------

ChildProcess::ChildProcess(ChildProcessOptions options)
    : onOwnerExit_(options.onOwnerExit),
      terminationGrace_(options.terminationGrace),
      now_(std::move(options.now)) {
    const std::string& path = options.executable.native();
    if (path.empty()) {
        throw std::invalid_argument("empty executable path");
    }
    requireNoNul(path, "the executable path");
    for (const auto& argument : options.arguments) {
        requireNoNul(argument, "an argument");
    }
    for (const auto& entry : options.environment) {
        requireNoNul(entry, "an environment entry");
    }
    std::vector<std::string> argumentTexts;
    argumentTexts.reserve(options.arguments.size() + 1);
    argumentTexts.push_back(path);
    argumentTexts.insert(argumentTexts.end(), options.arguments.begin(), options.arguments.end());

    // The child's ends of its streams; ours close when the spawn is done.
    std::array<UniqueFd, 3> childEnds;
    const std::array<const StandardStream*, 3> streams{&options.input, &options.output,
                                                       &options.error};
    const std::array<UniqueFd*, 3> ourEnds{&input_, &output_, &error_};
    for (int target = 0; target < 3; ++target) {
        const StandardStream& stream = *streams[static_cast<std::size_t>(target)];
        UniqueFd& childEnd = childEnds[static_cast<std::size_t>(target)];
        switch (stream.kind()) {
            case StandardStream::Kind::nullDevice:
            case StandardStream::Kind::inherited:
                break;
            case StandardStream::Kind::pipe: {
                const bool childReads = target == STDIN_FILENO;
                Pipe pipe = makePipe(/*ourEndReads=*/!childReads);
                childEnd = copyAboveStandardStreams(childReads ? pipe.readEnd.get()
                                                               : pipe.writeEnd.get());
                *ourEnds[static_cast<std::size_t>(target)] =
                    std::move(childReads ? pipe.writeEnd : pipe.readEnd);
                break;
            }
            case StandardStream::Kind::descriptor:
                if (stream.fd() < 0) {
                    throw std::invalid_argument("negative descriptor for a standard stream");
                }
                childEnd = copyAboveStandardStreams(stream.fd());
                break;
        }
    }
    const ChildStart start{path, argumentTexts, options.environment, streams, childEnds,
                           options.newSession};
    pid_ = forkAndExec(start, options.dieWithParent);
    // Nothing else can reap the child, so its pid names it until we do.
    processFd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      processFd_(std::move(other.processFd_)),
      input_(std::move(other.input_)),
      output_(std::move(other.output_)),
      error_(std::move(other.error_)),
      waitStatus_(other.waitStatus_),
      onOwnerExit_(other.onOwnerExit_),
      terminationGrace_(other.terminationGrace_),
      now_(std::move(other.now_)) {}

ChildProcess::~ChildProcess() {
    if (pid_ <= 0 || waitStatus_) {
        return;
    }
    // A child blocked on a full output pipe or waiting for input sees its end now.
    input_.reset();
    output_.reset();
    error_.reset();
    try {
        if (onOwnerExit_ == OnOwnerExit::terminateGroup) {
            (void)terminate();
            return;
        }
        if (tryReap()) {
            return;
        }
        CountedThread([pid = pid_] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::exception&) {
        // Nothing better is left to do for it here.
    }
}

std::optional<int> ChildProcess::tryReap() {
    if (waitStatus_) {
        return waitStatus_;
    }
    const ReapOutcome outcome = SuspendedProcessSpawner::tryReap(pid_);
    if (outcome.state == ReapState::reaped) {
        waitStatus_ = outcome.waitStatus;
        processFd_.reset();
        return waitStatus_;
    }
    if (outcome.state == ReapState::failed) {
        throwSystemError(outcome.errorNumber, "waitpid " + std::to_string(pid_));
    }
    return std::nullopt;
}

std::optional<int> ChildProcess::waitUntil(SteadyClock::time_point deadline) {
    for (;;) {
        if (const auto status = tryReap()) {
            return status;
        }
        const int timeout = millisecondsUntil(deadline, now_());
        if (timeout == 0) {
            return std::nullopt;
        }
        if (processFd_) {
            // Readable once the child has ended.
            (void)pollOne(processFd_.get(), POLLIN, timeout);
        } else {
            ::poll(nullptr, 0, std::min(timeout, static_cast<int>(kExitPollInterval.count())));
        }
    }
}

int ChildProcess::signalGroup(int signal) const noexcept {
    if (waitStatus_) {
        return ESRCH;
    }
    return SuspendedProcessSpawner::signalGroup(pid_, signal);
}

bool ChildProcess::groupHasLiveMembers() const {
    if (SuspendedProcessSpawner::peekExit(pid_).state == ExitPeekState::running) {
        return true;
    }
    try {
        const auto members = scanProcessGroup(pid_);
        // The exited leader stays listed until it is reaped.
        return std::any_of(members.begin(), members.end(),
                           [this](pid_t member) { return member != pid_; });
    } catch (const std::system_error&) {
        return true;  // unknown: never take it for an empty group
    }
}

int ChildProcess::terminate() {
    if (waitStatus_) {
        return *waitStatus_;
    }
    // While the leader is unreaped its group id cannot be reused, so every signal below
    // reaches only this child's own group.
    if (terminationGrace_.count() > 0 && signalGroup(SIGTERM) == 0) {
        const auto deadline = now_() + terminationGrace_;
        for (;;) {
            if (!groupHasLiveMembers()) {
                return reapBlocking();
            }
            const int timeout = millisecondsUntil(deadline, now_());
            if (timeout == 0) {
                break;
            }
            ::poll(nullptr, 0, std::min(timeout, static_cast<int>(kGroupPollInterval.count())));
        }
    }
    (void)signalGroup(SIGKILL);
    // The leader too, in case it moved itself to another group.
    (void)SuspendedProcessSpawner::signalProcess(pid_, SIGKILL);
    return reapBlocking();
}

int ChildProcess::reapBlocking() noexcept {
    int status = 0;
    for (;;) {
        const pid_t result = ::waitpid(pid_, &status, 0);
        if (result == pid_) {
            break;
        }
        if (result < 0 && errno != EINTR) {
            // Reaped elsewhere (SIGCHLD ignored, or a stray wait for any child): gone all
            // the same. Reported as a kill, which is what it was asked for.
            status = SIGKILL;
            break;
        }
    }
    waitStatus_ = status;
    processFd_.reset();
    return status;
}

// --- Run to completion ---------------------------------------------------------------

bool ChildRunResult::exitedWith(int code) const noexcept {
    return !timedOut && !overflowed && WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == code;
}

ChildRunResult runToCompletion(ChildProcessOptions options, const ChildRunLimits& limits) {
    if (options.input.kind() == StandardStream::Kind::pipe) {
        throw std::invalid_argument("a run to completion takes no input pipe");
    }
    const SteadyNow now = options.now;
    ChildProcess child(std::move(options));
    struct Drain {
        PipeReader reader;
        std::string* sink;
        std::size_t limit;
        bool open;
    };
    ChildRunResult result;
    std::array<Drain, 2> drains{Drain{child.takeOutput(), &result.output, limits.maximumOutputBytes, false},
                                Drain{child.takeError(), &result.error, limits.maximumErrorBytes, false}};
    for (auto& drain : drains) {
        drain.open = drain.reader.valid();
    }

    for (;;) {
        for (auto& drain : drains) {
            if (!drain.open) {
                continue;
            }
            // One byte past the limit tells an overflow from output that fits exactly.
            switch (drain.reader.readAvailable(*drain.sink, plusOne(drain.limit))) {
                case PipeReader::State::endOfInput:
                    drain.open = false;
                    break;
                case PipeReader::State::overflow:
                    if (drain.sink->size() > drain.limit) {
                        drain.sink->resize(drain.limit);
                        result.overflowed = true;
                    }
                    break;
                case PipeReader::State::failed:
                    throwSystemError(drain.reader.errorNumber(), "read from child");
                case PipeReader::State::data:
                case PipeReader::State::timedOut:
                    break;
            }
        }
        if (result.overflowed) {
            result.waitStatus = child.terminate();
            return result;
        }
        if (!drains[0].open && !drains[1].open) {
            if (const auto status = child.waitUntil(limits.deadline)) {
                result.waitStatus = *status;
            } else {
                result.timedOut = true;
                result.waitStatus = child.terminate();
            }
            return result;
        }
        const int timeout = millisecondsUntil(limits.deadline, now());
        if (timeout == 0) {
            result.timedOut = true;
            result.waitStatus = child.terminate();
            return result;
        }
        std::array<pollfd, 2> entries{};
        nfds_t count = 0;
        for (const auto& drain : drains) {
            if (drain.open) {
                entries[count++] = pollfd{drain.reader.descriptor(), POLLIN, 0};
            }
        }
        if (::poll(entries.data(), count, timeout) < 0 && errno != EINTR) {
            throwSystemError(errno, "poll");
        }
    }
}

}  // namespace morvanta::platform
