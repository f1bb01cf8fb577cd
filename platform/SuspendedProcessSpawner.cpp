#include "platform/SuspendedProcessSpawner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "platform/SystemErrorText.h"
#include "platform/UniqueFd.h"

namespace morvanta::platform {

namespace {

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

// The stop the child makes before its exec for its tracer to tie it: a SIGSTOP it sent
// itself. One sent by anyone else carries the sender's pid.
bool isTieStop(pid_t pid) noexcept {
    siginfo_t info{};
    if (::ptrace(PTRACE_GETSIGINFO, pid, nullptr, &info) != 0) {
        return false;
    }
    return info.si_signo == SIGSTOP && info.si_code == SI_USER && (info.si_pid == pid || info.si_pid == 0);
}

enum class HeldStop { tie, exec };

// Waits until the child either rests in the stop named (returns) or has failed (throws;
// the child is reaped by then).
void awaitStop(pid_t pid, int statusRead, HeldStop expected) {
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
                             "could not wait for the process to start: " + systemErrorText(error));
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            // Reaped by this wait. A child that gave up left its reason in the pipe.
            if (auto failure = readExecFailure(statusRead)) {
                throw std::move(*failure);
            }
            throw SpawnError(SpawnFailureKind::execStop, 0,
                             "the process ended before it could be held (" + describeEnd(status) + ")");
        }
        if (!WIFSTOPPED(status)) {
            continue;
        }
        if (expected == HeldStop::tie && WSTOPSIG(status) == SIGSTOP && isTieStop(pid)) {
            return;
        }
        if (expected == HeldStop::exec && WSTOPSIG(status) == SIGTRAP && isExecTrap(pid)) {
            // The close-on-exec pipe reaches EOF once the exec has replaced the child.
            if (auto failure = readExecFailure(statusRead)) {
                killAndReapNow(pid);
                throw std::move(*failure);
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

}  // namespace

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
    UniqueFd nullDevice(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!nullDevice || !moveAboveStandardStreams(nullDevice)) {
        throw SpawnError(SpawnFailureKind::nullDevice, errno, "could not open /dev/null");
    }
    ForkExecSetup setup;
    setup.standardStreams = {nullDevice.get(), nullDevice.get(), nullDevice.get()};
    setup.traced = true;
    const ForkedChild child = forkExec(executablePath, arguments, environment, setup);
    const pid_t pid = child.pid;
    nullDevice.reset();

    // Should this thread or process die before the child is resumed, the kernel would detach
    // the child and it would run unvalidated and unsupervised. Tied to its tracer before its
    // exec (until then it dies with its parent), it dies too. The option can only be set on a
    // stopped tracee, lasts across the exec, and the resume's detach clears it again.
    awaitStop(pid, child.status.get(), HeldStop::tie);
    if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_EXITKILL) != 0 ||
        ::ptrace(PTRACE_CONT, pid, nullptr, nullptr) != 0) {
        const int error = errno;
        killAndReapNow(pid);
        throw SpawnError(SpawnFailureKind::execStop, error,
                         "could not tie the held process to its supervisor: " + systemErrorText(error));
    }
    awaitStop(pid, child.status.get(), HeldStop::exec);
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
