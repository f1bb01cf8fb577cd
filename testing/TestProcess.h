#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/ProcessInspection.h"

namespace morvanta::testing {

#ifdef MORVANTA_TEST_HELPER_DIR
// The morvanta-test-process helper of this build (its modes are described at the top of
// testing/programs/morvanta-test-process.cpp).
inline std::filesystem::path testProcessProgram() {
    return std::filesystem::path(MORVANTA_TEST_HELPER_DIR) / "morvanta-test-process";
}
#endif

// A child process started by a test, with a pipe on its standard input and one on its
// standard output (standard error is shared with the test). On destruction it kills the
// child's whole process group and reaps the child and every descendant it knows of, so a
// test leaves no process and no zombie behind, even when an assertion fails halfway.
//
// Descendants (children of the child) can only be reaped here if this process adopts
// them when their parent dies: with `adoptDescendants` the test process is a child
// subreaper while any such TestProcess lives. Descendants are killed through the process
// group, so they need `ownGroup` and must stay in that group.
class TestProcess {
public:
    struct Options {
        bool ownGroup = true;           // the child leads a new process group
        bool adoptDescendants = false;  // reap orphaned descendants (see above)
        // Runs as uid/gid 65534 without supplementary groups when the tests run as root
        // (through setpriv, which execs the program, so the pid is the program's).
        bool asUnprivilegedUser = false;
    };

    // Starts `program` with argv = {program, arguments...}. Throws std::system_error.
    TestProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                Options options);
    TestProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments)
        : TestProcess(program, arguments, Options{}) {}
    ~TestProcess();
    TestProcess(const TestProcess&) = delete;
    TestProcess& operator=(const TestProcess&) = delete;

    [[nodiscard]] pid_t pid() const noexcept { return pid_; }

    // One line of the child's output without its newline. Throws std::runtime_error when
    // none arrives in time or the output ends first.
    std::string readLine(std::chrono::milliseconds timeout = kEventWaitLimit);
    // Reads lines up to "ready"; with morvanta-test-process's fork-group mode the lines
    // before it name the forked children, which are returned and remembered as
    // descendants.
    std::vector<pid_t> waitUntilReady();
    void writeLine(std::string_view line);
    // Closes the child's standard input: morvanta-test-process then ends on its own.
    void closeInput();

    // Blocks until the child has exited, without reaping it: it stays a zombie.
    void waitUntilExited();
    // Reaps the child (blocking) and returns its wait status.
    int reap();
    // Reaps one remembered descendant (blocking; it must have been adopted) and returns
    // its wait status.
    int reapDescendant(pid_t descendant);

    // SIGKILL to the process group (or the child alone without its own group), then reaps
    // the child and every remembered descendant. Idempotent.
    void stop() noexcept;

private:
    void releaseSubreaper() noexcept;

    pid_t pid_ = -1;
    bool ownGroup_ = true;
    std::optional<SubreaperScope> subreaper_;
    bool reaped_ = false;
    int input_ = -1;
    int output_ = -1;
    std::string buffered_;
    std::vector<pid_t> descendants_;
};

}  // namespace morvanta::testing
