#include "platform/ForkExec.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/SystemErrorText.h"

namespace morvanta::platform {
namespace {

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
    const ForkExecSetup& setup;
    pid_t parent;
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
    const ForkExecSetup& setup = plan.setup;
    if ((setup.newSession ? ::setsid() : ::setpgid(0, 0)) < 0) {
        failInChild(plan.statusWrite, SpawnFailureKind::processGroup, errno);
    }
    // The descriptors are above 2 (see moveAboveStandardStreams), so every dup2 is a real
    // copy and the copies are not close-on-exec.
    for (int target = 0; target <= 2; ++target) {
        const int source = setup.standardStreams[static_cast<unsigned>(target)];
        if (source >= 0 && ::dup2(source, target) < 0) {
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

    // A traced child dies with its tracer until the tracer has tied it (see below).
    const int deathSignal = setup.parentDeathSignal != 0 ? setup.parentDeathSignal : setup.traced ? SIGKILL : 0;
    if (deathSignal != 0) {
        if (::prctl(PR_SET_PDEATHSIG, deathSignal) != 0) {
            failInChild(plan.statusWrite, SpawnFailureKind::parentLink, errno);
        }
        // A parent that died before the line above sent nothing; the child has been
        // handed to another process by now and must not run on as nobody's.
        if (::getppid() != plan.parent) {
            failInChild(plan.statusWrite, SpawnFailureKind::parentLink, ESRCH);
        }
    }
    // Traced, the child stops with SIGTRAP right after a successful exec, before its
    // first instruction. Without tracing it could not be held, so it must not exec.
    if (setup.traced) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
            failInChild(plan.statusWrite, SpawnFailureKind::traceRequest, errno);
        }
        // A tracer that dies lets its tracee go, and one let go before its exec would run the
        // program unheld. So the child stops here for its tracer to tie it (PTRACE_O_EXITKILL,
        // kept across the exec); only then is the death signal given up: kept, it would kill
        // the program as soon as the thread that forked it ends, as a launch's thread does.
        if (::kill(::getpid(), SIGSTOP) != 0) {
            failInChild(plan.statusWrite, SpawnFailureKind::traceRequest, errno);
        }
        if (setup.parentDeathSignal == 0 && ::prctl(PR_SET_PDEATHSIG, 0) != 0) {
            failInChild(plan.statusWrite, SpawnFailureKind::parentLink, errno);
        }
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

unsigned descriptorLimit() noexcept {
    constexpr unsigned fallback = 1U << 20;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > fallback) {
        return fallback;
    }
    return static_cast<unsigned>(limit.rlim_cur);
}

SpawnError errorFromReport(const ChildReport& report) {
    const std::string text = systemErrorText(report.error);
    switch (static_cast<SpawnFailureKind>(report.kind)) {
        case SpawnFailureKind::processGroup:
            return {SpawnFailureKind::processGroup, report.error, "could not configure process group"};
        case SpawnFailureKind::standardStreams:
            return {SpawnFailureKind::standardStreams, report.error,
                    "could not configure standard-stream isolation: " + text};
        case SpawnFailureKind::signalReset:
            return {SpawnFailureKind::signalReset, report.error,
                    "could not reset signal handling: " + text};
        case SpawnFailureKind::parentLink:
            return {SpawnFailureKind::parentLink, report.error,
                    "could not tie the process to its parent: " + text};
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

}  // namespace

SpawnError::SpawnError(SpawnFailureKind kind, int errorNumber, const std::string& detail)
    : std::runtime_error(detail), kind_(kind), errorNumber_(errorNumber) {}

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

ForkedChild forkExec(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                     const std::vector<std::string>& environment, const ForkExecSetup& setup) {
    const std::vector<char*> argv = cStringArray(arguments);
    const std::vector<char*> envp = cStringArray(environment);

    int pipeEnds[2] = {-1, -1};
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        const int error = errno;
        throw SpawnError(SpawnFailureKind::statusPipe, error,
                         "could not create the launch status pipe: " + systemErrorText(error));
    }
    UniqueFd statusRead(pipeEnds[0]);
    UniqueFd statusWrite(pipeEnds[1]);
    if (!moveAboveStandardStreams(statusRead) || !moveAboveStandardStreams(statusWrite)) {
        const int error = errno;
        throw SpawnError(SpawnFailureKind::statusPipe, error,
                         "could not create the launch status pipe: " + systemErrorText(error));
    }

    const ChildPlan plan{executable.c_str(), argv.data(), envp.data(), setup,
                         ::getpid(), statusWrite.get(), descriptorLimit()};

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
        throw SpawnError(SpawnFailureKind::fork, forkError, systemErrorText(forkError));
    }
    // Set from both sides so the group exists whichever side runs first. EACCES (the child
    // has already exec'd) and ESRCH (it is gone) are expected; the child reports its own
    // failure through the pipe. A session leader is placed by the child alone.
    if (!setup.newSession) {
        ::setpgid(pid, pid);
    }
    return ForkedChild{pid, std::move(statusRead)};
}

std::optional<SpawnError> readExecFailure(int statusRead) {
    ChildReport report{};
    ssize_t count = 0;
    do {
        count = ::read(statusRead, &report, sizeof report);
    } while (count < 0 && errno == EINTR);
    if (count == 0) {
        return std::nullopt;
    }
    if (count < 0) {
        report = ChildReport{static_cast<int>(SpawnFailureKind::execStop), errno};
    } else if (static_cast<size_t>(count) != sizeof report) {
        report = ChildReport{static_cast<int>(SpawnFailureKind::execStop), EIO};
    }
    return errorFromReport(report);
}

}  // namespace morvanta::platform
