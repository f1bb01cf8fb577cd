#include "platform/SuspendedProcessSpawner.h"

#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

namespace morvanta::platform {

namespace {

std::string errorText(int error) {
    char buffer[256];
    // GNU strerror_r: returns the text, which may or may not live in `buffer`.
    return ::strerror_r(error, buffer, sizeof buffer);
}

// What the child writes to the status pipe when it gives up before or at its exec.
struct ChildReport {
    int kind;
    int error;
};

// Everything the child needs, prepared before the fork: the child may not allocate,
// since another thread of this process may have held the allocator's lock at the fork.
struct ChildPlan {
    const char* path;
    char* const* argv;
    char* const* envp;
    int nullDevice;
    int statusWrite;
    unsigned descriptorLimit;  // bound for the close loop where close_range is missing
};

[[noreturn]] void failInChild(int statusWrite, SpawnFailureKind kind, int error) noexcept {
    const ChildReport report{static_cast<int>(kind), error};
    ssize_t written = 0;
    do {
        written = ::write(statusWrite, &report, sizeof report);
    } while (written < 0 && errno == EINTR);
    ::_exit(127);
}

void closeDescriptorRange(unsigned first, unsigned last, unsigned limit) noexcept {
    if (first > last) {
        return;
    }
    if (::close_range(first, last, 0) == 0) {
        return;
    }
    for (unsigned fd = first; fd <= last && fd < limit; ++fd) {
        ::close(static_cast<int>(fd));
    }
}

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void runChild(const ChildPlan& plan) noexcept {
    if (::setpgid(0, 0) != 0) {
        failInChild(plan.statusWrite, SpawnFailureKind::processGroup, errno);
    }
    // The descriptors are above 2 (see moveAboveStandardStreams), so every dup2 is a real
    // copy and the copies are not close-on-exec.
    for (int target = 0; target <= 2; ++target) {
        if (::dup2(plan.nullDevice, target) < 0) {
            failInChild(plan.statusWrite, SpawnFailureKind::standardStreams, errno);
        }
    }
    // Everything inherited goes, whatever its close-on-exec flag; the status pipe stays
    // until the exec closes it.
    const auto statusFd = static_cast<unsigned>(plan.statusWrite);
    closeDescriptorRange(3, statusFd - 1, plan.descriptorLimit);
    closeDescriptorRange(statusFd + 1, ~0U, plan.descriptorLimit);

    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    ::sigemptyset(&defaultAction.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP) {
            continue;
        }
        if (::sigaction(signal, &defaultAction, nullptr) == 0) {
            continue;
        }
        if (errno != EINVAL) {
            failInChild(plan.statusWrite, SpawnFailureKind::signalReset, errno);
        }
        // EINVAL marks the signals the C library reserves for its threads. A parent
        // started through posix_spawn can hold them ignored, and an ignored signal
        // survives exec, so they are reset with the kernel's own call. An all-zero
        // kernel action is SIG_DFL, no flags and an empty mask in every layout.
        unsigned long kernelAction[4] = {};
        if (::syscall(SYS_rt_sigaction, signal, kernelAction, nullptr, sizeof(unsigned long)) != 0) {
            failInChild(plan.statusWrite, SpawnFailureKind::signalReset, errno);
        }
    }

    // Traced, the child stops with SIGTRAP right after a successful exec, before its
    // first instruction. Without tracing it could not be held, so it must not exec.
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
        failInChild(plan.statusWrite, SpawnFailureKind::traceRequest, errno);
    }
    // Every signal stayed blocked since the fork, so no handler copied from the parent
    // could run here; the program itself starts with an empty mask.
    sigset_t none;
    ::sigemptyset(&none);
    if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) {
        failInChild(plan.statusWrite, SpawnFailureKind::signalReset, errno);
    }
    ::execve(plan.path, plan.argv, plan.envp);
    failInChild(plan.statusWrite, SpawnFailureKind::exec, errno);
}

// Keeps the descriptor off 0, 1 and 2 (possible when this process runs with a standard
// stream closed), so that the child's dup2 onto those never collides with it.
bool moveAboveStandardStreams(UniqueFd& fd) noexcept {
    if (fd.get() > 2) {
        return true;
    }
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) {
        return false;
    }
    fd.reset(moved);
    return true;
}

unsigned descriptorLimit() noexcept {
    constexpr unsigned fallback = 1U << 20;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > fallback) {
        return fallback;
    }
    return static_cast<unsigned>(limit.rlim_cur);
}

// Kills a child that will not be handed out and waits until it is reaped. SIGKILL ends
// a traced or stopped child as well, so the blocking wait is short.
void killAndReapNow(pid_t pid) noexcept {
    ::kill(pid, SIGKILL);
    for (;;) {
        int status = 0;
        const pid_t waited = ::waitpid(pid, &status, __WALL);
        if (waited < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            return;
        }
    }
}

// Nothing: the pipe reached EOF, i.e. the exec closed the child's end. Otherwise the
// child's report, or a report made up from a failed read.
std::optional<ChildReport> readChildReport(int statusRead) noexcept {
    ChildReport report{};
    ssize_t count = 0;
    do {
        count = ::read(statusRead, &report, sizeof report);
    } while (count < 0 && errno == EINTR);
    if (count == 0) {
        return std::nullopt;
    }
    if (count < 0) {
        return ChildReport{static_cast<int>(SpawnFailureKind::execStop), errno};
    }
    if (static_cast<size_t>(count) != sizeof report) {
        return ChildReport{static_cast<int>(SpawnFailureKind::execStop), EIO};
    }
    return report;
}

SpawnError errorFromReport(const ChildReport& report) {
    const std::string text = errorText(report.error);
    switch (static_cast<SpawnFailureKind>(report.kind)) {
        case SpawnFailureKind::processGroup:
            return {SpawnFailureKind::processGroup, report.error, "could not configure process group"};
        case SpawnFailureKind::standardStreams:
            return {SpawnFailureKind::standardStreams, report.error,
                    "could not configure standard-stream isolation: " + text};
        case SpawnFailureKind::signalReset:
            return {SpawnFailureKind::signalReset, report.error,
                    "could not reset signal handling: " + text};
        case SpawnFailureKind::traceRequest:
            return {SpawnFailureKind::traceRequest, report.error,
                    "could not hold the process before its first instruction: " + text};
        case SpawnFailureKind::exec:
            // The same text a failed spawn call reports: the system's own.
            return {SpawnFailureKind::exec, report.error, text};
        default:
            return {SpawnFailureKind::execStop, report.error,
                    "could not confirm the start of the process: " + text};
    }
}

std::string describeEnd(int status) {
    if (WIFSIGNALED(status)) {
        return "killed by signal " + std::to_string(WTERMSIG(status));
    }
    return "exited with status " + std::to_string(WEXITSTATUS(status));
}

// The stop that follows a successful exec is a SIGTRAP the child's own exec sent to
// itself. One sent by anyone else before the exec carries the sender's pid and must not
// be taken for it (and its pipe end would still be open, so reading would block).
bool isExecTrap(pid_t pid) noexcept {
    siginfo_t info{};
    if (::ptrace(PTRACE_GETSIGINFO, pid, nullptr, &info) != 0) {
        return false;
    }
    // si_pid is 0 when the kernel could not queue the details of the signal.
    return info.si_signo == SIGTRAP && info.si_code == SI_USER &&
           (info.si_pid == pid || info.si_pid == 0);
}

// Waits until the child either rests in its exec stop (returns) or has failed (throws;
// the child is reaped by then).
void awaitExecStop(pid_t pid, int statusRead) {
    for (;;) {
        int status = 0;
        const pid_t waited = ::waitpid(pid, &status, __WALL);
        if (waited < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            killAndReapNow(pid);
            throw SpawnError(SpawnFailureKind::execStop, error,
                             "could not wait for the process to start: " + errorText(error));
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            // Reaped by this wait. A child that gave up left its reason in the pipe.
            if (const auto report = readChildReport(statusRead)) {
                throw errorFromReport(*report);
            }
            throw SpawnError(SpawnFailureKind::execStop, 0,
                             "the process ended before it could be held (" + describeEnd(status) + ")");
        }
        if (!WIFSTOPPED(status)) {
            continue;
        }
        if (WSTOPSIG(status) == SIGTRAP && isExecTrap(pid)) {
            // The close-on-exec pipe reaches EOF once the exec has replaced the child.
            if (const auto report = readChildReport(statusRead)) {
                killAndReapNow(pid);
                throw errorFromReport(*report);
            }
            return;
        }
        // Any other stop means a signal reached the child before it could be held; it is
        // not handed out, whatever that signal would have done.
        const int signal = WSTOPSIG(status);
        killAndReapNow(pid);
        throw SpawnError(SpawnFailureKind::execStop, 0,
                         "the process received signal " + std::to_string(signal) +
                             " before it could be held");
    }
}

bool containsNul(const std::string& text) noexcept {
    return text.find('\0') != std::string::npos;
}

std::vector<char*> cStringArray(const std::vector<std::string>& strings) {
    std::vector<char*> array;
    array.reserve(strings.size() + 1);
    for (const auto& string : strings) {
        // execve takes char* const[] but never writes through it.
        array.push_back(const_cast<char*>(string.c_str()));
    }
    array.push_back(nullptr);
    return array;
}

}  // namespace

SpawnError::SpawnError(SpawnFailureKind kind, int errorNumber, const std::string& detail)
    : std::runtime_error(detail), kind_(kind), errorNumber_(errorNumber) {}

pid_t SuspendedProcessSpawner::spawnSuspended(const std::filesystem::path& executablePath,
                                              const std::vector<std::string>& arguments,
                                              const std::vector<std::string>& environment) {
    const std::string& path = executablePath.native();
    if (path.empty() || containsNul(path)) {
        throw SpawnError(SpawnFailureKind::invalidArgument, EINVAL, "invalid executable path");
    }
    if (arguments.empty()) {
        throw SpawnError(SpawnFailureKind::invalidArgument, EINVAL, "empty argument vector");
    }
    for (const auto& argument : arguments) {
        if (containsNul(argument)) {
            throw SpawnError(SpawnFailureKind::invalidArgument, EINVAL,
                             "launch argument contains a NUL character");
        }
    }
    for (const auto& entry : environment) {
        if (containsNul(entry)) {
            throw SpawnError(SpawnFailureKind::invalidArgument, EINVAL,
                             "environment entry contains a NUL character");
        }
    }
    const std::vector<char*> argv = cStringArray(arguments);
    const std::vector<char*> envp = cStringArray(environment);

    UniqueFd nullDevice(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!nullDevice || !moveAboveStandardStreams(nullDevice)) {
        throw SpawnError(SpawnFailureKind::nullDevice, errno, "could not open /dev/null");
    }
    int pipeEnds[2] = {-1, -1};
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        const int error = errno;
        throw SpawnError(SpawnFailureKind::statusPipe, error,
                         "could not create the launch status pipe: " + errorText(error));
    }
    UniqueFd statusRead(pipeEnds[0]);
    UniqueFd statusWrite(pipeEnds[1]);
    if (!moveAboveStandardStreams(statusRead) || !moveAboveStandardStreams(statusWrite)) {
        const int error = errno;
        throw SpawnError(SpawnFailureKind::statusPipe, error,
                         "could not create the launch status pipe: " + errorText(error));
    }

    const ChildPlan plan{path.c_str(), argv.data(), envp.data(), nullDevice.get(),
                         statusWrite.get(), descriptorLimit()};

    // Blocked across the fork so that no handler of this process ever runs in the child;
    // the child clears the mask just before its exec.
    sigset_t all;
    sigset_t previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0) {
        runChild(plan);
    }
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) {
        throw SpawnError(SpawnFailureKind::fork, forkError, errorText(forkError));
    }

    // Our copy of the write end must go, or the pipe never reports EOF.
    statusWrite.reset();
    nullDevice.reset();
    // Set from both sides so the group exists whichever side runs first. EACCES (the child
    // has already exec'd) and ESRCH (it is gone) are expected; the child reports its own
    // failure through the pipe.
    ::setpgid(pid, pid);

    awaitExecStop(pid, statusRead.get());
    // Should this process die while the child is held, the kernel would detach the child
    // and it would run unvalidated and unsupervised. Tied to its tracer, it dies too. The
    // option can only be set on a stopped tracee, and the resume's detach clears it again.
    if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_EXITKILL) != 0) {
        const int error = errno;
        killAndReapNow(pid);
        throw SpawnError(SpawnFailureKind::execStop, error,
                         "could not tie the held process to its supervisor: " + errorText(error));
    }
    return pid;
}

int SuspendedProcessSpawner::resume(pid_t pid) noexcept {
    if (pid <= 0) {
        return EINVAL;
    }
    // Detach with signal 0: the pending exec SIGTRAP is dropped and nothing is delivered.
    if (::ptrace(PTRACE_DETACH, pid, nullptr, nullptr) != 0) {
        return errno;
    }
    return 0;
}

bool SuspendedProcessSpawner::killGroupAndReap(pid_t rootPid, pid_t processGroupId) const {
    if (rootPid <= 0) {
        return false;
    }
    const int error = signalGroup(processGroupId, SIGKILL);
    if (error != 0 && error != ESRCH) {
        return false;
    }
    return reapAfterKill(rootPid);
}

bool SuspendedProcessSpawner::killAndReap(pid_t pid) const {
    const int error = signalProcess(pid, SIGKILL);
    if (error != 0 && error != ESRCH) {
        return false;
    }
    return reapAfterKill(pid);
}

bool SuspendedProcessSpawner::reapAfterKill(pid_t rootPid) const {
    for (int attempt = 0; attempt < policy_.attempts; ++attempt) {
        const ReapOutcome outcome = tryReap(rootPid);
        if (outcome.state == ReapState::reaped) {
            return true;
        }
        if (outcome.state == ReapState::failed && outcome.errorNumber == ECHILD) {
            return true;
        }
        if (attempt + 1 < policy_.attempts) {
            std::this_thread::sleep_for(policy_.interval);
        }
    }
    return false;
}

ExitPeek SuspendedProcessSpawner::peekExit(pid_t pid) noexcept {
    if (pid <= 0) {
        return {ExitPeekState::failed, EINVAL};
    }
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT | __WALL) ==
            0) {
            // With WNOHANG and nothing to report the kernel leaves the record zeroed.
            return {info.si_pid != 0 ? ExitPeekState::exited : ExitPeekState::running, 0};
        }
        if (errno != EINTR) {
            return {ExitPeekState::failed, errno};
        }
    }
}

ReapOutcome SuspendedProcessSpawner::tryReap(pid_t pid) noexcept {
    if (pid <= 0) {
        return {ReapState::failed, 0, EINVAL};
    }
    for (;;) {
        int status = 0;
        const pid_t waited = ::waitpid(pid, &status, WNOHANG | __WALL);
        if (waited == 0) {
            return {ReapState::notExited, 0, 0};
        }
        if (waited < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {ReapState::failed, 0, errno};
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            return {ReapState::reaped, status, 0};
        }
        // A ptrace stop of a still-held child: consumed, but the child lives; look again.
    }
}

int SuspendedProcessSpawner::signalProcess(pid_t pid, int signal) noexcept {
    if (pid <= 0) {
        return EINVAL;
    }
    return ::kill(pid, signal) == 0 ? 0 : errno;
}

int SuspendedProcessSpawner::signalGroup(pid_t processGroupId, int signal) noexcept {
    // kill(0) addresses our own group and kill(-1) every process we may signal.
    if (processGroupId <= 1) {
        return EINVAL;
    }
    return ::kill(-processGroupId, signal) == 0 ? 0 : errno;
}

}  // namespace morvanta::platform
