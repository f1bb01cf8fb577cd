/*
 * Tests ChildProcess, its pipe ends and runToCompletion against real child processes: /bin/sh
 * scripts, /bin/cat, and two helper programs from the test helper directory, one of which writes a
 * report of how it was started. Each test builds ChildProcessOptions, starts the child, and drives
 * it through waits, pipe reads and writes, or termination, then checks wait statuses with the W*
 * macros. The fixture records the open descriptor count before each test. Afterwards it requires
 * that count unchanged and no child of this process left, so every test must reap, or let
 * ChildProcess reap, whatever it started, orphaned group members included. Deadlines are mostly
 * kEventWaitLimit from now; short ones of 50 to 300 ms appear only where a timeout is the expected
 * outcome.
 */
#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "testing/ChildProcess.h"
#include "testing/FileInspection.h"
#include "testing/HeldClock.h"
#include "testing/ProcessInspection.h"
#include "testing/TempDirectory.h"

namespace morvanta::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ::testing::IsEmpty;
using morvanta::testing::childrenOfThisProcess;
using morvanta::testing::kEventWaitLimit;

// The build must define MORVANTA_TEST_HELPER_DIR; both helper programs below are looked up there.
const fs::path kHelperDirectory = MORVANTA_TEST_HELPER_DIR;
// Run with one path argument, it writes a report there that parseReport splits into lists of
// values under keys such as pid, pgid, sid, env, sigpipe, sigblk, sigign and fd.
const fs::path kMarker = kHelperDirectory / "morvanta-test-marker";
const fs::path kTestApp = kHelperDirectory / "morvanta-test-app";
// Scripts need a PATH to find sleep, head, yes and printf, since none of our own environment
// reaches the child.
const std::vector<std::string> kPath{"PATH=/usr/bin:/bin"};

// A deadline on the real steady clock; tests that inject a clock build their deadlines from
// options.now() instead.
SteadyClock::time_point in(std::chrono::milliseconds duration) {
    return SteadyClock::now() + duration;
}

// /bin/sh running `script`, with nothing but a PATH.
ChildProcessOptions shell(const std::string& script) {
    ChildProcessOptions options;
    options.executable = "/bin/sh";
    options.arguments = {"-c", script};
    options.environment = kPath;
    return options;
}

// Device and inode as "dev ino", the form the report gives after each descriptor number, so a
// child's descriptor can be matched with a path or one of ours; both ends of one pipe give the
// same identity.
std::string identityOf(const struct stat& status) {
    return std::to_string(status.st_dev) + " " + std::to_string(status.st_ino);
}

std::string identityOf(const fs::path& path) {
    struct stat status {};
    // EXPECT, not ASSERT, since this function returns a value; on failure the zero-initialised
    // status still yields a string, and the comparison that uses it fails as well.
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return identityOf(status);
}

std::string identityOf(int fd) {
    struct stat status {};
    EXPECT_EQ(::fstat(fd, &status), 0);
    return identityOf(status);
}

// An exit status never matches, only a death by exactly `signal`.
bool killedBy(int waitStatus, int signal) {
    return WIFSIGNALED(waitStatus) && WTERMSIG(waitStatus) == signal;
}

// Every test ends with no child, zombie or descriptor of its own left.
class ChildProcessTest : public ::testing::Test {
protected:
    // temp_ is built before SetUp runs, so whatever it holds counts both here and in TearDown.
    void SetUp() override { descriptorsBefore_ = morvanta::testing::openDescriptorCount(); }
    void TearDown() override {
        // A child that ended but was not reaped is still listed (the zombie check in the
        // run-to-completion test depends on that), so every test must reap as well as end its
        // children.
        EXPECT_THAT(childrenOfThisProcess(), IsEmpty());
        EXPECT_EQ(morvanta::testing::openDescriptorCount(), descriptorsBefore_);
    }

    // Waits (bounded) until `pid` is no child of ours any more, reaped by someone else.
    static bool goneFromOurChildren(pid_t pid) {
        // Polls every 2 ms; false means the pid was still listed, running or as a zombie, when
        // kEventWaitLimit ran out.
        const auto deadline = in(kEventWaitLimit);
        while (SteadyClock::now() < deadline) {
            const auto children = childrenOfThisProcess();
            if (std::find(children.begin(), children.end(), pid) == children.end()) {
                return true;
            }
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    morvanta::testing::TempDirectory temp_;
    int descriptorsBefore_ = 0;
};

// A child gets the same clean start whether or not it dies with its parent.
TEST_F(ChildProcessTest, ChildStartsWithOnlyWhatItIsGiven) {
    // Each pass writes its own report file, so the first pass's report cannot satisfy the second.
    for (const bool dieWithParent : {false, true}) {
        SCOPED_TRACE(dieWithParent ? "dying with its parent" : "left to itself");
        // What must not reach the child: an ignored and a blocked signal, a descriptor that
        // is not close-on-exec, and our own environment.
        const morvanta::testing::SignalDispositionScope ignorePipes(SIGPIPE, SIG_IGN);
        // SIGUSR1 is blocked for this thread only; previousMask brings the old mask back once the
        // child has started.
        sigset_t blocked;
        sigset_t previousMask;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);
        // dup gives a descriptor without close-on-exec, which the child would hold unless
        // everything beyond 2 is closed for it.
        const UniqueFd inherited(::dup(STDIN_FILENO));
        ::setenv("MORVANTA_CHILD_PROCESS_TEST", "leak", 1);

        const fs::path report = temp_.path() / (dieWithParent ? "forked" : "spawned");
        ChildProcessOptions options;
        options.executable = kMarker;
        options.arguments = {report.string()};
        // A value containing '=' and an unsorted order: the child must see the entries byte for
        // byte and in this order.
        options.environment = {"ZED=1", "A_VAR=a=b", "PATH=/usr/bin:/bin"};
        options.output = StandardStream::pipe();
        options.dieWithParent = dieWithParent;
        // Close-on-exec is set, yet the file must still arrive as the child's fd 2, since a
        // descriptor stream is copied in whatever its flag.
        const UniqueFd file(::open((temp_.path() / "error").c_str(),
                                   O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(file);
        options.error = StandardStream::descriptor(file.get());
        // The environment and mask are put back only after this line, so the child started while
        // the leak, the block and the ignore were all in effect.
        ChildProcess child(std::move(options));
        PipeReader output = child.takeOutput();

        ::unsetenv("MORVANTA_CHILD_PROCESS_TEST");
        ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);

        // waitUntil also reaps the child, so TearDown finds no child left.
        const auto status = child.waitUntil(in(kEventWaitLimit));
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
        const auto text = morvanta::testing::readFileIfPresent(report);
        ASSERT_TRUE(text);
        const auto values = morvanta::testing::parseReport(*text);
        EXPECT_EQ(values.at("pid"), std::vector<std::string>{std::to_string(child.pid())});
        EXPECT_EQ(values.at("pgid"), std::vector<std::string>{std::to_string(child.processGroup())});
        EXPECT_EQ(values.at("env"),
                  (std::vector<std::string>{"ZED=1", "A_VAR=a=b", "PATH=/usr/bin:/bin"}));
        EXPECT_EQ(values.at("sigpipe"), std::vector<std::string>{"default"});
        // No blocked signal, although SIGUSR1 was blocked here when the child started.
        EXPECT_EQ(values.at("sigblk"), std::vector<std::string>{"0000000000000000"});
        // Nothing ignored, the C library's reserved signals (32 and 33) included: an ignore
        // would pass on to every program the child starts.
        EXPECT_EQ(values.at("sigign"), std::vector<std::string>{"0000000000000000"});
        // 0: /dev/null, 1: the pipe we read, 2: the file we gave; nothing else.
        EXPECT_EQ(values.at("fd"), (std::vector<std::string>{"0 " + identityOf("/dev/null"),
                                                            "1 " + identityOf(output.descriptor()),
                                                            "2 " + identityOf(file.get())}));
    }
}

TEST_F(ChildProcessTest, ASessionLeaderKeepsOurStandardStreams) {
    for (const bool dieWithParent : {false, true}) {
        SCOPED_TRACE(dieWithParent ? "dying with its parent" : "left to itself");
        const fs::path report = temp_.path() / (dieWithParent ? "forked" : "spawned");
        ChildProcessOptions options;
        options.executable = kMarker;
        options.arguments = {report.string()};
        options.environment = kPath;
        options.input = StandardStream::inherited();
        options.output = StandardStream::inherited();
        options.error = StandardStream::inherited();
        options.newSession = true;
        options.dieWithParent = dieWithParent;
        ChildProcess child(std::move(options));

        const auto status = child.waitUntil(in(kEventWaitLimit));
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
        const auto text = morvanta::testing::readFileIfPresent(report);
        ASSERT_TRUE(text);
        auto values = morvanta::testing::parseReport(*text);
        const std::string pid = std::to_string(child.pid());
        // Leading a new session also makes the child leader of its own group, so sid and pgid both
        // equal its pid.
        EXPECT_EQ(values["sid"], std::vector<std::string>{pid});
        EXPECT_EQ(values["pgid"], std::vector<std::string>{pid});
        // Our own session stays ours: only the child moved into the new one.
        EXPECT_NE(::getsid(0), child.pid());
        // 0-2 lead where ours do (closed where ours are); nothing beyond them.
        std::vector<std::string> ours;
        // F_GETFD fails on a closed descriptor, which is skipped, because an inherited stream
        // stays closed in the child wherever ours is; the expectation then holds under any test
        // runner.
        for (int fd = 0; fd < 3; ++fd) {
            if (::fcntl(fd, F_GETFD) != -1) {
                ours.push_back(std::to_string(fd) + " " + identityOf(fd));
            }
        }
        EXPECT_EQ(values["fd"], ours);
    }
}

// What dieWithParent is for: the child goes with its parent, even one killed outright.
TEST_F(ChildProcessTest, AChildThatDiesWithItsParentGoesWhenTheParentIsKilled) {
    // The grandchild is orphaned when the forked parent dies and comes to us, so it can be reaped
    // here.
    const morvanta::testing::SubreaperScope adopter;  // the orphaned child comes to us
    int ends[2] = {-1, -1};
    // Close-on-exec keeps these ends out of the shell, so the only writers are the forked parent
    // and us.
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    // A parent of our own, which starts the child, names it and waits to be killed.
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    // In the forked parent ChildProcess is made on its only thread, the case dieWithParent asks
    // for; the parent never leaves the pause loop, so its destructor never runs and only the
    // parent's death can end the child.
    if (parent == 0) {
        ChildProcessOptions options = shell("exec sleep 30");
        options.dieWithParent = true;
        const ChildProcess child(std::move(options));
        const pid_t pid = child.pid();
        (void)!::write(writeEnd.get(), &pid, sizeof pid);
        for (;;) {
            ::pause();
        }
    }
    // Drops our write end: should the forked parent die before writing, the read below returns 0
    // instead of blocking for ever.
    writeEnd.reset();
    pid_t child = -1;
    const bool named = ::read(readEnd.get(), &child, sizeof child) == sizeof child;
    // Killed and reaped before `named` is checked, so a failed read still leaves no forked parent
    // behind.
    ASSERT_EQ(::kill(parent, SIGKILL), 0);
    ASSERT_EQ(::waitpid(parent, nullptr, 0), parent);
    ASSERT_TRUE(named);
    const auto status = morvanta::testing::reapAdoptedWithin(child, kEventWaitLimit);
    // On failure the survivor is killed and reaped first, so TearDown does not report a leftover
    // child on top of this failure.
    if (!status) {
        ::kill(child, SIGKILL);
        (void)morvanta::testing::reapAdoptedWithin(child, kEventWaitLimit);
        FAIL() << "the child outlived its parent";
    }
    // Death by SIGKILL is what dieWithParent delivers when the starting thread ends.
    EXPECT_TRUE(killedBy(*status, SIGKILL)) << *status;
}

// The program starts its children (a launch's sidecar among them) on background threads that
// end with the job. The kernel ties the parent's death to the starting thread, not the
// process: a child left to itself outlives that thread, and one that dies with its parent
// goes with it.
TEST_F(ChildProcessTest, OnlyAChildThatDiesWithItsParentEndsWithTheThreadThatStartedIt) {
    for (const bool dieWithParent : {false, true}) {
        SCOPED_TRACE(dieWithParent ? "dying with its parent" : "left to itself");
        // The optional lets the ChildProcess live on here after the thread that built it has
        // ended.
        std::optional<ChildProcess> child;
        morvanta::testing::runOnAThreadThatEnds([&] {
            ChildProcessOptions options;
            options.executable = kTestApp;
            options.arguments = {"wait"};
            options.environment = kPath;
            options.dieWithParent = dieWithParent;
            child.emplace(std::move(options));
        });
        ASSERT_TRUE(child);
        // A SIGKILL sent as the thread ended has been sent by now, and wins over this one.
        ASSERT_EQ(::kill(child->pid(), SIGTERM), 0);
        const auto status = child->waitUntil(in(kEventWaitLimit));
        ASSERT_TRUE(status);
        // With dieWithParent the earlier SIGKILL ended the child; without it only our SIGTERM did.
        EXPECT_TRUE(killedBy(*status, dieWithParent ? SIGKILL : SIGTERM)) << *status;
    }
}

TEST_F(ChildProcessTest, RunToCompletionDrainsWithinItsLimitsAndDeadline) {
    // Over a pipe's capacity, so a child writing up to the limit blocks unless its output is
    // drained while it runs.
    constexpr std::size_t kLimit = 100000;  // more than a pipe holds
    struct Case {
        const char* name;
        std::string script;
        std::chrono::milliseconds deadline;
        std::size_t outputBytes;
        std::size_t errorBytes;
        bool timedOut;
        bool overflowed;
        int exitCode;  // -1: killed by SIGKILL
        // The deadline passes only once the shell itself has ended, which on a busy
        // machine may take longer than any deadline.
        bool deadlineAfterTheShellEnded = false;
    };
    // For example "one byte past" writes 100001 bytes: 100000 are kept, the next one sets
    // overflowed, and the shell, still sleeping, is killed (-1); "exactly the limit" keeps 100000
    // bytes with no overflow and exits 0.
    const std::vector<Case> cases{
        {"exit status", "printf out; printf err >&2; exit 3", kEventWaitLimit, 3, 3, false, false, 3},
        {"exactly the limit", "head -c 100000 /dev/zero", kEventWaitLimit, kLimit, 0, false, false, 0},
        {"one byte past", "head -c 100001 /dev/zero; sleep 30", kEventWaitLimit, kLimit, 0, false, true, -1},
        {"endless output", "yes", kEventWaitLimit, kLimit, 0, false, true, -1},
        {"endless error", "yes >&2", kEventWaitLimit, 0, kLimit, false, true, -1},
        {"never ends", "sleep 30", 300ms, 0, 0, true, false, -1},
        {"output kept open by a member", "sleep 30 & exit 0", 300ms, 0, 0, true, false, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcessOptions options = shell(c.script);
        options.output = StandardStream::pipe();
        options.error = StandardStream::pipe();
        // The last case's shell exits 0 at once, but its background sleep keeps the output pipe
        // open, so only the deadline ends the run while the wait status is still the shell's exit
        // 0.
        if (c.deadlineAfterTheShellEnded) {
            // The shell is our only child that can end: its member sleeps on.
            options.now = morvanta::testing::clockHeldUntil([] {
                const auto children = childrenOfThisProcess();
                return std::any_of(children.begin(), children.end(),
                                   [](pid_t pid) { return morvanta::testing::processState(pid) == 'Z'; });
            });
        }
        // Made per case, so members orphaned when the shell ends come back to us and are reaped
        // below.
        const morvanta::testing::SubreaperScope adoptMembers;
        // Built from options.now() so the deadline is measured on the same clock that
        // runToCompletion checks.
        const SteadyClock::time_point deadline = options.now() + c.deadline;
        const auto result = runToCompletion(options, ChildRunLimits{deadline, kLimit, kLimit});
        EXPECT_EQ(result.output.size(), c.outputBytes);
        EXPECT_EQ(result.error.size(), c.errorBytes);
        EXPECT_EQ(result.timedOut, c.timedOut);
        EXPECT_EQ(result.overflowed, c.overflowed);
        if (c.exitCode < 0) {
            EXPECT_TRUE(killedBy(result.waitStatus, SIGKILL)) << result.waitStatus;
        } else {
            EXPECT_TRUE(WIFEXITED(result.waitStatus));
            EXPECT_EQ(WEXITSTATUS(result.waitStatus), c.exitCode);
        }
        // exitedWith(0) also needs neither flag: the last case exits 0 but timed out, so it is
        // false.
        EXPECT_EQ(result.exitedWith(0), c.exitCode == 0 && !c.timedOut && !c.overflowed);
        // Members of the group (the shell's own children) ended with it and come back to
        // us to be reaped.
        for (const pid_t member : childrenOfThisProcess()) {
            // Each member, such as the last case's background sleep, ended with the group and
            // waits here as a zombie to be reaped.
            EXPECT_EQ(::waitpid(member, nullptr, 0), member);
        }
    }
}

TEST_F(ChildProcessTest, ChildThatCannotStartIsReportedAndLeavesNothing) {
    struct Case {
        const char* name;
        ChildProcessOptions options;
        int error;  // 0: std::invalid_argument
    };
    ChildProcessOptions missing;
    missing.executable = temp_.path() / "missing";
    ChildProcessOptions notExecutable;
    notExecutable.executable = temp_.path();
    // The explicit length keeps the embedded NUL, which a plain C string would end at, leaving a
    // valid "exit".
    ChildProcessOptions nulInArgument = shell(std::string("exit\0 3", 7));
    ChildProcessOptions nulInEnvironment = shell("exit 0");
    nulInEnvironment.environment.push_back(std::string("A=1\0B=2", 7));
    ChildProcessOptions badDescriptor = shell("exit 0");
    badDescriptor.output = StandardStream::descriptor(-1);
    // The same exec failures with dieWithParent set, one with a pipe as well, whose ends must not
    // stay open when the start fails.
    ChildProcessOptions forkedMissing = missing;
    forkedMissing.dieWithParent = true;
    forkedMissing.output = StandardStream::pipe();
    ChildProcessOptions forkedDirectory = notExecutable;
    forkedDirectory.dieWithParent = true;
    const std::vector<Case> cases{
        {"missing program", missing, ENOENT},
        {"a directory", notExecutable, EACCES},
        {"missing program, forked", forkedMissing, ENOENT},
        {"a directory, forked", forkedDirectory, EACCES},
        {"NUL in an argument", nulInArgument, 0},
        {"NUL in the environment", nulInEnvironment, 0},
        {"negative descriptor", badDescriptor, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An exception of any other type escapes the case and fails the test.
        try {
            ChildProcess child(c.options);
            ADD_FAILURE() << "started " << child.pid();
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code().value(), c.error) << error.what();
        } catch (const std::invalid_argument&) {
            EXPECT_EQ(c.error, 0);
        }
    }
    ChildProcessOptions inputPipe = shell("exit 0");
    inputPipe.input = StandardStream::pipe();
    // Only the deadline is given; the byte limits keep their 64 KiB defaults.
    EXPECT_THROW((void)runToCompletion(inputPipe, ChildRunLimits{in(10s)}), std::invalid_argument);
}

TEST_F(ChildProcessTest, LongLivedChildTalksOverItsPipes) {
    ChildProcessOptions options;
    options.executable = "/bin/cat";
    options.input = StandardStream::pipe();
    options.output = StandardStream::pipe();
    ChildProcess child(std::move(options));
    PipeWriter input = child.takeInput();
    PipeReader output = child.takeOutput();
    EXPECT_FALSE(child.takeInput().valid());  // handed out once

    // "sec" and "ond" go in separate writes, so readLine has to join bytes from separate reads
    // into "second".
    ASSERT_EQ(input.writeAll("first\nsec", in(kEventWaitLimit)), 0);
    ASSERT_EQ(input.writeAll("ond\nlast without newline", in(kEventWaitLimit)), 0);
    std::string line;
    ASSERT_EQ(output.readLine(line, 100, in(kEventWaitLimit)), PipeReader::State::data);
    EXPECT_EQ(line, "first");
    ASSERT_EQ(output.readLine(line, 100, in(kEventWaitLimit)), PipeReader::State::data);
    EXPECT_EQ(line, "second");
    // Nothing more arrives until the input ends.
    EXPECT_EQ(output.readLine(line, 100, in(50ms)), PipeReader::State::timedOut);
    // cat keeps running while its input is open, so there is nothing to reap yet.
    EXPECT_FALSE(child.tryReap());
    input.close();
    ASSERT_EQ(output.readLine(line, 100, in(kEventWaitLimit)), PipeReader::State::data);
    EXPECT_EQ(line, "last without newline");
    // After the unterminated last line comes endOfInput, once cat has exited and closed its
    // output.
    EXPECT_EQ(output.readLine(line, 100, in(kEventWaitLimit)), PipeReader::State::endOfInput);

    const auto status = child.waitUntil(in(kEventWaitLimit));
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    // Reaped: its group id may belong to someone else now, so it is never signalled.
    EXPECT_EQ(child.signalGroup(0), ESRCH);
    EXPECT_EQ(child.waitStatus(), status);
}

TEST_F(ChildProcessTest, LinesPastTheLimitAndSilenceAreReported) {
    // The doubled backslashes reach printf as \n; with a limit of 5, "12345" fits exactly and
    // "123456" is one byte too long.
    ChildProcessOptions options = shell("printf '12345\\n123456\\n'; exec sleep 30");
    options.output = StandardStream::pipe();
    ChildProcess child(std::move(options));
    PipeReader output = child.takeOutput();
    std::string line;
    ASSERT_EQ(output.readLine(line, 5, in(kEventWaitLimit)), PipeReader::State::data);
    EXPECT_EQ(line, "12345");
    EXPECT_EQ(output.readLine(line, 5, in(kEventWaitLimit)), PipeReader::State::overflow);

    ChildProcessOptions silent = shell("exec sleep 30");
    silent.output = StandardStream::pipe();
    ChildProcess quiet(std::move(silent));
    PipeReader nothing = quiet.takeOutput();
    EXPECT_EQ(nothing.readLine(line, 5, in(50ms)), PipeReader::State::timedOut);
    // Both end with their owners: SIGKILL to the group, then the reap.
}

TEST_F(ChildProcessTest, WritesToAChildThatStoppedReadingFailWithoutKillingUs) {
    // With SIGPIPE ignored, a write to a pipe without a reader returns EPIPE instead of ending the
    // test process.
    const morvanta::testing::SignalDispositionScope ignorePipes(SIGPIPE, SIG_IGN);
    struct Case {
        const char* name;
        std::string script;
        int error;
    };
    const std::vector<Case> cases{
        {"reader gone", "exec 0<&-; echo closed; exec sleep 30", EPIPE},
        {"reader never reads", "echo closed; exec sleep 30", ETIMEDOUT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcessOptions options = shell(c.script);
        options.input = StandardStream::pipe();
        options.output = StandardStream::pipe();
        ChildProcess child(std::move(options));
        PipeWriter input = child.takeInput();
        PipeReader output = child.takeOutput();
        std::string line;
        ASSERT_EQ(output.readLine(line, 100, in(kEventWaitLimit)), PipeReader::State::data);
        // More than a pipe holds, so a reader that never reads runs the deadline out.
        EXPECT_EQ(input.writeAll(std::string(1 << 20, 'x'), in(200ms)), c.error);
    }
}

TEST_F(ChildProcessTest, TerminationEscalatesOnlyWhileTheGroupLives) {
    // A member orphaned when its leader is killed comes back to us to be reaped.
    const morvanta::testing::SubreaperScope adoptMembers;
    struct Case {
        const char* name;
        std::string script;
        int leaderSignal;
        int memberSignal;  // 0: no member
    };
    const std::vector<Case> cases{
        {"ends on SIGTERM", "echo ready; exec sleep 30", SIGTERM, 0},
        // An ignored signal stays ignored across exec.
        {"ignores SIGTERM", "trap '' TERM; echo ready; exec sleep 30", SIGKILL, 0},
        {"member ignores SIGTERM", "(trap '' TERM; echo ready; exec sleep 30) & exec sleep 30",
         SIGTERM, SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcessOptions options = shell(c.script);
        options.output = StandardStream::pipe();
        options.terminationGrace = 300ms;
        ChildProcess child(std::move(options));
        PipeReader output = child.takeOutput();
        std::string line;
        ASSERT_EQ(output.readLine(line, 100, in(kEventWaitLimit)), PipeReader::State::data);

        const int status = child.terminate();
        EXPECT_TRUE(killedBy(status, c.leaderSignal)) << status;
        // The second call only returns the stored status; the reaped group is never signalled
        // again.
        EXPECT_EQ(child.terminate(), status);  // once only
        // An orphaned member comes back to us: it must have been killed with the group.
        const auto members = childrenOfThisProcess();
        EXPECT_EQ(members.size(), c.memberSignal == 0 ? 0u : 1u);
        for (const pid_t member : members) {
            int memberStatus = 0;
            ASSERT_EQ(::waitpid(member, &memberStatus, 0), member);
            EXPECT_TRUE(killedBy(memberStatus, c.memberSignal)) << memberStatus;
        }
    }
}

TEST_F(ChildProcessTest, OwnerExitTerminatesOrOnlyReaps) {
    // The default terminateGroup ends the child and reaps it when the scope closes; a zombie would
    // still answer kill(pid, 0).
    pid_t terminated = 0;
    {
        ChildProcessOptions options = shell("exec sleep 30");
        ChildProcess child(std::move(options));
        terminated = child.pid();
    }
    EXPECT_EQ(::kill(terminated, 0), -1);
    EXPECT_EQ(errno, ESRCH);

    // A child that is only reaped lives on after its owner, unsignalled, until it ends by
    // itself; then nothing of it is left.
    pid_t reapedOnly = 0;
    // Declared outside the scope so that the pipe outlives the ChildProcess that handed it out.
    PipeWriter input;
    {
        ChildProcessOptions options;
        options.executable = "/bin/cat";
        options.input = StandardStream::pipe();
        options.onOwnerExit = OnOwnerExit::reapWhenEnded;
        ChildProcess child(std::move(options));
        reapedOnly = child.pid();
        input = child.takeInput();
    }
    // The write succeeds because cat lives on and still reads after its owner is gone.
    ASSERT_EQ(input.writeAll("still there\n", in(kEventWaitLimit)), 0);
    // Running or sleeping: neither signalled nor left as a zombie.
    EXPECT_THAT(morvanta::testing::processState(reapedOnly), ::testing::AnyOf('S', 'R'));
    // End of input ends cat; the waiter thread then reaps it, which goneFromOurChildren checks.
    input.close();
    EXPECT_TRUE(goneFromOurChildren(reapedOnly));
}

TEST_F(ChildProcessTest, DeadlinesFollowTheInjectedClock) {
    // A clock that has already passed every deadline: nothing waits for real time.
    auto late = [] { return SteadyClock::now() + 1h; };
    ChildProcessOptions options = shell("exec sleep 30");
    options.output = StandardStream::pipe();
    options.input = StandardStream::pipe();
    options.now = late;
    ChildProcess child(std::move(options));
    // The injected clock is already past the deadline, so waitUntil returns nothing at once.
    EXPECT_FALSE(child.waitUntil(in(10s)));
    std::string bytes;
    PipeReader output = child.takeOutput();
    // readSome takes its own clock argument; given `late`, it times out at once instead of after
    // 10 s.
    EXPECT_EQ(output.readSome(bytes, 10, in(10s), late), PipeReader::State::timedOut);
    PipeWriter input = child.takeInput();
    // 1 MiB is more than a pipe holds, so the write needs time and ends at once with ETIMEDOUT.
    EXPECT_EQ(input.writeAll(std::string(1 << 20, 'x'), in(10s), late), ETIMEDOUT);

    ChildProcessOptions run = shell("exec sleep 30");
    run.now = late;
    // The run times out at once and the shell is ended with no grace period, so at once by
    // SIGKILL.
    EXPECT_TRUE(runToCompletion(run, ChildRunLimits{in(10s)}).timedOut);
}

}  // namespace
}  // namespace morvanta::platform
