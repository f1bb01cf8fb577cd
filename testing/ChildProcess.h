#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace morvanta::testing {

// The unprivileged account that permission and ownership tests run as when the test
// process is root (CI); root bypasses permission checks, so such a test proves nothing
// unless its body runs as this user.
inline constexpr uid_t kNobodyUid = 65534;
inline constexpr gid_t kNobodyGid = 65534;

struct ChildOutcome {
    int waitStatus = 0;                 // as returned by waitpid
    std::vector<std::string> failures;  // "file:line: message" of each failed assertion
    [[nodiscard]] bool passed() const;
};

// How long a forked test body may run. Only a hang reaches it: a sweep of kill points
// (dozens of forks) takes over a minute on a machine whose every core is busy. It stays
// below CTest's time-out, so a hang still fails its own test with this one's message.
inline constexpr unsigned kChildTimeLimitSeconds = 240;

// Runs `body` in a forked child. Every gtest failure inside it (EXPECT_*/ASSERT_*,
// an uncaught exception, a crash) is reported in the calling test at its original file
// and line, so the parent's test fails exactly as if the body had run in place. The
// child never returns into the test runner: it ends with _exit. A body still running
// after kChildTimeLimitSeconds is ended by SIGALRM, so one that blocks fails instead of
// hanging.
ChildOutcome runInChild(const std::function<void()>& body);

// runInChild for a body that kills itself at a chosen step (a crash test): dying from
// `signal` is not a failure; whether it did is in the outcome's waitStatus.
ChildOutcome runInChildUntilSignal(int signal, const std::function<void()>& body);

// runInChild, after the child has dropped to uid/gid 65534 with no supplementary
// groups. When the tests already run unprivileged, the body runs as the current user.
// Process-wide settings such as the umask may be changed freely inside the body.
ChildOutcome runAsNobody(const std::function<void()>& body);

// The uid the body of runAsNobody runs as.
uid_t unprivilegedUid();

// Hands `path` and everything below it to the unprivileged user (no-op when the tests
// do not run as root).
void giveToUnprivilegedUser(const std::filesystem::path& path);

// Whether the tests run as root and so may set up a case only root can: a file given to another
// owner. Otherwise the running test is marked skipped ("needs root to set up: " and `what`) and
// goes on with its other cases; where the environment names a file in kRootOnlyListVariable, the
// test's full name (suite.name, as CTest names it) is added to it, one line, so that CI runs again
// as root exactly these tests and no test skipped for another reason.
bool rootMaySetUp(std::string_view what);
inline constexpr const char* kRootOnlyListVariable = "MORVANTA_TESTS_ROOT_ONLY_LIST";

// Runs a program (looked up in PATH) with `arguments` and waits for it; returns its exit
// status, or -1 when it could not be run or did not exit normally. Its standard output
// is discarded.
int runCommand(const std::vector<std::string>& arguments);

// Number of descriptors this process has open (entries of /proc/self/fd).
int openDescriptorCount();

}  // namespace morvanta::testing
