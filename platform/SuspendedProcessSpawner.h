#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ForkExec.h"

namespace morvanta::platform {

// Result of looking at a child's exit without reaping it.
enum class ExitPeekState { running, exited, failed };
struct ExitPeek {
    ExitPeekState state = ExitPeekState::failed;
    int errorNumber = 0;  // set when `failed` (ECHILD: not a child of this process)
    bool operator==(const ExitPeek&) const = default;
};

// Result of one non-blocking reap attempt.
enum class ReapState { reaped, notExited, failed };
struct ReapOutcome {
    ReapState state = ReapState::failed;
    int waitStatus = 0;   // the raw wait status when `reaped`
    int errorNumber = 0;  // set when `failed`
    bool operator==(const ReapOutcome&) const = default;
};

// Starts a program held before its first instruction, as the leader of a new process
// group, and later lets it run or kills it. Backed by forkExec with tracing (a failed
// suspended launch throws SpawnError, and leaves no child behind: any child that was
// created has been killed and reaped):
// when spawnSuspended returns, the child has completed its exec (its /proc/<pid>/exe is
// the target) and sits in a ptrace stop, so it can be inspected and validated before
// any of its own code runs.
//
// Threading: the tracer of a held child is the thread that spawned it, and only that
// thread can resume it (from another thread resume fails with ESRCH and the child stays
// held). If that thread or the whole process ends at any moment from the fork until the
// resume, the kernel kills the child (its parent-death signal until it is tied to its
// tracer before its exec, PTRACE_O_EXITKILL from then on), so it never runs unvalidated; the caller
// still spawns, validates and resumes (or kills) in one call on one thread, as the
// supervisor does under its one lock.
//
// Reaping: every wait names the exact pid (never -1 or a group), so children owned by
// other parts of the program are never taken. The process must not set SIGCHLD to
// SIG_IGN, or the kernel reaps children on its own and waits fail with ECHILD.
class SuspendedProcessSpawner {
public:
    // How long the kill-and-reap operations wait for the killed child to become reapable.
    struct ReapPolicy {
        int attempts = 100;
        std::chrono::milliseconds interval{10};
    };

    SuspendedProcessSpawner() = default;
    explicit SuspendedProcessSpawner(ReapPolicy policy) noexcept : policy_(policy) {}

    // Launches `executablePath` (no PATH search) with `arguments` as its argument vector
    // (arguments[0] is conventionally the path itself) and exactly `environment`
    // ("NAME=value" strings, passed in the given order). The child has /dev/null on
    // descriptors 0, 1 and 2 and no other descriptor, default dispositions for every
    // signal, an empty signal mask, and the working directory of this process.
    // Returns the pid, which is also the child's process group id. Throws SpawnError.
    [[nodiscard]] static pid_t spawnSuspended(const std::filesystem::path& executablePath,
                                              const std::vector<std::string>& arguments,
                                              const std::vector<std::string>& environment);

    // Lets a held child run: detaches from it without delivering any signal. Returns 0
    // or the errno of the failure (ESRCH also when called from another thread than the
    // one that spawned it).
    [[nodiscard]] static int resume(pid_t pid) noexcept;

    // SIGKILL to the whole group, then polls `waitpid(rootPid)` per the reap policy.
    // True when the root was reaped (or is no child of ours any more); false when the
    // signal was refused for a reason other than ESRCH, or the root could not be reaped
    // in time. Refuses (false) a non-positive pid or a group id of 0 or 1, which would
    // otherwise address this process's own group or every process.
    [[nodiscard]] bool killGroupAndReap(pid_t rootPid, pid_t processGroupId) const;
    // The same with SIGKILL to `pid` alone.
    [[nodiscard]] bool killAndReap(pid_t pid) const;

    // Looks at whether child `pid` has exited without consuming its exit status
    // (waitid with WNOWAIT), so a later reap still sees it.
    [[nodiscard]] static ExitPeek peekExit(pid_t pid) noexcept;
    // One non-blocking reap of child `pid`. A ptrace stop report is not an exit and is
    // never returned as `reaped`.
    [[nodiscard]] static ReapOutcome tryReap(pid_t pid) noexcept;

    // kill(2) addressed to one process or one process group; 0 or the errno. Non-positive
    // pids and group ids 0 and 1 are refused with EINVAL.
    [[nodiscard]] static int signalProcess(pid_t pid, int signal) noexcept;
    [[nodiscard]] static int signalGroup(pid_t processGroupId, int signal) noexcept;

private:
    [[nodiscard]] bool reapAfterKill(pid_t rootPid) const;

    ReapPolicy policy_{};
};

}  // namespace morvanta::platform
