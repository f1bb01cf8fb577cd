#pragma once

#include <sys/types.h>

#include <array>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"

namespace morvanta::platform {

// Which step of a start by fork and exec failed. The supervisor words some of them itself
// (a failed exec is reported with the system's text alone), so callers switch on this
// rather than on the message.
enum class SpawnFailureKind {
    invalidArgument,  // empty path or argument vector, or a string with an embedded NUL
    nullDevice,       // /dev/null could not be opened
    statusPipe,       // the exec status pipe could not be created
    fork,             // the child could not be created
    processGroup,     // the child could not lead a new process group (or session)
    standardStreams,  // its standard streams could not be placed
    signalReset,      // signal dispositions or the signal mask could not be reset
    parentLink,       // it could not be tied to its parent, or its parent was already gone
    traceRequest,     // the child could not ask to be traced, so it cannot be held
    exec,             // execve failed
    execStop,         // the child did not come to rest at its first instruction
};

// A failed start.
class SpawnError : public std::runtime_error {
public:
    SpawnError(SpawnFailureKind kind, int errorNumber, const std::string& detail);

    [[nodiscard]] SpawnFailureKind kind() const noexcept { return kind_; }
    // The system error behind the failure, or 0 when there is none (for instance the
    // child was killed by a signal before it reached its exec).
    [[nodiscard]] int errorNumber() const noexcept { return errorNumber_; }

private:
    SpawnFailureKind kind_;
    int errorNumber_;
};

// How a child made by forkExec sets itself up between the fork and its exec. It always
// gets default dispositions for every signal, an empty signal mask, no descriptor beyond
// 0-2 (whatever their close-on-exec flag) and this process's working directory.
struct ForkExecSetup {
    // Placed on descriptors 0, 1 and 2; each must be above 2. -1 leaves what this process
    // has there.
    std::array<int, 3> standardStreams{-1, -1, -1};
    // It leads a new session instead of only a new process group.
    bool newSession = false;
    // It asks to be traced, so it stops right after its exec, before its first instruction.
    // Before its exec it stops once more, with SIGSTOP, for the tracer to tie it to itself
    // (PTRACE_O_EXITKILL) and continue it; until then it dies with the thread that forked it.
    bool traced = false;
    // The kernel sends it this signal when the thread that forked it ends, however that
    // thread ends (kill -9 included); 0 for none. Set before the exec, and the child gives
    // up should its parent already be gone by then.
    int parentDeathSignal = 0;
};

struct ForkedChild {
    pid_t pid = -1;
    // The status pipe's read end: it reaches its end once the exec has replaced the child;
    // a child that gave up before wrote its reason first (readExecFailure).
    UniqueFd status;
};

// Every child process starts here (ChildProcess, and the suspended spawn's child held
// before its first instruction): unlike posix_spawn, the child resets the signals the C
// library reserves, which glibc's spawn leaves ignored across the exec. The strings must
// hold no NUL. The child runs only async-signal-safe calls before its exec. Throws
// SpawnError when the status pipe or the child cannot be made; the child's own failures
// are read from its status pipe.
[[nodiscard]] ForkedChild forkExec(const std::filesystem::path& executable,
                                   const std::vector<std::string>& arguments,
                                   const std::vector<std::string>& environment,
                                   const ForkExecSetup& setup);

// Blocks until the child's exec or its failure: nothing once the exec has happened, or
// why it gave up (it has exited then, and is not reaped).
[[nodiscard]] std::optional<SpawnError> readExecFailure(int statusRead);

// A NULL-terminated array of the strings' texts, as exec and posix_spawn take their
// arguments and environment; valid while `strings` is unchanged.
[[nodiscard]] std::vector<char*> cStringArray(const std::vector<std::string>& strings);

// Keeps the descriptor off 0, 1 and 2 (possible when this process runs with a standard
// stream closed), so that a child's dup2 onto those never collides with it. False when no
// copy could be made.
[[nodiscard]] bool moveAboveStandardStreams(UniqueFd& fd) noexcept;

}  // namespace morvanta::platform
