/*
 * Runs SuspendedProcessSpawner against a helper program built with the tests, which writes a
 * report file once it runs; a report that never appears is how the tests show the program stayed
 * held. The fixture records the open descriptors before each test. In TearDown it fails and kills
 * any child still left, then compares descriptors, so every spawn, failed or not, must end reaped
 * with nothing leaked. Checks read /proc and reap by exact pid with polling helpers. Cases that
 * kill a supervisor run it in a forked process or helper and collect the orphans through a
 * subreaper.
 */
#include "platform/SuspendedProcessSpawner.h"

#include "platform/UniqueFd.h"
#include "testing/ChildProcess.h"
#include "testing/FileInspection.h"
#include "testing/ProcessInspection.h"
#include "testing/TempDirectory.h"
#include "testing/TestProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace morvanta::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The helper program every spawnMarker call launches; SetUp fails each test at once when it was
// not built.
const fs::path kMarker = fs::path(MORVANTA_TEST_HELPER_DIR) / "morvanta-test-marker";

using morvanta::testing::childrenOfThisProcess;
using morvanta::testing::onlyValue;
using morvanta::testing::openDescriptors;
using morvanta::testing::parseReport;
using morvanta::testing::processState;
using morvanta::testing::statFields;
using morvanta::testing::SubreaperScope;
using morvanta::testing::waitForFile;

std::optional<std::string> readFile(const fs::path& path) {
    return morvanta::testing::readFileIfPresent(path);
}

// The first word after "name:" in /proc/<pid>/status, or empty when the file or the field is
// missing; the line "TracerPid:\t4321" gives "4321". rfind from position 0 matches only at the
// start of a line, so a field whose name merely contains `name` further in is not taken.
std::string statusField(pid_t pid, const std::string& name) {
    std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status").value_or(""));
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name + ":", 0) == 0) {
            std::istringstream value(line.substr(name.size() + 1));
            std::string word;
            value >> word;
            return word;
        }
    }
    return {};
}

// Polls tryReap every 2 ms until the child is reaped, a failure is reported or kEventWaitLimit
// passes; a returned notExited therefore means the deadline ran out with the child still there.
ReapOutcome reapWithinDeadline(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + morvanta::testing::kEventWaitLimit;
    ReapOutcome outcome = SuspendedProcessSpawner::tryReap(pid);
    while (outcome.state == ReapState::notExited && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
        outcome = SuspendedProcessSpawner::tryReap(pid);
    }
    return outcome;
}

class SuspendedProcessSpawnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kMarker)) << kMarker << " is built with the test helpers";
        // Taken before the test spawns anything, so TearDown can show that each spawn closed what
        // it opened (the /dev/null descriptor, the status pipe), whether it returned or threw.
        descriptorsBefore_ = openDescriptors();
    }

    void TearDown() override {
        // Whatever a failed test left running is ours to end; never touch a pid that is no
        // longer our child (it may belong to someone else by now).
        for (const pid_t child : childrenOfThisProcess()) {
            ADD_FAILURE() << "child " << child << " left behind";
            EXPECT_TRUE(spawner_.killAndReap(child));
        }
        EXPECT_EQ(openDescriptors(), descriptorsBefore_);
    }

    // arguments[0] is the marker's own path and the extras follow; unless a test passes its own,
    // the child's environment is PATH alone.
    pid_t spawnMarker(const std::vector<std::string>& extraArguments,
                      const std::vector<std::string>& environment = {"PATH=/usr/bin:/bin"}) {
        std::vector<std::string> arguments{kMarker.string()};
        arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
        return SuspendedProcessSpawner::spawnSuspended(kMarker, arguments, environment);
    }

    morvanta::testing::TempDirectory temp_;
    // A kill-and-reap here tries 200 times, 5 ms apart: it gives up after 199 sleeps, about one
    // second, which is also the bound of TearDown's killAndReap.
    SuspendedProcessSpawner spawner_{SuspendedProcessSpawner::ReapPolicy{200, 5ms}};
    std::set<int> descriptorsBefore_;
};

TEST_F(SuspendedProcessSpawnerTest, ChildIsHeldAfterItsExecUntilResumed) {
    const fs::path reportPath = temp_.path() / "report";
    const pid_t pid = spawnMarker({reportPath.string()});

    // In /proc state letters, 't' is a tracing stop and 'T' a stopped process; either shows the
    // child held and not running.
    EXPECT_THAT(processState(pid), ::testing::AnyOf('t', 'T'));
    // The exe link already names the marker, so the exec finished before spawnSuspended returned.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"), fs::canonical(kMarker));
    // The spawning thread is the tracer: only it can let the child go.
    EXPECT_EQ(statusField(pid, "TracerPid"), std::to_string(::gettid()));
    // A held child stays held: give it time it would need to write its report.
    std::this_thread::sleep_for(50ms);
    // No report after 50 ms shows that none of the marker's own code ran while it was held.
    EXPECT_FALSE(fs::exists(reportPath));
    EXPECT_THAT(processState(pid), ::testing::AnyOf('t', 'T'));
    // Not exited, and the peek consumes no status that the reap later needs.
    EXPECT_EQ(SuspendedProcessSpawner::peekExit(pid).state, ExitPeekState::running);

    // The resume detaches without a signal, so the child goes on from its exec and writes
    // "started" first.
    ASSERT_EQ(SuspendedProcessSpawner::resume(pid), 0);
    const auto report = waitForFile(reportPath);
    ASSERT_TRUE(report.has_value());
    EXPECT_THAT(*report, ::testing::StartsWith("started\n"));

    // Exit status 0, not death by the exec SIGTRAP: the resume delivered no signal.
    const ReapOutcome outcome = reapWithinDeadline(pid);
    ASSERT_EQ(outcome.state, ReapState::reaped);
    EXPECT_TRUE(WIFEXITED(outcome.waitStatus));
    EXPECT_EQ(WEXITSTATUS(outcome.waitStatus), 0);
}

// Restores a signal disposition and this thread's signal mask when the test ends.
class SignalStateGuard {
public:
    // Saves the SIGPIPE disposition and the calling thread's signal mask; the destructor puts both
    // back, so what the test changes does not reach later tests that run on this thread.
    SignalStateGuard() {
        ::sigaction(SIGPIPE, nullptr, &sigpipe_);
        ::pthread_sigmask(SIG_SETMASK, nullptr, &mask_);
    }
    ~SignalStateGuard() {
        ::sigaction(SIGPIPE, &sigpipe_, nullptr);
        ::pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
    }
    SignalStateGuard(const SignalStateGuard&) = delete;
    SignalStateGuard& operator=(const SignalStateGuard&) = delete;

private:
    struct sigaction sigpipe_ {};
    sigset_t mask_{};
};

TEST_F(SuspendedProcessSpawnerTest, ChildStartsWithOnlyWhatItIsGiven) {
    // What the program itself has at a launch: SIGPIPE ignored, a signal blocked in the
    // launching thread, and descriptors that are (deliberately) not close-on-exec.
    const SignalStateGuard signalState;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, nullptr), 0);
    sigset_t blocked;
    ::sigemptyset(&blocked);
    ::sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, nullptr), 0);
    // Opened without O_CLOEXEC, which the assertion below proves, so only the spawn's own closing
    // of descriptors can keep it out of the child.
    const UniqueFd inheritable(::open((temp_.path() / "inheritable").c_str(), O_RDWR | O_CREAT, 0600));
    ASSERT_TRUE(inheritable.valid());
    ASSERT_EQ(::fcntl(inheritable.get(), F_GETFD) & FD_CLOEXEC, 0);
    // One above every descriptor the launch opens for itself, too.
    const UniqueFd inheritableHigh(::fcntl(inheritable.get(), F_DUPFD, 200));
    ASSERT_TRUE(inheritableHigh.valid());

    // An empty value and one with a space must reach the child unchanged, and in this order.
    const std::vector<std::string> environment{"A=1", "B=two words", "EMPTY=",
                                               "PATH=/usr/bin:/bin", "Z=last"};
    const fs::path reportPath = temp_.path() / "report";
    const pid_t pid = spawnMarker({reportPath.string()}, environment);
    ASSERT_EQ(SuspendedProcessSpawner::resume(pid), 0);
    const auto text = waitForFile(reportPath);
    ASSERT_TRUE(text.has_value());
    ASSERT_EQ(reapWithinDeadline(pid).state, ReapState::reaped);

    const auto report = parseReport(*text);
    EXPECT_EQ(onlyValue(report, "pid"), std::to_string(pid));
    EXPECT_EQ(onlyValue(report, "pgid"), std::to_string(pid));
    // The child has SIGPIPE at its default and empty masks of blocked and ignored signals,
    // although this thread ignored SIGPIPE and blocked SIGUSR1 before the spawn.
    EXPECT_EQ(onlyValue(report, "sigpipe"), "default");
    EXPECT_EQ(onlyValue(report, "sigblk"), "0000000000000000");
    EXPECT_EQ(onlyValue(report, "sigign"), "0000000000000000");
    // Compared as a whole, so the order of the entries counts as well as their text.
    EXPECT_EQ(report.at("env"), environment);

    struct stat nullDevice {};
    ASSERT_EQ(::stat("/dev/null", &nullDevice), 0);
    // " device inode" as the report writes it after each descriptor number, naming /dev/null by
    // its file rather than by its path.
    const std::string nullIdentity =
        " " + std::to_string(nullDevice.st_dev) + " " + std::to_string(nullDevice.st_ino);
    // Exactly descriptors 0, 1 and 2, each the null device: neither inheritable descriptor opened
    // above reached the child.
    EXPECT_EQ(report.at("fd"),
              (std::vector<std::string>{"0" + nullIdentity, "1" + nullIdentity, "2" + nullIdentity}));
}

TEST_F(SuspendedProcessSpawnerTest, FailedExecIsReportedWithTheSystemTextAndLeavesNoChild) {
    struct Case {
        std::string name;
        std::function<fs::path(const fs::path& directory)> make;
        int error;
        std::string text;
    };
    const auto writeFile = [](const fs::path& path, const std::string& content, mode_t mode) {
        std::ofstream(path, std::ios::binary) << content;
        fs::permissions(path, static_cast<fs::perms>(mode));
        return path;
    };
    // Each case makes a path the exec refuses, and the errno the child's exec hit comes back
    // through the status pipe. A directory gives EACCES, and a script whose #! interpreter is
    // missing gives ENOENT although the script itself exists.
    const std::vector<Case> cases{
        {"missing file", [](const fs::path& d) { return d / "absent"; }, ENOENT,
         "No such file or directory"},
        {"missing parent", [](const fs::path& d) { return d / "absent" / "program"; }, ENOENT,
         "No such file or directory"},
        {"no execute permission",
         [&](const fs::path& d) { return writeFile(d / "script", "#!/bin/sh\nexit 0\n", 0644); },
         EACCES, "Permission denied"},
        {"directory", [](const fs::path& d) { return d; }, EACCES, "Permission denied"},
        {"unknown format",
         [&](const fs::path& d) { return writeFile(d / "junk", "not a program\n", 0755); },
         ENOEXEC, "Exec format error"},
        {"missing interpreter",
         [&](const fs::path& d) { return writeFile(d / "orphan", "#!/absent/sh\n", 0755); }, ENOENT,
         "No such file or directory"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const fs::path executable = testCase.make(temp_.path());
        try {
            (void)SuspendedProcessSpawner::spawnSuspended(executable, {executable.string()}, {});
            ADD_FAILURE() << "launch succeeded";
        } catch (const SpawnError& error) {
            // The message is the system's text for the errno alone, e.g. ENOEXEC gives "Exec
            // format error", with nothing added around it.
            EXPECT_EQ(error.kind(), SpawnFailureKind::exec);
            EXPECT_EQ(error.errorNumber(), testCase.error);
            EXPECT_STREQ(error.what(), testCase.text.c_str());
        }
        // A failed exec leaves no child: the spawner has reaped the one it forked before throwing.
        EXPECT_THAT(childrenOfThisProcess(), ::testing::IsEmpty());
    }
}

TEST_F(SuspendedProcessSpawnerTest, RejectsArgumentsExecveWouldTruncateOrMisread) {
    const std::string marker = kMarker.string();
    struct Case {
        std::string name;
        fs::path path;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
    };
    // The explicit lengths keep the embedded NUL, e.g. std::string("a\0b", 3) is three characters
    // where execve would see only "a".
    const std::vector<Case> cases{
        {"empty path", "", {marker}, {}},
        {"NUL in path", marker + std::string("\0x", 2), {marker}, {}},
        {"no arguments", kMarker, {}, {}},
        {"NUL in an argument", kMarker, {marker, std::string("a\0b", 3)}, {}},
        {"NUL in the environment", kMarker, {marker}, {std::string("A=1\0B=2", 7)}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        try {
            (void)SuspendedProcessSpawner::spawnSuspended(testCase.path, testCase.arguments, testCase.environment);
            ADD_FAILURE() << "launch succeeded";
        } catch (const SpawnError& error) {
            EXPECT_EQ(error.kind(), SpawnFailureKind::invalidArgument);
            EXPECT_EQ(error.errorNumber(), EINVAL);
        }
        // These are refused before any fork, so no child can be left either.
        EXPECT_THAT(childrenOfThisProcess(), ::testing::IsEmpty());
    }
}

TEST_F(SuspendedProcessSpawnerTest, MissingNullDeviceIsReportedAsSuch) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    const std::vector<std::string> arguments{kMarker.string(), (temp_.path() / "report").string()};

    // The launch runs in a forked probe with a mount namespace of its own, in which /dev
    // is an empty file system; this process's view is untouched.
    if (!morvanta::testing::rootMaySetUp("a private mount namespace")) {
        // Where rootMaySetUp says no, the test ends here with no assertion.
        return;
    }
    const pid_t probe = ::fork();
    ASSERT_GE(probe, 0);
    // In the probe: a mount namespace of its own, its mounts made private so nothing propagates
    // back, and an empty tmpfs over /dev, so opening /dev/null fails with ENOENT. Any failure on
    // that road leaves "no namespace" as the result.
    if (probe == 0) {
        std::string result = "no namespace";
        if (::unshare(CLONE_NEWNS) == 0 &&
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            ::mount("tmpfs", "/dev", "tmpfs", 0, nullptr) == 0) {
            try {
                const pid_t pid = SuspendedProcessSpawner::spawnSuspended(kMarker, arguments, {});
                (void)spawner_.killAndReap(pid);
                // Launched after all: the held child was killed and reaped just above, so the
                // probe leaves none behind.
                result = "launched";
            } catch (const SpawnError& error) {
                result = std::to_string(static_cast<int>(error.kind())) + "|" +
                         std::to_string(error.errorNumber()) + "|" + error.what();
            }
        }
        // The result goes through the pipe; a short write exits with 1, which the wait-status
        // check below catches.
        const ssize_t written = ::write(writeEnd.get(), result.data(), result.size());
        ::_exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
    }
    // The parent's copy of the write end is closed, so the read loop sees end of file once the
    // probe exits.
    writeEnd.reset();
    std::string result;
    char buffer[512];
    ssize_t count = 0;
    while ((count = ::read(readEnd.get(), buffer, sizeof buffer)) > 0) {
        result.append(buffer, static_cast<size_t>(count));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(probe, &status, 0), probe);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (result == "no namespace") {
        GTEST_SKIP() << "this machine gives no private mount namespace";
    }
    // The probe's "kind|errno|message" string: the nullDevice kind, ENOENT from the open, and the
    // spawner's message.
    EXPECT_EQ(result, std::to_string(static_cast<int>(SpawnFailureKind::nullDevice)) + "|" +
                          std::to_string(ENOENT) + "|could not open /dev/null");
}

TEST_F(SuspendedProcessSpawnerTest, KillingAHeldChildReapsIt) {
    struct Case {
        std::string name;
        std::function<bool(const SuspendedProcessSpawner&, pid_t)> kill;
    };
    // The group id is the pid itself, as a spawned child leads its own process group.
    const std::vector<Case> cases{
        {"whole group", [](const auto& spawner, pid_t pid) { return spawner.killGroupAndReap(pid, pid); }},
        {"root alone", [](const auto& spawner, pid_t pid) { return spawner.killAndReap(pid); }},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const fs::path reportPath = temp_.path() / "report";
        // Killed while still held, without a resume.
        const pid_t pid = spawnMarker({reportPath.string(), "--wait"});
        EXPECT_TRUE(testCase.kill(spawner_, pid));
        // No longer our child, no /proc entry (reaped, not a zombie), and no report: it died
        // without running.
        EXPECT_THAT(childrenOfThisProcess(), ::testing::Not(::testing::Contains(pid)));
        EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
        EXPECT_FALSE(fs::exists(reportPath));
    }
}

TEST_F(SuspendedProcessSpawnerTest, GroupKillReachesEveryMember) {
    // When the root dies, its group member is reparented to this process as subreaper, so it can
    // be reaped here by its pid.
    const SubreaperScope subreaper;
    const fs::path reportPath = temp_.path() / "report";
    const pid_t pid = spawnMarker({reportPath.string(), "--wait-with-member"});
    ASSERT_EQ(SuspendedProcessSpawner::resume(pid), 0);
    const auto text = waitForFile(reportPath);
    ASSERT_TRUE(text.has_value());
    // The member's pid comes from the resumed marker's report.
    const pid_t member = std::stoi(onlyValue(parseReport(*text), "member"));
    ASSERT_EQ(statFields(member).at(2), std::to_string(pid));  // pgrp

    EXPECT_TRUE(spawner_.killGroupAndReap(pid, pid));
    const ReapOutcome memberOutcome = reapWithinDeadline(member);
    ASSERT_EQ(memberOutcome.state, ReapState::reaped);
    // Ended by the SIGKILL sent to the group, though the root was the only process this test
    // started directly.
    EXPECT_TRUE(WIFSIGNALED(memberOutcome.waitStatus));
    EXPECT_EQ(WTERMSIG(memberOutcome.waitStatus), SIGKILL);
}

TEST_F(SuspendedProcessSpawnerTest, HeldChildDiesWithItsSupervisor) {
    const fs::path holderProgram = fs::path(MORVANTA_TEST_HELPER_DIR) / "morvanta-test-holder";
    struct Case {
        const char* name;
        bool supervisorKilled;
    };
    const std::vector<Case> cases{
        {"supervisor killed while it holds the child", true},
        {"supervisor resumes the child", false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const fs::path reportPath = temp_.path() / (testCase.supervisorKilled ? "killed" : "resumed");
        // The supervising helper blocks while it holds the child, as a supervisor does in
        // its check; its orphans come back to this process (a subreaper) to be reaped.
        morvanta::testing::TestProcess holder(holderProgram, {kMarker.string(), reportPath.string()},
                                              {.adoptDescendants = true});
        const auto children = holder.waitUntilReady();
        ASSERT_EQ(children.size(), 1u);
        const pid_t held = children[0];
        EXPECT_THAT(processState(held), ::testing::AnyOf('t', 'T'));

        if (testCase.supervisorKilled) {
            // SIGKILL gives the holder no chance to resume or kill its child; only the kernel's
            // PTRACE_O_EXITKILL can end it now.
            ASSERT_EQ(::kill(holder.pid(), SIGKILL), 0);
            const int holderStatus = holder.reap();
            EXPECT_TRUE(WIFSIGNALED(holderStatus) && WTERMSIG(holderStatus) == SIGKILL);
            // The held child died with its tracer, before any code of its own ran.
            const int heldStatus = holder.reapDescendant(held);
            EXPECT_TRUE(WIFSIGNALED(heldStatus) && WTERMSIG(heldStatus) == SIGKILL) << heldStatus;
            EXPECT_FALSE(fs::exists(reportPath));
        } else {
            // The same child, let go: it runs and reports, so the case above is no accident.
            holder.writeLine("resume");
            EXPECT_EQ(holder.readLine(), "status 0");
            EXPECT_TRUE(fs::exists(reportPath));
            const int holderStatus = holder.reap();
            EXPECT_TRUE(WIFEXITED(holderStatus) && WEXITSTATUS(holderStatus) == 0);
        }
    }
}

// Before it is held, the child must not outlive the process that started it either: let go
// before its exec, it would run the program unheld, and once held but not tied to its tracer,
// the kernel would let it go on. The parent here dies right after the fork, or at the
// child's first stop; either way the child ends before its exec and the program never runs.
TEST_F(SuspendedProcessSpawnerTest, AChildNotYetHeldDiesWithItsParent) {
    struct Case {
        const char* name;
        bool atFirstStop;
    };
    const std::vector<Case> cases{
        {"parent killed right after the fork", false},
        {"parent killed at the child's first stop", true},
    };
    const SubreaperScope adopter;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const fs::path reportPath = temp_.path() / (testCase.atFirstStop ? "at-stop" : "after-fork");
        int pidPipe[2];
        ASSERT_EQ(::pipe2(pidPipe, O_CLOEXEC), 0);
        const UniqueFd pidRead(pidPipe[0]);
        UniqueFd pidWrite(pidPipe[1]);
        // The lambda runs in a forked child expected to end by SIGKILL, which it raises itself; it
        // plays a parent that dies in the middle of a launch.
        const auto outcome = morvanta::testing::runInChildUntilSignal(SIGKILL, [&] {
            ForkExecSetup setup;
            setup.traced = true;
            // forkExec alone, the first step of spawnSuspended, with no tie to the tracer ever
            // set.
            const ForkedChild child = forkExec(kMarker, {kMarker.string(), reportPath.string()},
                                               {"PATH=/usr/bin:/bin"}, setup);
            // In this case the parent first waits for the child's first stop, then dies without
            // setting PTRACE_O_EXITKILL.
            if (testCase.atFirstStop) {
                int status = 0;
                ASSERT_EQ(::waitpid(child.pid, &status, __WALL), child.pid);
                ASSERT_TRUE(WIFSTOPPED(status)) << status;
            }
            // The child's pid is sent before the parent kills itself, so this process can reap the
            // orphan by its pid.
            ASSERT_EQ(::write(pidWrite.get(), &child.pid, sizeof child.pid),
                      static_cast<ssize_t>(sizeof child.pid));
            ::raise(SIGKILL);
        });
        pidWrite.reset();
        ASSERT_TRUE(WIFSIGNALED(outcome.waitStatus) && WTERMSIG(outcome.waitStatus) == SIGKILL);
        pid_t child = -1;
        ASSERT_EQ(::read(pidRead.get(), &child, sizeof child), static_cast<ssize_t>(sizeof child));
        // The orphan is reparented to this process, the subreaper set by `adopter`, and reaped
        // here by its pid.
        const auto status = morvanta::testing::reapAdoptedWithin(child, morvanta::testing::kEventWaitLimit);
        ASSERT_TRUE(status.has_value()) << "the child outlived its parent";
        // Killed, or it gave up on finding its parent gone before it could ask for its signal.
        EXPECT_TRUE((WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) ||
                    (WIFEXITED(*status) && WEXITSTATUS(*status) == 127))
            << *status;
        EXPECT_FALSE(fs::exists(reportPath)) << "the program ran";
    }
}

// The program launches from a thread of its own, which ends once the launch is over. What
// held the child until its resume (the parent-death signal it had until its tracer tied it)
// must not stay with the program it runs, or the kernel kills it as that thread ends.
TEST_F(SuspendedProcessSpawnerTest, AResumedChildOutlivesTheThreadThatSpawnedIt) {
    const fs::path reportPath = temp_.path() / "report";
    pid_t pid = -1;
    // Spawn and resume on one thread, as resume requires, which then ends.
    morvanta::testing::runOnAThreadThatEnds([&] {
        pid = spawnMarker({reportPath.string(), "--wait"});
        EXPECT_EQ(SuspendedProcessSpawner::resume(pid), 0);
    });
    ASSERT_GT(pid, 0);

    // Whatever the thread's end sent has been sent by now, and a SIGKILL sent then would win
    // over this SIGTERM: ending by the SIGTERM, the child was alive until now.
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    const ReapOutcome outcome = reapWithinDeadline(pid);
    ASSERT_EQ(outcome.state, ReapState::reaped);
    EXPECT_TRUE(WIFSIGNALED(outcome.waitStatus) && WTERMSIG(outcome.waitStatus) == SIGTERM)
        << "the child ended with its launching thread (wait status " << outcome.waitStatus << ")";
}

TEST_F(SuspendedProcessSpawnerTest, OnlyTheSpawningThreadCanResume) {
    const fs::path reportPath = temp_.path() / "report";
    const pid_t pid = spawnMarker({reportPath.string()});

    int fromOtherThread = 0;
    // A ptrace request from a thread that is not the tracer fails with ESRCH, as it does for a
    // process the caller does not trace.
    std::thread([&] { fromOtherThread = SuspendedProcessSpawner::resume(pid); }).join();
    EXPECT_EQ(fromOtherThread, ESRCH);
    // The failed resume did nothing: the child stays held.
    EXPECT_THAT(processState(pid), ::testing::AnyOf('t', 'T'));

    ASSERT_EQ(SuspendedProcessSpawner::resume(pid), 0);
    ASSERT_TRUE(waitForFile(reportPath).has_value());
    EXPECT_EQ(reapWithinDeadline(pid).state, ReapState::reaped);
}

TEST_F(SuspendedProcessSpawnerTest, ExitPeekLeavesTheExitForTheReap) {
    const fs::path reportPath = temp_.path() / "report";
    const pid_t pid = spawnMarker({reportPath.string()});
    ASSERT_EQ(SuspendedProcessSpawner::resume(pid), 0);

    const auto deadline = std::chrono::steady_clock::now() + morvanta::testing::kEventWaitLimit;
    ExitPeek peek = SuspendedProcessSpawner::peekExit(pid);
    // Polls until the marker exits or kEventWaitLimit passes.
    while (peek.state == ExitPeekState::running && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
        peek = SuspendedProcessSpawner::peekExit(pid);
    }
    ASSERT_EQ(peek.state, ExitPeekState::exited);
    // 'Z', a zombie: the peek saw the exit without reaping it, and a second peek sees it again.
    EXPECT_EQ(processState(pid), 'Z');
    EXPECT_EQ(SuspendedProcessSpawner::peekExit(pid).state, ExitPeekState::exited);

    // The status is still there for the reap: exit 0.
    const ReapOutcome outcome = SuspendedProcessSpawner::tryReap(pid);
    ASSERT_EQ(outcome.state, ReapState::reaped);
    EXPECT_TRUE(WIFEXITED(outcome.waitStatus));
    EXPECT_EQ(WEXITSTATUS(outcome.waitStatus), 0);

    // Reaped now, the pid is no child of this process, so both calls fail with ECHILD.
    EXPECT_EQ(SuspendedProcessSpawner::peekExit(pid), (ExitPeek{ExitPeekState::failed, ECHILD}));
    EXPECT_EQ(SuspendedProcessSpawner::tryReap(pid), (ReapOutcome{ReapState::failed, 0, ECHILD}));
}

TEST_F(SuspendedProcessSpawnerTest, RefusesIdsThatAddressMoreThanOneProcess) {
    // Signal 0 only checks permission, so a regression here cannot hurt anything.
    for (const pid_t id : {0, -1, -2}) {
        // As a pid, 0 would address this process's group and -1 every process we may signal; -2 is
        // a group in kill's terms, not a pid.
        SCOPED_TRACE(id);
        EXPECT_EQ(SuspendedProcessSpawner::signalProcess(id, 0), EINVAL);
        EXPECT_EQ(SuspendedProcessSpawner::peekExit(id), (ExitPeek{ExitPeekState::failed, EINVAL}));
        EXPECT_EQ(SuspendedProcessSpawner::tryReap(id), (ReapOutcome{ReapState::failed, 0, EINVAL}));
        EXPECT_EQ(SuspendedProcessSpawner::resume(id), EINVAL);
    }
    // Group 1 would become kill(-1), every process; 0 would become kill(0), our own group; and -1
    // would be negated into pid 1, a single process.
    for (const pid_t group : {1, 0, -1}) {
        SCOPED_TRACE(group);
        EXPECT_EQ(SuspendedProcessSpawner::signalGroup(group, 0), EINVAL);
    }
    // Our own group and pid pass with signal 0, so the refusals above come from the ids alone.
    EXPECT_EQ(SuspendedProcessSpawner::signalGroup(::getpgrp(), 0), 0);
    EXPECT_EQ(SuspendedProcessSpawner::signalProcess(::getpid(), 0), 0);
}

}  // namespace
}  // namespace morvanta::platform
