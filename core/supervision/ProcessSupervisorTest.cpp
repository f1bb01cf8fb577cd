/*
 * Exercises the process supervisor against real child processes from the helper directory: launch,
 * tracking, stop, confirmation and stale-lease recovery, then a few value types and collaborators.
 * A fixture prepares a profile under a fresh base directory and hands each supervisor three
 * services it keeps steering. A recording signaler, a scripted runtime that wraps the real one,
 * and a fake terminator let tests fake failures, pid reuse or refusals. The supervisor is made
 * lazily, so a test can change timing_ first, and run ids come from a queue shared by every
 * supervisor of a test. Results are read from the lease file, the JSONL launch journal, the
 * recorded signals and /proc. Each test ends its run so TearDown finds no child and no extra
 * descriptor.
 */
#include "core/supervision/ProcessSupervisor.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <deque>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/ProfilePreparer.h"
#include "core/foundation/SecureFileSystem.h"
#include "core/supervision/ProfileRuntimeObserver.h"
#include "core/supervision/SanitizedEnvironment.h"
#include "platform/QuitHold.h"
#include "platform/SystemErrorText.h"
#include "testing/FailingFileWriter.h"
#include "testing/foundation/PrivateFileKillPoints.h"
#include "testing/FileInspection.h"
#include "testing/ProcessInspection.h"
#include "testing/ChildProcess.h"
#include "testing/ProcessInspection.h"
#include "testing/TempDirectory.h"
#include "testing/ThrownMessage.h"
#include "testing/VirtualDisplay.h"

// Needed by EnvironmentGuard, which copies every entry of the process environment before a test
// changes it.
extern char** environ;

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::childrenOfThisProcess;
using testing::parseReport;
using testing::processState;
using testing::SignalDispositionScope;
using testing::SubreaperScope;
using testing::thrownMessage;
using testing::waitForFile;

// The helper directory comes from a compile-time macro. kApp is driven by mode arguments such as
// wait, exit, ignore-term and leave-member, and kMarker writes a report to the path it is given
// once it actually runs.
const fs::path kHelperDirectory = MORVANTA_TEST_HELPER_DIR;
const fs::path kApp = kHelperDirectory / "morvanta-test-app";
const fs::path kMarker = kHelperDirectory / "morvanta-test-marker";

// Fixed ids, so leases, journals and file names can be compared exactly; the upper-case strings
// match how ids are written inside JSON lines, while file names use lowerString.
const Uuid kProfile = *Uuid::parse("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
const Uuid kOtherProfile = *Uuid::parse("0B5C9F2E-1D3A-4E7B-8C6D-5F4A3B2C1D0E");
const Uuid kRun1 = *Uuid::parse("A1B2C3D4-E5F6-4789-8ABC-DEF012345678");
const Uuid kRun2 = *Uuid::parse("B2C3D4E5-F6A7-489B-9CDE-F01234567890");
const std::string kRun1Upper = "A1B2C3D4-E5F6-4789-8ABC-DEF012345678";
const std::string kProfileUpper = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";

// 2024-03-01 12:00:00.25 UTC: exactly representable, so every written time is known.
const auto kStartedAt = std::chrono::system_clock::time_point(1709294400s) + 250ms;

// --- Small readers ---

std::optional<std::string> readFile(const fs::path& path) {
    // Absent rather than empty when the file is missing, so a test can tell a removed lease from
    // an emptied one.
    return morvanta::testing::readFileIfPresent(path);
}

// A missing file yields no lines because value_or supplies an empty string; a final newline adds
// no empty line, so a two-line lease gives size 2.
std::vector<std::string> linesOf(const fs::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(readFile(path).value_or(""));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Every journal line must be JSON with an "event" key; parse or at throws otherwise, which fails
// the test.
std::vector<std::string> eventsOf(const fs::path& journal) {
    std::vector<std::string> events;
    for (const auto& line : linesOf(journal)) {
        events.push_back(nlohmann::json::parse(line).at("event").get<std::string>());
    }
    return events;
}

// An empty or missing journal gives a null json, on which a later .at throws instead of returning
// a value.
nlohmann::json lastEvent(const fs::path& journal) {
    const auto lines = linesOf(journal);
    return lines.empty() ? nlohmann::json() : nlohmann::json::parse(lines.back());
}

// Sorted, so comparisons with expected listings do not depend on the order the directory returns.
std::vector<std::string> directoryEntries(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Looks in /proc, so an unreaped zombie still counts as existing; tests use it to show a pid was
// reaped.
bool processExists(pid_t pid) {
    return fs::exists("/proc/" + std::to_string(pid));
}

// Mirrors the lease writer's escaping of '/' inside JSON strings; for example /a/b becomes \/a\/b
// in the expected line.
std::string escapedSlashes(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '/') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

// --- Process environment ---

// Restores this process's whole environment when it goes away.
class EnvironmentGuard {
public:
    // Copies each NAME=value string now, because the storage environ points to can change under
    // later setenv or clearenv calls.
    EnvironmentGuard() {
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            saved_.emplace_back(*entry);
        }
    }
    // Clearing first drops any variable a test added; each saved entry is then set again, split at
    // its first '=' so a value holding '=' stays whole.
    ~EnvironmentGuard() {
        ::clearenv();
        for (const auto& entry : saved_) {
            const auto equals = entry.find('=');
            if (equals != std::string::npos) {
                ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
            }
        }
    }
    // Not copyable, so exactly one guard restores the environment.
    EnvironmentGuard(const EnvironmentGuard&) = delete;
    EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;

private:
    // The NAME=value strings in the order environ held them at construction.
    std::vector<std::string> saved_;
};

// --- Services the tests watch or steer ---

struct SentSignal {
    // True for a group send, where target is a group id; false for a send to one pid.
    bool toGroup = false;
    std::int32_t target = 0;
    int signal = 0;
};

// Records every signal request, then either forwards it to the real signaler or answers with an
// errno from intercept and sends nothing.
class RecordingSignaler final : public ProcessSignaling {
public:
    // Returns an errno to pretend a signal failed, or nothing to send it for real.
    std::function<std::optional<int>(const SentSignal&)> intercept;
    std::vector<SentSignal> sent;

    // Both sends go through send, so the record and the interception work the same for a pid and a
    // group.
    int signalProcess(std::int32_t pid, int signal) override {
        return send({false, pid, signal}, [&] { return real_.signalProcess(pid, signal); });
    }
    int signalGroup(std::int32_t group, int signal) override {
        return send({true, group, signal}, [&] { return real_.signalGroup(group, signal); });
    }

    // Counts requests of one signal to the root alone (toGroup false) or to a group (true);
    // refused requests are counted as well.
    [[nodiscard]] int count(int signal, bool toGroup) const {
        return static_cast<int>(std::count_if(sent.begin(), sent.end(), [&](const SentSignal& s) {
            return s.signal == signal && s.toGroup == toGroup;
        }));
    }
    // The signal's requests to pids and to groups together.
    [[nodiscard]] int countOf(int signal) const {
        return count(signal, true) + count(signal, false);
    }

private:
    // Records first, so sent also holds requests intercept refused; a non-empty result from
    // intercept is returned as the error and the real send is skipped.
    template <typename Send>
    int send(const SentSignal& signal, Send&& real) {
        sent.push_back(signal);
        if (intercept) {
            if (const auto error = intercept(signal)) {
                return *error;
            }
        }
        return real();
    }

    // The real signaler that requests fall through to when intercept lets them pass.
    DarwinProcessSignaler real_;
};

// Wraps the real runtime and lets a test make reads fail, alter what they return, or replace the
// exit peek, to make the root look reused or not a child of this process.
class ScriptedRuntime final : public SupervisedProcessRuntime {
public:
    // This many next reads find nothing (counted down by const reads).
    mutable int failProcessInformation = 0;
    // When true every captureIdentity returns nothing, so a launch cannot record the root's
    // identity.
    bool failCapture = false;
    // Applied to every successful read, to make a pid look reused.
    std::function<void(ProcessInformation&)> alterInformation;
    // Replaces every exit peek, to make the root look like no child of ours.
    std::optional<platform::ExitPeek> peekResult;
    // Replaces every capture after launch.
    std::function<std::optional<LiveProcessIdentity>(std::optional<LiveProcessIdentity>)>
        alterCapture;

    // Always real, so whether the group is empty depends on the processes that actually exist.
    std::vector<std::int32_t> groupMembers(std::int32_t group) const override {
        return real_.groupMembers(group);
    }
    // While the countdown is positive, each call uses one and returns nothing; for example a value
    // of 1 makes only the next read fail and later reads succeed.
    std::optional<ProcessInformation> processInformation(std::int32_t pid) const override {
        if (failProcessInformation > 0) {
            --failProcessInformation;
            return std::nullopt;
        }
        // The alteration works on the returned copy only, letting a test shift start time or group
        // so the same live process looks like another.
        auto information = real_.processInformation(pid);
        if (information && alterInformation) {
            alterInformation(*information);
        }
        return information;
    }
    // A set peekResult is returned for every pid; an ECHILD failure makes the root look like no
    // child of ours.
    platform::ExitPeek peekExit(std::int32_t pid) const override {
        return peekResult ? *peekResult : real_.peekExit(pid);
    }
    // Reaping always goes to the real runtime, so a reaped root is really gone.
    platform::ReapOutcome reap(std::int32_t pid) const override { return real_.reap(pid); }
    // failCapture wins over alterCapture; alterCapture receives the real capture, possibly empty,
    // and may return anything in its place.
    std::optional<LiveProcessIdentity> captureIdentity(std::int32_t pid) const override {
        if (failCapture) {
            return std::nullopt;
        }
        auto identity = real_.captureIdentity(pid);
        return alterCapture ? alterCapture(identity) : identity;
    }

private:
    // The real runtime every answer starts from.
    DarwinSupervisedProcessRuntime real_;
};

// Records each quit request with its pid and identity and answers with onRequest, which refuses by
// default.
class FakeTerminator final : public ApplicationTerminating {
public:
    std::function<bool(std::int32_t pid)> onRequest = [](std::int32_t) { return false; };
    std::vector<std::pair<std::int32_t, ApplicationTerminationIdentity>> requests;

    bool requestQuit(std::int32_t pid, const ApplicationTerminationIdentity& identity) override {
        requests.emplace_back(pid, identity);
        return onRequest(pid);
    }
};

// A type of its own, so a test can see a check's exception reach the caller unchanged, not wrapped
// in a core error.
struct CheckRefused : std::runtime_error {
    CheckRefused() : std::runtime_error("check refused") {}
};

// Builds the expected text from the error's factory, so tests follow the wording the error type
// produces.
std::string coreMessage(const MorvantaCoreError& error) {
    return error.what();
}

// The message of whatever `action` throws.
template <typename F>
std::string anyThrownMessage(F&& action) {
    // Catches any std::exception, for cases whose error may be a core error or a check's own; when
    // nothing throws it returns a sentinel, so the comparison fails readably.
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "<nothing thrown>";
}

// --- Fixture ---

class ProcessSupervisorTest : public ::testing::Test {
protected:
    // Fails at once if an earlier test left a child, since every later child check would be wrong;
    // the descriptor count taken here is compared in TearDown.
    void SetUp() override {
        ASSERT_TRUE(childrenOfThisProcess().empty()) << "a child was left by an earlier test";
        descriptorsBefore_ = testing::openDescriptorCount();
        ::setenv("HOME", (temp_.path() / "home").c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        // mkdir must succeed, so each test works in a base directory of its own with owner-only
        // access.
        base_ = temp_.path() / "base";
        ASSERT_EQ(::mkdir(base_.c_str(), 0700), 0);
        // The default profile is prepared on disk before any test, so its root, logs and lease
        // paths exist.
        paths_ = preparedPaths(kProfile);
        // Shared pointers, so the fixture keeps steering these services after handing them to each
        // supervisor it makes.
        runtime_ = std::make_shared<ScriptedRuntime>();
        signaler_ = std::make_shared<RecordingSignaler>();
        terminator_ = std::make_shared<FakeTerminator>();
    }

    // The supervisor goes first, closing its descriptors before they are counted; its destructor
    // signals nothing, so children a failed test left are ended separately.
    void TearDown() override {
        supervisor_.reset();
        // Whatever a failed test left behind is cleared here, so one failure does not
        // cascade; it still counts as a failure.
        testing::endLeftoverChildren();
        // Any descriptor a run left open would change the count.
        EXPECT_EQ(testing::openDescriptorCount(), descriptorsBefore_) << "descriptor left open";
    }

    // Prepares another profile under the same base, for tests that need more than one.
    ProfilePaths preparedPaths(const Uuid& profileID) {
        ProfilePaths paths(profileID, base_);
        ProfilePreparer(base_).prepare(paths);
        return paths;
    }

    // Created on first use, so a test can set timing_ before; resetting supervisor_ acts as a
    // restart, and the next call builds a fresh supervisor with the same services and the
    // remaining run ids.
    ProcessSupervisor& supervisor() {
        if (!supervisor_) {
            supervisor_ = makeSupervisor(timing_);
        }
        return *supervisor_;
    }

    // The wall clock is pinned to kStartedAt, so every startedAt and every journal timestamp
    // equals it exactly.
    std::unique_ptr<ProcessSupervisor> makeSupervisor(ProcessSupervisorTiming timing) {
        timing.wallClock = [] { return kStartedAt; };
        // Shared by every supervisor of a test, so a later one never repeats a run id.
        auto ids = runIDs_;
        return std::make_unique<ProcessSupervisor>(
            runtime_, signaler_, terminator_,
            [ids] {
                if (ids->empty()) {
                    return Uuid::random();
                }
                const Uuid next = ids->front();
                ids->pop_front();
                return next;
            },
            std::move(timing));
    }

    // No environment overrides and no termination identity, so a stop can end such a run only with
    // signals.
    ProcessLaunchPlan plan(std::vector<std::string> arguments,
                           const fs::path& executable = kApp) const {
        return ProcessLaunchPlan{executable, std::move(arguments), {}, paths_, std::nullopt};
    }

    // Uses the plan's own profile id, so the id check passes, and checks that accept everything.
    ProcessSnapshot start(const ProcessLaunchPlan& launchPlan) {
        return supervisor().start(launchPlan.paths.profileID, launchPlan, [] {},
                                  [](std::int32_t) {});
    }

    // Polls status until the run reaches `state`.
    ProcessSnapshot waitForState(ProcessRunState state, const ProfilePaths& paths) {
        // Bounded by kEventWaitLimit; on time-out it records a failure and returns the last
        // status, or a default snapshot, so the test goes on.
        const auto deadline = std::chrono::steady_clock::now() + testing::kEventWaitLimit;
        std::optional<ProcessSnapshot> current;
        while (std::chrono::steady_clock::now() < deadline) {
            // Each status call refreshes the run and may reap its root, so this polling is what
            // moves the run from one state to the next.
            current = supervisor().status(paths.profileID, paths);
            if (current && current->state == state) {
                return *current;
            }
            std::this_thread::sleep_for(5ms);
        }
        ADD_FAILURE() << "state " << toRaw(state) << " not reached; now "
                      << (current ? std::string(toRaw(current->state)) : "none");
        return current.value_or(ProcessSnapshot{});
    }
    ProcessSnapshot waitForState(ProcessRunState state) { return waitForState(state, paths_); }

    // Kills the group of a run the test is done with, then lets the supervisor reap and
    // confirm it.
    void finish(const ProcessSnapshot& run, const ProfilePaths& paths) {
        ::kill(-run.processGroupID, SIGKILL);
        // The kill by negative group id ended every member; status now reaps the root, and
        // confirmation removes the lease, leaving nothing for TearDown or the next launch.
        waitForState(ProcessRunState::managedGroupStoppedAwaitingConfirmation, paths);
        supervisor().confirmCompletion(paths.profileID, run.runID, paths);
    }
    void finish(const ProcessSnapshot& run) { finish(run, paths_); }

    // The Chromium stand-in with the profile's switches and `helpers` helpers, reporting
    // to files in the test's folder.
    ProcessLaunchPlan browserPlan(int helpers) const {
        // The environment tells the helper to act as a browser with the given helper count and
        // names its ready and exit report files; the proxy switch is what ProfileRuntimeObserver
        // reads back after a restart.
        return ProcessLaunchPlan{
            kApp,
            {"--user-data-dir=" + paths_.userData.string(), "--proxy-server=socks5://127.0.0.1:1080",
             "--password-store=basic"},
            {{"MORVANTA_TEST_APP_MODE", "browser"},
             {"MORVANTA_TEST_BROWSER_HELPERS", std::to_string(helpers)},
             {"MORVANTA_TEST_BROWSER_READY", browserReady().string()},
             {"MORVANTA_TEST_BROWSER_EXIT", browserExit().string()}},
            paths_,
            std::nullopt};
    }
    fs::path browserReady() const { return temp_.path() / "browser-ready"; }
    fs::path browserExit() const { return temp_.path() / "browser-exit"; }
    // The helpers of a started browser, once it is ready (its title set).
    std::vector<pid_t> browserHelpers() const {
        // Waits for the ready file, then takes the pid after each "child " prefix, six characters
        // long, one per line.
        std::vector<pid_t> helpers;
        std::istringstream lines(waitForFile(browserReady()).value_or(""));
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("child ")) {
                helpers.push_back(std::stoi(line.substr(6)));
            }
        }
        return helpers;
    }

    // Journal names use the lower-case run id; kRun1 gives
    // launch-a1b2c3d4-e5f6-4789-8abc-def012345678.jsonl.
    fs::path journalOf(const Uuid& runID) const {
        return paths_.logs / ("launch-" + runID.lowerString() + ".jsonl");
    }

    // Declared before environment_, so members destroyed in reverse order restore the environment
    // before the temporary directory goes.
    testing::TempDirectory temp_;
    EnvironmentGuard environment_;
    fs::path base_;
    // Replaced in SetUp by the prepared profile's paths.
    ProfilePaths paths_{kProfile, "/"};
    std::shared_ptr<ScriptedRuntime> runtime_;
    std::shared_ptr<RecordingSignaler> signaler_;
    std::shared_ptr<FakeTerminator> terminator_;
    // Production timing unless a test changes it before its first supervisor() call.
    ProcessSupervisorTiming timing_;
    // One queue for every supervisor this fixture makes, so after a reset the next launch draws
    // the next id rather than kRun1 again.
    std::shared_ptr<std::deque<Uuid>> runIDs_ =
        std::make_shared<std::deque<Uuid>>(std::deque<Uuid>{kRun1, kRun2});
    // Empty until supervisor() first runs, and after a reset that acts as a restart.
    std::unique_ptr<ProcessSupervisor> supervisor_;
    int descriptorsBefore_ = 0;
};

// --- Launch ---

TEST_F(ProcessSupervisorTest, TheChildIsHeldAtItsFirstInstructionUntilBothChecksPass) {
    // The marker writes this report only once it runs, so its absence during the suspended check
    // shows the child had not executed.
    const fs::path report = temp_.path() / "report";
    int beforeSpawnCalls = 0;
    int suspendedCalls = 0;
    pid_t checkedPid = 0;
    const auto launchPlan = plan({report.string()}, kMarker);

    const auto run = supervisor().start(
        kProfile, launchPlan,
        [&] {
            ++beforeSpawnCalls;
            // Line 1 is durable before anything exists.
            EXPECT_EQ(linesOf(paths_.leaseFile()).size(), 1U);
        },
        [&](std::int32_t pid) {
            ++suspendedCalls;
            checkedPid = pid;
            // 't' or 'T' in /proc state means stopped or traced: the child is held before its
            // first instruction.
            const char state = processState(pid);
            EXPECT_TRUE(state == 't' || state == 'T') << "state " << state;
            // The exe link shows the held root is already the planned executable, not a program
            // that has yet to exec.
            EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"),
                      fs::canonical(kMarker));
            EXPECT_FALSE(fs::exists(report)) << "the child ran before it was validated";
            // Still one line: the running line is written only after this check has passed.
            EXPECT_EQ(linesOf(paths_.leaseFile()).size(), 1U);
        });

    EXPECT_EQ(beforeSpawnCalls, 1);
    EXPECT_EQ(suspendedCalls, 1);
    // The root leads its own new group, so the group id equals its pid.
    EXPECT_EQ(run.rootPID, checkedPid);
    EXPECT_EQ(run.processGroupID, checkedPid);
    EXPECT_EQ(run.state, ProcessRunState::running);
    EXPECT_EQ(run.startedAt, kStartedAt);
    EXPECT_EQ(run.logURL, journalOf(kRun1));
    ASSERT_TRUE(run.rootIdentity);
    EXPECT_EQ(run.rootIdentity->pid, checkedPid);
    EXPECT_FALSE(run.continuityWarning);
    EXPECT_FALSE(run.vlessHealth);
    // The report appears only after the resume, which followed both checks.
    EXPECT_TRUE(waitForFile(report)) << "the child never ran after the launch";

    // The marker exits 0 after writing, so status reaps it and the run waits for confirmation.
    const auto stopped = waitForState(ProcessRunState::managedGroupStoppedAwaitingConfirmation);
    EXPECT_EQ(stopped.exitCode, 0);
    supervisor().confirmCompletion(kProfile, run.runID, paths_);
}

TEST_F(ProcessSupervisorTest, TheChildSeesOnlyTheNullDeviceTheSanitisedEnvironmentAndItsOwnGroup) {
    ::clearenv();
    ::setenv("HOME", (temp_.path() / "home").c_str(), 1);
    ::setenv("LANG", "C.UTF-8", 1);
    ::setenv("TERM", "xterm", 1);
    ::setenv("USER", "tester", 1);
    ::setenv("FOO", "bar", 1);
    ::setenv("http_proxy", "http://127.0.0.1:9", 1);
    // No PATH on the host: the default one is given.
    const SignalDispositionScope ignorePipes(SIGPIPE, SIG_IGN);

    const fs::path report = temp_.path() / "report";
    auto launchPlan = plan({report.string()}, kMarker);
    // Overrides replace a kept name (TERM), add new names, and keep '=' inside a value whole.
    launchPlan.environmentOverrides = {{"TERM", "dumb"}, {"ZED", "1"}, {"A_VAR", "a=b"}};
    const auto run = start(launchPlan);
    const auto content = waitForFile(report);
    ASSERT_TRUE(content);
    const auto values = parseReport(*content);

    // The child runs in a group of its own, led by the root.
    EXPECT_EQ(values.at("pgid"), std::vector<std::string>{std::to_string(run.rootPID)});
    // SIGPIPE is ignored in this process, yet the child reports the default disposition, so the
    // launch resets it before the program runs.
    EXPECT_EQ(values.at("sigpipe"), std::vector<std::string>{"default"});
    // Only allowed host names survive (HOME, FOO and http_proxy are dropped), PATH gets its
    // default because the host had none, overrides apply, and the report lists names sorted.
    EXPECT_EQ(values.at("env"), (std::vector<std::string>{"A_VAR=a=b", "LANG=C.UTF-8",
                                                          "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
                                                          "TERM=dumb", "USER=tester", "ZED=1"}));

    // Compared by device and inode, so each of descriptors 0, 1 and 2 is shown to be the null
    // device itself, not just some other open file.
    struct stat null {};
    ASSERT_EQ(::stat("/dev/null", &null), 0);
    const std::string nullIdentity =
        std::to_string(null.st_dev) + " " + std::to_string(null.st_ino);
    EXPECT_EQ(values.at("fd"), (std::vector<std::string>{"0 " + nullIdentity, "1 " + nullIdentity,
                                                         "2 " + nullIdentity}));

    waitForState(ProcessRunState::managedGroupStoppedAwaitingConfirmation);
    supervisor().confirmCompletion(kProfile, run.runID, paths_);
}

// A desktop application needs the user's graphical session: a real X client and a real Qt
// window, each launched on a display server of the test's own, reach it and end well.
TEST_F(ProcessSupervisorTest, GraphicalProgramsReachTheSessionsDisplay) {
    const testing::VirtualDisplay display;
    ::setenv("DISPLAY", display.name().c_str(), 1);
    // Qt would go to a Wayland session instead, where the test runs in one.
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("XDG_SESSION_TYPE");
    // A session bus that is named but absent: without one named, the bus library would
    // start a bus daemon of its own for the X display, which outlives the test.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (temp_.path() / "no-bus").string()).c_str(), 1);
    // One plain X client and one window program, both expected to reach the test's own display and
    // exit 0 by themselves with no signal.
    for (const fs::path& program :
         {fs::path("/usr/bin/xdpyinfo"), kHelperDirectory / "morvanta-test-window"}) {
        SCOPED_TRACE(program.string());
        const auto run = start(plan({}, program));
        const auto stopped = waitForState(ProcessRunState::managedGroupStoppedAwaitingConfirmation);
        EXPECT_EQ(stopped.exitCode, 0);
        EXPECT_EQ(stopped.terminationSignal, std::nullopt);
        supervisor().confirmCompletion(kProfile, run.runID, paths_);
    }
}

TEST_F(ProcessSupervisorTest, LeaseAndJournalHaveTheirExactForms) {
    // The wait mode keeps the root alive until it is signalled.
    const auto run = start(plan({"wait"}));
    ASSERT_TRUE(run.rootIdentity);
    const auto& identity = *run.rootIdentity;
    // The identity records the canonical path of the executable, with links resolved.
    EXPECT_EQ(identity.executable, fs::canonical(kApp).string());
    const std::string pid = std::to_string(run.rootPID);

    const auto lease = readFile(paths_.leaseFile());
    ASSERT_TRUE(lease);
    // The starting line exists before the spawn and holds only the run id, start time and state,
    // with keys in sorted order and the time as seconds with a fraction.
    const std::string line1 =
        R"({"runID":")" + kRun1Upper + R"(","startedAt":1709294400.25,"state":"starting"})";
    // The running line adds the captured identity plus the root's pid and group, with every '/' of
    // the executable path escaped.
    const std::string line2 =
        R"({"identity":{"bootSessionID":")" + identity.bootSessionID + R"(","executable":")" +
        escapedSlashes(identity.executable) + R"(","group":)" + pid + R"(,"pid":)" + pid +
        R"(,"startMicroseconds":)" + std::to_string(identity.startMicroseconds) +
        R"(,"startSeconds":)" + std::to_string(identity.startSeconds) + R"(,"uid":)" +
        std::to_string(identity.uid) + R"(},"processGroupID":)" + pid + R"(,"rootPID":)" + pid +
        R"(,"runID":")" + kRun1Upper + R"(","startedAt":1709294400.25,"state":"running"})";
    // Exactly two newline-terminated lines and nothing else.
    EXPECT_EQ(*lease, line1 + "\n" + line2 + "\n");
    struct stat leaseStatus {};
    ASSERT_EQ(::lstat(paths_.leaseFile().c_str(), &leaseStatus), 0);
    // Owner-only permission bits on the lease, checked without following links.
    EXPECT_EQ(leaseStatus.st_mode & 07777, 0600U);

    // The journal's name carries the run id in lower case, its lines in upper case.
    EXPECT_EQ(directoryEntries(paths_.logs),
              std::vector<std::string>{"launch-a1b2c3d4-e5f6-4789-8abc-def012345678.jsonl"});
    struct stat journalStatus {};
    ASSERT_EQ(::lstat(journalOf(kRun1).c_str(), &journalStatus), 0);
    EXPECT_EQ(journalStatus.st_mode & 07777, 0600U);
    // The shared part of every journal line; the line's other keys fall before or after it in
    // sorted order.
    const std::string common = R"("profileID":")" + kProfileUpper + R"(",)";
    // Launch writes exactly two events, each with the pinned timestamp; only the second names the
    // root.
    EXPECT_EQ(linesOf(journalOf(kRun1)),
              (std::vector<std::string>{
                  R"({"event":"launch_requested",)" + common + R"("runID":")" + kRun1Upper +
                      R"(","timestamp":1709294400.25})",
                  R"({"event":"launched",)" + common + R"("rootPID":)" + pid + R"(,"runID":")" +
                      kRun1Upper + R"(","timestamp":1709294400.25})"}));

    // A normal stop: SIGTERM to the root, then awaiting confirmation.
    const auto stopped = supervisor().stop(kProfile, paths_, 5.0);
    EXPECT_EQ(stopped.state, ProcessRunState::managedGroupStoppedAwaitingConfirmation);
    EXPECT_EQ(stopped.terminationSignal, SIGTERM);
    // A root ended by a signal has no exit code.
    EXPECT_FALSE(stopped.exitCode);
    // The root's SIGTERM normally; a loaded machine may need the group's too.
    EXPECT_GE(signaler_->countOf(SIGTERM), 1);
    // Every send was SIGTERM: no SIGKILL or other signal went out.
    EXPECT_EQ(signaler_->countOf(SIGTERM), static_cast<int>(signaler_->sent.size()));

    // Confirmation takes the run id the launch returned, which here is kRun1.
    const auto confirmed = supervisor().confirmCompletion(kProfile, kRun1, paths_);
    EXPECT_EQ(confirmed.state, ProcessRunState::stoppedConfirmed);
    EXPECT_FALSE(fs::exists(paths_.leaseFile()));
    const auto journal = linesOf(journalOf(kRun1));
    // Five events in all: launch_requested, launched, stop_requested, managed_group_stopped,
    // completion_confirmed.
    ASSERT_EQ(journal.size(), 5U);
    EXPECT_EQ(journal[2], R"({"event":"stop_requested",)" + common + R"("rootPID":)" + pid +
                              R"(,"runID":")" + kRun1Upper +
                              R"(","terminationSignal":15,"timestamp":1709294400.25})");
    EXPECT_EQ(journal[3], R"({"event":"managed_group_stopped",)" + common + R"("rootPID":)" + pid +
                              R"(,"runID":")" + kRun1Upper +
                              R"(","terminationSignal":15,"timestamp":1709294400.25})");
    EXPECT_EQ(journal[4], R"({"event":"completion_confirmed",)" + common + R"("rootPID":)" + pid +
                              R"(,"runID":")" + kRun1Upper +
                              R"(","terminationSignal":15,"timestamp":1709294400.25})");
    // A confirmed run stays visible through status until a later launch replaces it.
    EXPECT_EQ(supervisor().status(kProfile, paths_)->state, ProcessRunState::stoppedConfirmed);

    // Confirmed runs are forgotten by the next launch, which gets a run of its own.
    const auto next = start(plan({"wait"}));
    // The second queued id, and a journal of its own beside the first one.
    EXPECT_EQ(next.runID, kRun2);
    EXPECT_TRUE(fs::exists(journalOf(kRun2)));
    finish(next);
}

TEST_F(ProcessSupervisorTest, EveryDescriptorOfARunIsCloseOnExec) {
    const auto run = start(plan({"wait"}));
    // The profile root, the lease and the journal are each held open while the run lives.
    const std::set<fs::path> runFiles{paths_.root, paths_.leaseFile(), journalOf(kRun1)};
    std::set<fs::path> found;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // Links that cannot be read, or that point anywhere else, are skipped.
        const auto target = fs::read_symlink(entry.path(), error);
        if (error || runFiles.count(target) == 0) {
            continue;
        }
        found.insert(target);
        std::istringstream info(
            readFile("/proc/self/fdinfo/" + entry.path().filename().string()).value_or(""));
        unsigned long flags = 0;
        for (std::string key; info >> key;) {
            if (key == "flags:") {
                // fdinfo gives the flags in octal, so they are read with std::oct before the
                // O_CLOEXEC mask is applied.
                info >> std::oct >> flags;
                break;
            }
        }
        EXPECT_NE(flags & O_CLOEXEC, 0U) << target;
    }
    // All three files must have been found open, not only those that had the flag.
    EXPECT_EQ(found, runFiles);
    finish(run);
}

// --- Launch failures ---

TEST_F(ProcessSupervisorTest, FailedLaunchesJournalTheirCauseAndLeaveNoProcessOrSingleLineLease) {
    struct Case {
        std::string name;
        fs::path executable;
        bool refuseBeforeSpawn = false;
        bool refuseSuspended = false;
        int unreadableProcessInformation = 0;
        bool identityNotCaptured = false;
        std::string message;
        std::string failureEvent;
        bool spawned = true;
    };
    const std::string lost =
        "Process identity for profile " + kProfileUpper + " is no longer safe.";
    // Five failure points in launch order: the pre-spawn check, the spawn itself, the suspended
    // check, the identity read and the identity capture; the first two never spawn a root.
    const std::vector<Case> cases{
        {"pre-spawn check", kApp, true, false, 0, false, "check refused", "launch_failed", false},
        {"missing executable", temp_.path() / "missing", false, false, 0, false,
         "Could not launch process: No such file or directory.", "launch_failed", false},
        {"suspended-process check", kApp, false, true, 0, false, "check refused",
         "suspended_process_rejected"},
        {"process information unreadable", kApp, false, false, 1, false, lost,
         "launch_identity_unverified"},
        {"identity not captured", kApp, false, false, 0, true, lost,
         "launch_identity_not_persisted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a run id and a supervisor of its own, so its journal is read alone.
        const Uuid runID = Uuid::random();
        const auto journal = paths_.logs / ("launch-" + runID.lowerString() + ".jsonl");
        // Set for this case's start only and reset right after, so the status below and later
        // cases read normally.
        runtime_->failProcessInformation = c.unreadableProcessInformation;
        runtime_->failCapture = c.identityNotCaptured;
        ProcessSupervisor supervisor(runtime_, signaler_, terminator_, [runID] { return runID; });
        pid_t spawned = 0;
        // The message is compared as text, whether it comes from a core error or from the check's
        // own exception.
        const auto message = anyThrownMessage([&] {
            supervisor.start(
                kProfile, plan({"wait"}, c.executable),
                [&] {
                    if (c.refuseBeforeSpawn) {
                        throw CheckRefused();
                    }
                },
                [&](std::int32_t pid) {
                    spawned = pid;
                    if (c.refuseSuspended) {
                        throw CheckRefused();
                    }
                });
        });
        runtime_->failProcessInformation = 0;
        runtime_->failCapture = false;

        EXPECT_EQ(message, c.message);
        const auto events = eventsOf(journal);
        EXPECT_EQ(events, (std::vector<std::string>{"launch_requested", c.failureEvent}));
        // The root never ran and was reaped: the lease goes with it, so the profile can
        // be launched again at once.
        EXPECT_FALSE(fs::exists(paths_.leaseFile()));
        EXPECT_TRUE(childrenOfThisProcess().empty());
        // The rejected root must be gone from /proc, not merely unreaped.
        if (c.spawned && spawned != 0) {
            EXPECT_FALSE(processExists(spawned));
        }
        // Only the suspended-check rejection journals its kill, with SIGKILL's number 9 and the
        // root's pid.
        if (c.failureEvent == "suspended_process_rejected") {
            EXPECT_EQ(lastEvent(journal).at("terminationSignal"), 9);
            EXPECT_EQ(lastEvent(journal).at("rootPID"), spawned);
        }
        // The profile is free again: no run record and no lease.
        EXPECT_EQ(supervisor.status(kProfile, paths_), std::nullopt);
    }
    // A normal launch after every failure shows that nothing blocks the profile.
    const auto run = start(plan({"wait"}));
    finish(run);
}

TEST_F(ProcessSupervisorTest, AFailedLeaseOrJournalWriteEndsTheLaunchAndLeavesNoLease) {
    // The root's listing before the launches, to spot any temporary a lease creation leaves.
    const auto rootEntries = directoryEntries(paths_.root);
    struct Case {
        std::string name;
        int failingWrite;
        int failingSync;
        std::string message;
        std::vector<std::string> events;
        bool spawned;
    };
    // The exact error text the failing writer's ENOSPC produces, built here so the expected
    // messages match it.
    const std::string full = platform::systemErrorText(ENOSPC);
    const std::string lost =
        "Process identity for profile " + kProfileUpper + " is no longer safe.";
    const std::vector<std::string> notPersisted{"launch_requested",
                                                "launch_identity_not_persisted"};
    // Writes in launch order: the lease's "starting" line (before its publication), the
    // journal's first line, the lease's "running" line; syncs: the lease after each of its lines.
    const std::vector<Case> cases{
        {"lease's starting line", 1, 0,
         coreMessage(MorvantaCoreError::logCreationFailed(full)), {}, false},
        {"lease's first sync", 0, 1,
         coreMessage(MorvantaCoreError::profilePreparationFailed(
             "could not persist launch lease: " + full)),
         {}, false},
        {"journal's first line", 2, 0,
         coreMessage(MorvantaCoreError::logCreationFailed(full)), {}, false},
        {"lease's running line", 3, 0, lost, notPersisted, true},
        {"lease's second sync", 0, 2, lost, notPersisted, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Counted from one, with 0 meaning none; failingWrite 3 fails the third write, the lease's
        // running line, by the order the comment above gives.
        testing::FailingFileWriter files;
        files.failingWrite = c.failingWrite;
        files.failingSync = c.failingSync;
        files.error = ENOSPC;
        ProcessSupervisorTiming timing;
        timing.files = &files;
        const Uuid runID = Uuid::random();
        // A supervisor of its own per case, so the failing writer serves only this launch.
        ProcessSupervisor supervisor(runtime_, signaler_, terminator_, [runID] { return runID; },
                                     timing);
        bool spawned = false;
        EXPECT_EQ(anyThrownMessage([&] {
                      supervisor.start(kProfile, plan({"wait"}), [] {},
                                       [&](std::int32_t) { spawned = true; });
                  }),
                  c.message);
        // Failures before the spawn mean the suspended check never ran; the two failures of the
        // running line come after it.
        EXPECT_EQ(spawned, c.spawned);
        // Early failures leave a journal with no events at all; later ones journal the lost
        // identity.
        EXPECT_EQ(eventsOf(paths_.logs / ("launch-" + runID.lowerString() + ".jsonl")), c.events);
        // Nothing was resumed, so nothing is left to recover: the profile can start again.
        EXPECT_FALSE(fs::exists(paths_.leaseFile()));
        EXPECT_EQ(directoryEntries(paths_.root), rootEntries) << "a lease's temporary was left";
        EXPECT_TRUE(childrenOfThisProcess().empty());
        EXPECT_EQ(supervisor.status(kProfile, paths_), std::nullopt);
    }
    const auto run = start(plan({"wait"}));
    finish(run);
}

// Where no lock service answers (a network file system without one), a launch says why it
// cannot start, in words that lead to the file system, and leaves nothing to recover.
TEST_F(ProcessSupervisorTest, ALaunchWhoseLeaseCannotBeLockedSaysWhyAndLeavesNothing) {
    const auto rootEntries = directoryEntries(paths_.root);
    testing::FailingFileWriter files;
    // The first lock attempt fails with ENOLCK, the error a file system without lock support
    // reports.
    files.failingLock = 1;
    files.error = ENOLCK;
    ProcessSupervisorTiming timing;
    timing.files = &files;
    ProcessSupervisor supervisor(runtime_, signaler_, terminator_, [] { return kRun1; }, timing);
    bool checked = false;
    EXPECT_EQ(anyThrownMessage([&] {
                  supervisor.start(kProfile, plan({"wait"}), [&] { checked = true; },
                                   [](std::int32_t) {});
              }),
              "Could not prepare profile: could not lock launch lease: " +
                  platform::systemErrorText(ENOLCK) + ".");
    // Exactly one lock attempt: the launch does not retry.
    EXPECT_EQ(files.locks(), 1);
    // The lock comes before the pre-spawn check, which therefore never ran.
    EXPECT_FALSE(checked);
    EXPECT_FALSE(fs::exists(paths_.leaseFile()));
    EXPECT_EQ(directoryEntries(paths_.root), rootEntries) << "a lease's temporary was left";
    // No journal either: the lock is taken before the journal is created.
    EXPECT_TRUE(directoryEntries(paths_.logs).empty());
    // Nothing asks for a recovery, which would find nothing to recover.
    EXPECT_EQ(supervisor.status(kProfile, paths_), std::nullopt);
    EXPECT_FALSE(supervisor.hasInterruptedRecovery(kProfile, paths_));
    finish(start(plan({"wait"})));
}

TEST_F(ProcessSupervisorTest, AnExistingLeaseRefusesTheLaunchWithoutAJournal) {
    {
        // Any file at the lease path counts as a lease, whatever it holds.
        std::ofstream(paths_.leaseFile()) << "anything";
    }
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { start(plan({"wait"})); }),
              "Profile " + kProfileUpper + " requires recovery before launch.");
    // Refused before any journal exists.
    EXPECT_TRUE(directoryEntries(paths_.logs).empty());
    // The lease is left exactly as it was.
    EXPECT_EQ(readFile(paths_.leaseFile()), "anything");
}

TEST_F(ProcessSupervisorTest, APlanOfAnotherProfileIsRefusedBeforeAnythingIsCreated) {
    // A second profile prepared under the same base, so both profiles' directories can be checked.
    const auto otherPaths = preparedPaths(kOtherProfile);
    auto launchPlan = plan({"wait"});
    launchPlan.paths = otherPaths;
    bool checked = false;
    // Refused before either check runs or any file of either profile is created.
    EXPECT_EQ(coreMessage(MorvantaCoreError::profileIdentifierMismatch()),
              thrownMessage<MorvantaCoreError>([&] {
                  supervisor().start(kProfile, launchPlan, [&] { checked = true; },
                                     [](std::int32_t) {});
              }));
    EXPECT_FALSE(checked);
    EXPECT_TRUE(directoryEntries(paths_.logs).empty());
    EXPECT_TRUE(directoryEntries(otherPaths.logs).empty());
    EXPECT_FALSE(fs::exists(paths_.leaseFile()));
    EXPECT_FALSE(fs::exists(otherPaths.leaseFile()));
}

TEST_F(ProcessSupervisorTest, ALeaseReplacedDuringAFailedLaunchIsNotRemoved) {
    const auto moved = paths_.root / "moved-lease";
    // The check moves the lease away, puts another file at its path and refuses, so the launch's
    // cleanup finds a file it did not create.
    const auto message = thrownMessage<CheckRefused>([&] {
        supervisor().start(
            kProfile, plan({"wait"}),
            [&] {
                fs::rename(paths_.leaseFile(), moved);
                std::ofstream(paths_.leaseFile()) << "someone else's";
                throw CheckRefused();
            },
            [](std::int32_t) {});
    });
    EXPECT_EQ(message, "check refused");
    // The cleanup removes only the file it created itself, so the other file survives.
    EXPECT_EQ(readFile(paths_.leaseFile()), "someone else's");
    // The refusal is still journalled as a failed launch.
    EXPECT_EQ(eventsOf(journalOf(kRun1)),
              (std::vector<std::string>{"launch_requested", "launch_failed"}));
}

// --- Tracking ---

TEST_F(ProcessSupervisorTest, TheRootsExitStatusIsRecordedWhenTheSupervisorReapsIt) {
    struct Case {
        std::vector<std::string> arguments;
        bool terminateFromOutside;
        std::optional<std::int32_t> exitCode;
        std::optional<std::int32_t> terminationSignal;
    };
    // An exit code from a normal exit, or a signal from an outside SIGTERM; never both at once.
    const std::vector<Case> cases{
        {{"exit", "3"}, false, 3, std::nullopt},
        {{"wait"}, true, std::nullopt, SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        const auto run = start(plan(c.arguments));
        if (c.terminateFromOutside) {
            ASSERT_EQ(::kill(run.rootPID, SIGTERM), 0);
        }
        const auto stopped = waitForState(ProcessRunState::managedGroupStoppedAwaitingConfirmation);
        EXPECT_EQ(stopped.exitCode, c.exitCode);
        EXPECT_EQ(stopped.terminationSignal, c.terminationSignal);
        // The supervisor reaped the root, so /proc no longer lists it.
        EXPECT_FALSE(processExists(run.rootPID)) << "the root was not reaped";
        const auto event = lastEvent(run.logURL);
        EXPECT_EQ(event.at("event"), "managed_group_stopped");
        // The journal line carries only the field that applies to how the root ended.
        EXPECT_EQ(event.contains("exitCode"), c.exitCode.has_value());
        EXPECT_EQ(event.contains("terminationSignal"), c.terminationSignal.has_value());

        // A stopped run is not stopped again, and not launched over.
        EXPECT_EQ(supervisor().stop(kProfile, paths_, 5.0), stopped);
        // Stopping a stopped run adds no event.
        EXPECT_EQ(eventsOf(run.logURL).back(), "managed_group_stopped");
        // A run awaiting confirmation still holds the profile.
        EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { start(plan({"wait"})); }),
                  "Profile " + kProfileUpper + " already has a supervised run.");

        supervisor().confirmCompletion(kProfile, run.runID, paths_);
        // No stop sent any signal; the outside SIGTERM went through kill directly, not the
        // signaler.
        EXPECT_EQ(signaler_->sent.size(), 0U);
    }
}

// The program launches on a background thread that ends with the launch, and a later status
// comes from another thread: the application outlives the thread that launched it.
TEST_F(ProcessSupervisorTest, TheApplicationOutlivesTheThreadThatLaunchedIt) {
    std::optional<ProcessSnapshot> run;
    // The launch happens on a thread that has ended by the time this returns.
    testing::runOnAThreadThatEnds([&] { run = start(plan({"wait"})); });
    ASSERT_TRUE(run);

    // A SIGKILL sent as that thread ended has been sent by now, and would win over this one.
    ASSERT_EQ(::kill(run->rootPID, SIGTERM), 0);
    const auto stopped = waitForState(ProcessRunState::managedGroupStoppedAwaitingConfirmation);
    // A SIGTERM result shows our signal ended the root, not a kill tied to the end of the
    // launching thread.
    EXPECT_EQ(stopped.terminationSignal, SIGTERM) << "the application ended with its launching thread";
    supervisor().confirmCompletion(kProfile, run->runID, paths_);
}

TEST_F(ProcessSupervisorTest, ARootThatExitsBeforeItsGroupWaitsUnreapedUntilTheGroupIsGone) {
    // This process adopts orphans, so the member the root leaves behind becomes our child and can
    // be reaped here.
    const SubreaperScope adoptOrphans;
    const auto memberFile = temp_.path() / "member";
    const auto run = start(plan({"leave-member", memberFile.string()}));
    const auto memberText = waitForFile(memberFile);
    ASSERT_TRUE(memberText);
    const pid_t member = std::stoi(*memberText);

    // The root has exited while its group still has a member.
    const auto waiting = waitForState(ProcessRunState::rootExitedDescendantsRunning);
    EXPECT_FALSE(waiting.exitCode);
    // Still our zombie, so its pid and group cannot be reused while the member lives.
    EXPECT_EQ(processState(run.rootPID), 'Z');
    // Confirmation waits for the whole group, not just the root.
    EXPECT_EQ(thrownMessage<MorvantaCoreError>(
                  [&] { supervisor().confirmCompletion(kProfile, run.runID, paths_); }),
              coreMessage(MorvantaCoreError::completionNotReady()));
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { start(plan({"wait"})); }),
              "Profile " + kProfileUpper + " already has a supervised run.");

    // Killing and reaping the member empties the group; only then does status reap the root and
    // record its exit code of 0.
    ASSERT_EQ(::kill(member, SIGKILL), 0);
    ASSERT_EQ(::waitpid(member, nullptr, 0), member);
    const auto stopped = waitForState(ProcessRunState::managedGroupStoppedAwaitingConfirmation);
    EXPECT_EQ(stopped.exitCode, 0);
    supervisor().confirmCompletion(kProfile, run.runID, paths_);
}

// --- Stop ---

TEST_F(ProcessSupervisorTest, StopOfTheWholeGroupEndsEveryMember) {
    const SubreaperScope adoptOrphans;
    const auto memberFile = temp_.path() / "member";
    const auto run = start(plan({"wait-with-member", memberFile.string()}));
    const auto memberText = waitForFile(memberFile);
    ASSERT_TRUE(memberText);
    const pid_t member = std::stoi(*memberText);
    // The member may be orphaned while the stop holds this thread: reap it once adopted.
    std::thread reaper([member] {
        const auto deadline = std::chrono::steady_clock::now() + testing::kEventWaitLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(member, nullptr, WNOHANG) == member) {
                return;
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    // The member is reaped by the thread above, because the stop holds this thread.
    const auto stopped = supervisor().stop(kProfile, paths_, 5.0);
    reaper.join();
    EXPECT_EQ(stopped.state, ProcessRunState::managedGroupStoppedAwaitingConfirmation);
    EXPECT_EQ(stopped.terminationSignal, SIGTERM);
    // The group's SIGTERM reached the member as well as the root.
    EXPECT_FALSE(processExists(member));
    supervisor().confirmCompletion(kProfile, run.runID, paths_);
}

TEST_F(ProcessSupervisorTest, AGroupThatIgnoresSigtermOutlivesTheStopAndIsNeverKilled) {
    // A short grace time, so group sends start well inside the half-second time-out.
    timing_.stopGraceTime = 100ms;
    const auto ready = temp_.path() / "ready";
    const auto run = start(plan({"ignore-term", ready.string()}));
    ASSERT_TRUE(waitForFile(ready));

    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { supervisor().stop(kProfile, paths_, 0.5); }),
              "Profile " + kProfileUpper + " did not stop before the timeout.");
    // The stop waited out its whole time-out before giving up.
    EXPECT_GE(std::chrono::steady_clock::now() - began, 500ms);
    EXPECT_EQ(signaler_->countOf(SIGKILL), 0);
    // The root alone gets one SIGTERM; the group then gets one on each poll from the grace time
    // on.
    EXPECT_EQ(signaler_->count(SIGTERM, false), 1);
    // With 20 ms polls between 100 ms and 500 ms there is room for many more than five, leaving
    // slack for a slow machine.
    EXPECT_GE(signaler_->count(SIGTERM, true), 5) << "SIGTERM is re-sent while the stop waits";
    // Alive and no zombie: nothing killed it, and the run stays running.
    EXPECT_EQ(::kill(run.rootPID, 0), 0);
    EXPECT_NE(processState(run.rootPID), 'Z');
    EXPECT_EQ(supervisor().status(kProfile, paths_)->state, ProcessRunState::running);
    // A timed-out stop journals its request and nothing after it.
    EXPECT_EQ(eventsOf(run.logURL).back(), "stop_requested");

    finish(run);
}

TEST_F(ProcessSupervisorTest, TheRootIsSignalledAloneThenTheGroupOnEveryPollFromTheGraceTime) {
    // A fake clock that only the supervisor's own sleeps advance, so the time of each pass is
    // exact.
    auto fakeNow = std::make_shared<std::chrono::steady_clock::time_point>();
    timing_.now = [fakeNow] { return *fakeNow; };
    timing_.sleep = [fakeNow](std::chrono::steady_clock::duration pause) { *fakeNow += pause; };
    timing_.stopGraceTime = 40ms;
    const auto ready = temp_.path() / "ready";
    const auto run = start(plan({"ignore-term", ready.string()}));
    ASSERT_TRUE(waitForFile(ready));
    std::vector<std::chrono::milliseconds> groupSignalledAt;
    // Notes the fake time of each group send and lets every signal through.
    signaler_->intercept = [&](const SentSignal& s) -> std::optional<int> {
        if (s.toGroup) {
            groupSignalledAt.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
                *fakeNow - std::chrono::steady_clock::time_point()));
        }
        return std::nullopt;
    };

    // A 0.1 s time-out with 20 ms polls and a 40 ms grace time.
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { supervisor().stop(kProfile, paths_, 0.1); }),
              "Profile " + kProfileUpper + " did not stop before the timeout.");
    signaler_->intercept = nullptr;
    ASSERT_FALSE(signaler_->sent.empty());
    EXPECT_FALSE(signaler_->sent.front().toGroup);
    EXPECT_EQ(signaler_->sent.front().target, run.rootPID);
    EXPECT_EQ(signaler_->count(SIGTERM, false), 1) << "the root's SIGTERM is sent once";
    // The 20 ms passes at 40, 60, 80 and 100 ms; none before the grace time.
    EXPECT_EQ(groupSignalledAt, (std::vector<std::chrono::milliseconds>{40ms, 60ms, 80ms, 100ms}));
    // The stop ends exactly at its 100 ms deadline on the fake clock.
    EXPECT_EQ(*fakeNow - std::chrono::steady_clock::time_point(), 100ms);
    finish(run);
}

TEST_F(ProcessSupervisorTest, StopSignalsTheRootAloneSoItsHelpersOutliveItThenEndsTheGroup) {
    const SubreaperScope adoptOrphans;
    // Only the root's own end may let the rest of the group be signalled.
    timing_.stopGraceTime = std::chrono::hours(1);
    // Two helpers beside the root, started by the browser mode.
    const auto run = start(browserPlan(2));
    const auto helpers = browserHelpers();
    ASSERT_EQ(helpers.size(), 2U);
    // Orphaned when the root exits, while the stop holds this thread.
    std::vector<std::thread> reapers;
    // One reaper per helper, since each is orphaned and adopted once the root exits.
    for (const pid_t helper : helpers) {
        reapers.emplace_back([helper] { (void)testing::reapAdoptedWithin(helper, testing::kEventWaitLimit); });
    }
    const auto stopped = supervisor().stop(kProfile, paths_, 5.0);
    for (auto& reaper : reapers) {
        reaper.join();
    }

    EXPECT_EQ(readFile(browserExit()), "clean\n") << "a helper was signalled with its root";
    EXPECT_EQ(stopped.state, ProcessRunState::managedGroupStoppedAwaitingConfirmation);
    // The root ended by itself with status 0 after its SIGTERM, so an exit code rather than a
    // signal is recorded.
    EXPECT_EQ(stopped.exitCode, 0);
    for (const pid_t helper : helpers) {
        EXPECT_FALSE(processExists(helper));
    }
    ASSERT_FALSE(signaler_->sent.empty());
    EXPECT_FALSE(signaler_->sent.front().toGroup);
    EXPECT_EQ(signaler_->sent.front().target, run.rootPID);
    EXPECT_EQ(signaler_->count(SIGTERM, false), 1);
    // The group send that follows the root's end reaches the helpers it left.
    EXPECT_GE(signaler_->count(SIGTERM, true), 1) << "the helpers left behind were signalled";
    supervisor().confirmCompletion(kProfile, run.runID, paths_);
}

TEST_F(ProcessSupervisorTest, AStopAfterTheRootEndedSignalsTheGroupAtOnce) {
    const SubreaperScope adoptOrphans;
    // With an hour's grace, only the root having ended can explain a group send.
    timing_.stopGraceTime = std::chrono::hours(1);
    const auto memberFile = temp_.path() / "member";
    const auto run = start(plan({"leave-member", memberFile.string()}));
    const auto memberText = waitForFile(memberFile);
    ASSERT_TRUE(memberText);
    const pid_t member = std::stoi(*memberText);
    // The root has exited and the member still lives before the stop begins.
    waitForState(ProcessRunState::rootExitedDescendantsRunning);
    std::thread reaper([member] { (void)testing::reapAdoptedWithin(member, testing::kEventWaitLimit); });

    const auto stopped = supervisor().stop(kProfile, paths_, 5.0);
    reaper.join();
    EXPECT_EQ(stopped.exitCode, 0);
    EXPECT_FALSE(processExists(member));
    // The root, already ended, gets no signal of its own.
    EXPECT_EQ(signaler_->count(SIGTERM, false), 0) << "the root had ended already";
    EXPECT_GE(signaler_->count(SIGTERM, true), 1);
    supervisor().confirmCompletion(kProfile, run.runID, paths_);
}

TEST_F(ProcessSupervisorTest, StopNeverSignalsAGroupWhoseRootIsNoLongerTheLaunchedProcess) {
    // ECHILD from the exit peek makes the root look like no child of ours, so only the identity
    // captured at launch can vouch for it.
    const platform::ExitPeek notOurChild{platform::ExitPeekState::failed, ECHILD};
    struct Case {
        std::string name;
        std::function<void(ScriptedRuntime&)> arrange;
        bool stops;
    };
    // Two readings that no longer match the launch, one non-child whose fresh capture differs, and
    // one non-child that still matches and may therefore be stopped.
    const std::vector<Case> cases{
        {"start time changed",
         [](ScriptedRuntime& r) {
             r.alterInformation = [](ProcessInformation& i) { i.startMicroseconds += 1; };
         },
         false},
        {"group changed",
         [](ScriptedRuntime& r) {
             r.alterInformation = [](ProcessInformation& i) { i.group += 1; };
         },
         false},
        {"no child of ours and another process now",
         [&](ScriptedRuntime& r) {
             r.peekResult = notOurChild;
             r.alterCapture = [](std::optional<LiveProcessIdentity> identity) {
                 if (identity) {
                     identity->startSeconds += 1;
                 }
                 return identity;
             };
         },
         false},
        {"no child of ours but still the same process",
         [&](ScriptedRuntime& r) { r.peekResult = notOurChild; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = start(plan({"wait"}));
        // The launch's sends are cleared, so only this stop's are counted.
        signaler_->sent.clear();
        c.arrange(*runtime_);
        if (c.stops) {
            // Once the first signal has gone out the point is made; from then on the real
            // exit peek sees the child die, so a slow machine cannot turn the dying root
            // (briefly unreadable in /proc) into a lost identity.
            signaler_->intercept = [&](const SentSignal&) -> std::optional<int> {
                runtime_->peekResult.reset();
                return std::nullopt;
            };
            const auto stopped = supervisor().stop(kProfile, paths_, 5.0);
            signaler_->intercept = nullptr;
            EXPECT_EQ(stopped.terminationSignal, SIGTERM);
            // The root's SIGTERM normally; a loaded machine may need the group's too.
            EXPECT_GE(signaler_->countOf(SIGTERM), 1);
            EXPECT_EQ(signaler_->countOf(SIGTERM), static_cast<int>(signaler_->sent.size()));
        } else {
            EXPECT_EQ(thrownMessage<MorvantaCoreError>(
                          [&] { supervisor().stop(kProfile, paths_, 5.0); }),
                      "Process identity for profile " + kProfileUpper + " is no longer safe.");
            // A mismatch sends nothing at all and leaves the root alive.
            EXPECT_TRUE(signaler_->sent.empty());
            EXPECT_EQ(::kill(run.rootPID, 0), 0);
        }
        // Restored before finishing, so status can read and reap the root normally.
        runtime_->alterInformation = nullptr;
        runtime_->peekResult.reset();
        runtime_->alterCapture = nullptr;
        if (c.stops) {
            supervisor().confirmCompletion(kProfile, run.runID, paths_);
        } else {
            // A refused stop leaves the run untouched in state running.
            EXPECT_EQ(supervisor().status(kProfile, paths_)->state, ProcessRunState::running);
            finish(run);
        }
    }
}

TEST_F(ProcessSupervisorTest, ATimeoutThatIsNotPositiveSendsNothing) {
    const auto run = start(plan({"wait"}));
    // NaN fails every comparison, so it is refused just as zero and negative values are.
    for (const double timeout : {0.0, -1.0, std::nan("")}) {
        SCOPED_TRACE(timeout);
        EXPECT_EQ(thrownMessage<MorvantaCoreError>(
                      [&] { supervisor().stop(kProfile, paths_, timeout); }),
                  "Stop timeout must be greater than zero.");
        // Checked before anything else, even the profile.
        EXPECT_EQ(thrownMessage<MorvantaCoreError>(
                      [&] { supervisor().stop(kOtherProfile, paths_, timeout); }),
                  "Stop timeout must be greater than zero.");
    }
    // No case sent any signal, whichever profile was named.
    EXPECT_TRUE(signaler_->sent.empty());
    EXPECT_EQ(supervisor().status(kProfile, paths_)->state, ProcessRunState::running);
    // No stop was journalled after the launch.
    EXPECT_EQ(eventsOf(run.logURL).back(), "launched");
    finish(run);
}

TEST_F(ProcessSupervisorTest, AGroupThatRefusesSignalsIsAskedToQuitNatively) {
    // An identity the fake terminator only records and compares; nothing resolves it here.
    const ApplicationTerminationIdentity identity("com.example.app", "/Applications/Example.app",
                                                  kApp);
    struct Case {
        std::string name;
        bool withIdentity;
        std::function<bool(std::int32_t)> quit;
        std::string error;  // empty: the stop succeeds
        std::optional<std::int32_t> terminationSignal;
    };
    // SIGTERM is refused with EPERM in every case, so a stop can go on only through the quit
    // request, and only when the plan carries an identity.
    const std::vector<Case> cases{
        {"application quits", true,
         [](std::int32_t pid) { return ::kill(pid, SIGTERM) == 0; }, "", SIGTERM},
        {"desktop reaps the root itself", true,
         [](std::int32_t pid) {
             ::kill(pid, SIGKILL);
             // Reaping here takes the exit status away from the supervisor, so the run ends with
             // no termination signal recorded.
             return ::waitpid(pid, nullptr, 0) == pid;
         },
         "", std::nullopt},
        {"request rejected", true, [](std::int32_t) { return false; },
         "Could not launch process: native application termination request was rejected.",
         std::nullopt},
        {"no termination identity", false, [](std::int32_t) { return true; },
         "Could not launch process: SIGTERM failed: Operation not permitted.", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto launchPlan = plan({"wait"});
        if (c.withIdentity) {
            launchPlan.applicationTerminationIdentity = identity;
        }
        const auto run = start(launchPlan);
        signaler_->sent.clear();
        terminator_->requests.clear();
        terminator_->onRequest = c.quit;
        // Refuses every SIGTERM, to the root or the group, and lets other signals pass.
        signaler_->intercept = [](const SentSignal& s) -> std::optional<int> {
            if (s.signal == SIGTERM) {
                return EPERM;
            }
            return std::nullopt;
        };

        if (c.error.empty()) {
            const auto stopped = supervisor().stop(kProfile, paths_, 5.0);
            EXPECT_EQ(stopped.state, ProcessRunState::managedGroupStoppedAwaitingConfirmation);
            EXPECT_EQ(stopped.terminationSignal, c.terminationSignal);
            EXPECT_FALSE(stopped.exitCode);
            // After the request SIGTERM is not tried again.
            EXPECT_EQ(signaler_->countOf(SIGTERM), 1);
            const auto events = eventsOf(run.logURL);
            // After launch: the quit request, the stop request, then the stop's outcome.
            ASSERT_GE(events.size(), 5U);
            EXPECT_EQ(std::vector<std::string>(events.begin() + 2, events.end()),
                      (std::vector<std::string>{"native_termination_requested", "stop_requested",
                                                "managed_group_stopped"}));
            supervisor().confirmCompletion(kProfile, run.runID, paths_);
        } else {
            EXPECT_EQ(thrownMessage<MorvantaCoreError>(
                          [&] { supervisor().stop(kProfile, paths_, 5.0); }),
                      c.error);
            EXPECT_EQ(supervisor().status(kProfile, paths_)->state, ProcessRunState::running);
            signaler_->intercept = nullptr;
            finish(run);
        }
        // A quit is asked once per stop, and never without an identity in the plan.
        EXPECT_EQ(terminator_->requests.size(), c.withIdentity ? 1U : 0U);
        if (!terminator_->requests.empty()) {
            EXPECT_EQ(terminator_->requests.front().first, run.rootPID);
            EXPECT_EQ(terminator_->requests.front().second, identity);
        }
        // No case, refused or not, ever falls back to SIGKILL.
        EXPECT_EQ(signaler_->countOf(SIGKILL), 0);
        signaler_->intercept = nullptr;
    }
}

// --- Without a run record ---

TEST_F(ProcessSupervisorTest, WithoutARunRecordOnlyTheLeaseDecides) {
    const std::string notRunning = "Profile " + kProfileUpper + " is not supervised.";
    const std::string recovery = "Profile " + kProfileUpper + " requires recovery before launch.";
    // With neither a run nor a lease, status has nothing to report.
    EXPECT_EQ(supervisor().status(kProfile, paths_), std::nullopt);
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { supervisor().stop(kProfile, paths_, 5); }),
              notRunning);
    EXPECT_EQ(thrownMessage<MorvantaCoreError>(
                  [&] { supervisor().confirmCompletion(kProfile, kRun1, paths_); }),
              notRunning);
    // These paths belong to kProfile, so asking about another id with them is a mismatch.
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { supervisor().status(kOtherProfile, paths_); }),
              coreMessage(MorvantaCoreError::profileIdentifierMismatch()));

    {
        // Even "{}" counts as a lease, and every call then asks for recovery.
        std::ofstream(paths_.leaseFile()) << "{}";
    }
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { supervisor().status(kProfile, paths_); }),
              recovery);
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { supervisor().stop(kProfile, paths_, 5); }),
              recovery);
    EXPECT_EQ(thrownMessage<MorvantaCoreError>(
                  [&] { supervisor().confirmCompletion(kProfile, kRun1, paths_); }),
              recovery);
}

// --- Confirmation ---

TEST_F(ProcessSupervisorTest, ConfirmationNeedsTheRunsIdAndAStoppedGroupAndHappensOnce) {
    const auto run = start(plan({"wait"}));
    // A wrong run id is refused even before readiness is looked at.
    EXPECT_EQ(thrownMessage<MorvantaCoreError>(
                  [&] { supervisor().confirmCompletion(kProfile, kRun2, paths_); }),
              coreMessage(MorvantaCoreError::runIdentityMismatch()));
    EXPECT_EQ(thrownMessage<MorvantaCoreError>(
                  [&] { supervisor().confirmCompletion(kProfile, kRun1, paths_); }),
              coreMessage(MorvantaCoreError::completionNotReady()));
    EXPECT_TRUE(fs::exists(paths_.leaseFile()));

    // The stop makes the run ready for confirmation.
    supervisor().stop(kProfile, paths_, 5.0);
    EXPECT_EQ(thrownMessage<MorvantaCoreError>(
                  [&] { supervisor().confirmCompletion(kProfile, kRun2, paths_); }),
              coreMessage(MorvantaCoreError::runIdentityMismatch()));
    EXPECT_EQ(supervisor().confirmCompletion(kProfile, kRun1, paths_).state,
              ProcessRunState::stoppedConfirmed);
    EXPECT_FALSE(fs::exists(paths_.leaseFile()));
    // A second confirmation is refused as not ready, not as absent, since the record remains.
    EXPECT_EQ(thrownMessage<MorvantaCoreError>(
                  [&] { supervisor().confirmCompletion(kProfile, kRun1, paths_); }),
              coreMessage(MorvantaCoreError::completionNotReady()));
    EXPECT_EQ(eventsOf(run.logURL).back(), "completion_confirmed");
}

TEST_F(ProcessSupervisorTest, AReplacedLeaseIsNotRemovedByConfirmation) {
    const auto run = start(plan({"wait"}));
    supervisor().stop(kProfile, paths_, 5.0);
    // Removing and recreating puts a new file at the same path, which the supervisor must tell
    // apart from the one the launch created.
    fs::remove(paths_.leaseFile());
    std::ofstream(paths_.leaseFile()) << "someone else's";

    EXPECT_EQ(thrownMessage<MorvantaCoreError>(
                  [&] { supervisor().confirmCompletion(kProfile, run.runID, paths_); }),
              "Profile " + kProfileUpper + " requires recovery before launch.");
    EXPECT_EQ(readFile(paths_.leaseFile()), "someone else's");
    // Confirmation failed, so the run still awaits it.
    EXPECT_EQ(supervisor().status(kProfile, paths_)->state,
              ProcessRunState::managedGroupStoppedAwaitingConfirmation);
}

// --- Release and recovery ---

TEST_F(ProcessSupervisorTest, AReleasedRunNeedsRecoveryWhichClearsItOnceTheGroupIsGone) {
    const auto run = start(plan({"wait"}));
    // Destroying the supervisor forgets the run without signalling it, and the lease stays on
    // disk.
    supervisor_.reset();
    EXPECT_EQ(::kill(run.rootPID, 0), 0) << "release must not signal the run";
    EXPECT_TRUE(fs::exists(paths_.leaseFile()));

    const std::string recovery = "Profile " + kProfileUpper + " requires recovery before launch.";
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { supervisor().status(kProfile, paths_); }),
              recovery);
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { start(plan({"wait"})); }), recovery);
    // The group still lives: recovery refuses and writes nothing.
    EXPECT_EQ(thrownMessage<MorvantaCoreError>(
                  [&] { supervisor().recoverStaleLease(kProfile, paths_); }),
              recovery);
    // Only the launch journal: the refused recovery wrote no journal of its own.
    EXPECT_EQ(directoryEntries(paths_.logs).size(), 1U);

    // Killing and reaping the root by hand empties its group, which makes the lease stale.
    ASSERT_EQ(::kill(run.rootPID, SIGKILL), 0);
    ASSERT_EQ(::waitpid(run.rootPID, nullptr, 0), run.rootPID);
    // canRecoverStaleLease only checks; the lease is still there until recoverStaleLease runs.
    supervisor().canRecoverStaleLease(kProfile, paths_);
    EXPECT_TRUE(fs::exists(paths_.leaseFile()));
    supervisor().recoverStaleLease(kProfile, paths_);
    EXPECT_FALSE(fs::exists(paths_.leaseFile()));
    // Recovery journals to recovery-<lower-case run id>.jsonl.
    EXPECT_TRUE(fs::exists(paths_.logs / ("recovery-" + kRun1.lowerString() + ".jsonl")));
    EXPECT_EQ(supervisor().status(kProfile, paths_), std::nullopt);

    // A profile with a run record in any state is not recovered here.
    const auto next = start(plan({"wait"}));
    finish(next);
    // The confirmed run's record still exists, so recovery is refused for this profile.
    EXPECT_EQ(thrownMessage<MorvantaCoreError>(
                  [&] { supervisor().canRecoverStaleLease(kProfile, paths_); }),
              recovery);
}

// Chromium rewrites its argument area; after a restart its run is still found from the
// lease and its route read, a fresh supervisor signals nothing of it, and once the user has
// closed it recovery clears the lease.
// A launch cut by the end of its process (a kill, a crash, a quit's end) at any step leaves
// nothing of its run alive, and a later supervisor's recovery clears what it left, journalled
// as any recovery, so that the profile launches again.
TEST_F(ProcessSupervisorTest, ALaunchCutAtAnyStepIsRecoveredAndTheProfileLaunchesAgain) {
    enum class Cut { beforeSpawn, rootHeld, afterRunningLine };
    struct Case {
        const char* name;
        Cut cut;
        std::size_t leaseLines;
    };
    const std::vector<Case> cases{
        {"before the spawn", Cut::beforeSpawn, 1},
        {"with the root held", Cut::rootHeld, 1},
        {"after the running line", Cut::afterRunningLine, 2},
    };
    // The roots of the cut launches come back to this process once their supervisor is gone.
    const SubreaperScope adopter;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A fresh profile per case, so no lease or journal carries over between cases.
        const ProfilePaths paths = preparedPaths(Uuid::random());
        const fs::path ran = temp_.path() / (std::string("ran-") + paths.profileID.lowerString());
        // A close-on-exec pipe carries the held root's pid out of the child process that is
        // killed.
        int pidPipe[2];
        ASSERT_EQ(::pipe2(pidPipe, O_CLOEXEC), 0);
        const platform::UniqueFd pidRead(pidPipe[0]);
        platform::UniqueFd pidWrite(pidPipe[1]);

        // The launch runs in a child process that must end by SIGKILL; its supervisor uses the
        // fixture's services.
        const auto outcome = testing::runInChildUntilSignal(SIGKILL, [&] {
            testing::KillPoint point;
            // The lease's second sync: its "running" line is written and not yet made durable.
            point.killingSync = testCase.cut == Cut::afterRunningLine ? 2 : 0;
            const testing::KillingFileWriter files(point);
            ProcessSupervisorTiming timing;
            timing.files = &files;
            ProcessSupervisor launching(runtime_, signaler_, terminator_, [] { return Uuid::random(); },
                                        timing);
            const ProcessLaunchPlan cutPlan{kMarker, {ran.string()}, {}, paths, std::nullopt};
            (void)launching.start(
                paths.profileID, cutPlan,
                [&] {
                    if (testCase.cut == Cut::beforeSpawn) {
                        ::raise(SIGKILL);
                    }
                },
                [&](std::int32_t pid) {
                    // Written before any kill, so the parent learns the root's pid even when the
                    // cut follows at once.
                    ASSERT_EQ(::write(pidWrite.get(), &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
                    if (testCase.cut == Cut::rootHeld) {
                        ::raise(SIGKILL);
                    }
                });
            // Reached only if no kill came.
            ADD_FAILURE() << "the launch was not cut";
        });
        // Closing our write end lets read return 0, not block, when the child never wrote a pid.
        pidWrite.reset();
        ASSERT_TRUE(WIFSIGNALED(outcome.waitStatus) && WTERMSIG(outcome.waitStatus) == SIGKILL);

        pid_t root = -1;
        const ssize_t read = ::read(pidRead.get(), &root, sizeof root);
        // Cut before the spawn, no pid was written.
        if (testCase.cut == Cut::beforeSpawn) {
            EXPECT_EQ(read, 0) << "a root was spawned";
        } else {
            ASSERT_EQ(read, static_cast<ssize_t>(sizeof root));
            // The held root died with its supervisor, before any code of its own ran.
            const auto status = testing::reapAdoptedWithin(root, testing::kEventWaitLimit);
            ASSERT_TRUE(status.has_value()) << "the held root outlived its supervisor";
            EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << *status;
        }
        // The report file is missing, so the held root never ran its own code.
        EXPECT_FALSE(fs::exists(ran)) << "the application ran";
        const auto leaseLines = linesOf(paths.leaseFile());
        // Killed at the second sync, the running line had already been written, so two lines are
        // on disk.
        ASSERT_EQ(leaseLines.size(), testCase.leaseLines);
        // The cut run's id is read from the lease's first line, which names it in every case.
        const Uuid cutRun = *Uuid::parse(nlohmann::json::parse(leaseLines.front()).at("runID").get<std::string>());

        // A new supervisor, as after a restart: the profile needs recovery, which clears it.
        EXPECT_EQ(anyThrownMessage([&] { (void)supervisor().status(paths.profileID, paths); }),
                  coreMessage(MorvantaCoreError::profileRecoveryRequired(paths.profileID)));
        // canRecoverStaleLease and recoverStaleLease both accept the lease a cut launch left.
        EXPECT_NO_THROW(supervisor().canRecoverStaleLease(paths.profileID, paths));
        EXPECT_NO_THROW(supervisor().recoverStaleLease(paths.profileID, paths));
        EXPECT_FALSE(fs::exists(paths.leaseFile()));
        // The recovery journal holds one record quoting every lease line.
        const auto evidence = linesOf(paths.logs / ("recovery-" + cutRun.lowerString() + ".jsonl"));
        ASSERT_EQ(evidence.size(), 1u);
        EXPECT_EQ(nlohmann::json::parse(evidence.front()).at("leaseJournal").size(), testCase.leaseLines);
        // The cut launch's own journal never got past its request.
        EXPECT_EQ(eventsOf(paths.logs / ("launch-" + cutRun.lowerString() + ".jsonl")),
                  std::vector<std::string>{"launch_requested"});

        // The profile launches again at once after recovery.
        const auto run = supervisor().start(paths.profileID, ProcessLaunchPlan{kApp, {"wait"}, {}, paths, std::nullopt},
                                            [] {}, [](std::int32_t) {});
        EXPECT_EQ(run.state, ProcessRunState::running);
        finish(run, paths);
    }
}

// A launch killed at every step it takes on the file system, from its lease's creation to its
// journal's last line before the resume: wherever it ends, its lease is absent or names its
// run in whole lines, nothing of the run is alive, and what the next start does (finishing a
// cut launch by itself, or the user's "Check and recover") makes the profile launchable.
TEST_F(ProcessSupervisorTest, ALaunchKilledAtEveryFileSystemStepLeavesTheProfileLaunchable) {
    const ProcessLaunchPlan marked{kMarker, {(temp_.path() / "ran").string()}, {}, paths_, std::nullopt};
    const auto rootEntries = directoryEntries(paths_.root);
    // The steps, counted on a launch that runs to its end.
    testing::FailingFileWriter counter;
    std::vector<testing::KillPoint> points;
    {
        ProcessSupervisorTiming timing;
        timing.files = &counter;
        auto counting = makeSupervisor(timing);
        std::optional<ProcessSnapshot> run;
        const auto creation = testing::creationStepsOf(
            [&] { run = counting->start(kProfile, marked, [] {}, [](std::int32_t) {}); });
        // Kill points come from the creation steps seen and from the counted writes, syncs and
        // locks.
        points = testing::creationKillPoints(creation);
        const auto writes = testing::writeKillPoints(counter.writes(), counter.syncs(), counter.locks());
        points.insert(points.end(), writes.begin(), writes.end());
        ASSERT_TRUE(waitForFile(temp_.path() / "ran"));
        // The marker exits by itself; reaping it by hand leaves the lease stale for recovery.
        ASSERT_EQ(::waitpid(run->rootPID, nullptr, 0), run->rootPID);
        // Dropping the counting supervisor leaves its lease on disk, which recovery then clears.
        counting.reset();
        supervisor().recoverStaleLease(kProfile, paths_);
        fs::remove(temp_.path() / "ran");
    }
    // The lease and the journal, each made and about to be published; the lease's two lines and
    // the journal's two, each not begun and cut short; the lease's two syncs; the lease's lock.
    ASSERT_EQ(points.size(), 15U);

    // The roots of the killed launches come back to this process.
    const SubreaperScope adopter;
    // A non-blocking read end, so a point before the spawn reads nothing instead of waiting.
    int pidPipe[2];
    ASSERT_EQ(::pipe2(pidPipe, O_CLOEXEC | O_NONBLOCK), 0);
    const platform::UniqueFd pidRead(pidPipe[0]);
    const platform::UniqueFd pidWrite(pidPipe[1]);
    std::size_t nextStartsRecovered = 0;
    // The first function runs the launch to be killed at the point; the second checks what the
    // kill left.
    testing::forEachKillPoint(
        points,
        [&](const testing::KillPoint& point) {
            const testing::KillingFileWriter files(point);
            ProcessSupervisorTiming timing;
            timing.files = &files;
            ProcessSupervisor launching(runtime_, signaler_, terminator_, [] { return Uuid::random(); },
                                        timing);
            (void)launching.start(kProfile, marked, [] {}, [&](std::int32_t pid) {
                ASSERT_EQ(::write(pidWrite.get(), &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
            });
        },
        [&](const testing::KillPoint&) {
            pid_t root = -1;
            // A short read means no root was spawned before this point's kill.
            if (::read(pidRead.get(), &root, sizeof root) == static_cast<ssize_t>(sizeof root)) {
                // The held root died with its launch, before any code of its own ran.
                const auto status = testing::reapAdoptedWithin(root, testing::kEventWaitLimit);
                ASSERT_TRUE(status.has_value()) << "the held root outlived its launch";
                EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << *status;
            }
            EXPECT_FALSE(fs::exists(temp_.path() / "ran")) << "the application ran";

            // The next start, as after a restart.
            supervisor_.reset();
            if (const auto lease = readFile(paths_.leaseFile())) {
                // Whole lines, and after the first at most the running line cut short.
                std::vector<std::string> lines;
                // Only text up to the last newline counts as whole lines; with no newline rfind
                // gives npos, npos + 1 wraps to 0, and no lines remain, which the next check
                // rejects.
                std::istringstream whole(lease->substr(0, lease->rfind('\n') + 1));
                for (std::string line; std::getline(whole, line);) {
                    lines.push_back(line);
                }
                ASSERT_TRUE(lines.size() == 1 || lines.size() == 2) << *lease;
                // A trailing fragment is allowed only after a lone first line, that is, a running
                // line cut short.
                EXPECT_TRUE(lease->ends_with('\n') || lines.size() == 1) << *lease;
                const auto first = nlohmann::json::parse(lines.front());
                EXPECT_EQ(first.at("state"), "starting");
                const Uuid cutRun = *Uuid::parse(first.at("runID").get<std::string>());
                // A single line means the run was never named, so the next start treats it as
                // interrupted.
                if (lines.size() == 1) {
                    // Its start finishes a launch cut before it named its run by itself.
                    EXPECT_TRUE(supervisor().hasInterruptedRecovery(kProfile, paths_));
                } else {
                    EXPECT_EQ(nlohmann::json::parse(lines.back()).at("state"), "running");
                    EXPECT_NO_THROW(supervisor().canRecoverStaleLease(kProfile, paths_));
                }
                EXPECT_NO_THROW(supervisor().recoverStaleLease(kProfile, paths_));
                EXPECT_FALSE(fs::exists(paths_.leaseFile()));
                const auto evidence = linesOf(paths_.logs / ("recovery-" + cutRun.lowerString() + ".jsonl"));
                ASSERT_EQ(evidence.size(), 1U);
                // The recovery record quotes as many lease lines as were whole.
                EXPECT_EQ(nlohmann::json::parse(evidence.front()).at("leaseJournal").size(), lines.size());
                ++nextStartsRecovered;
            }
            // After any kill point, with or without a lease, the profile ends with no run record.
            EXPECT_EQ(supervisor().status(kProfile, paths_), std::nullopt);
            // A full launch and finish, so the next point starts from a free profile.
            finish(supervisor().start(kProfile, plan({"wait"}), [] {}, [](std::int32_t) {}));
            EXPECT_TRUE(childrenOfThisProcess().empty());
        });
    // Only a kill before the publication (its temporary made, locked, its line not begun or
    // cut short, synced, about to be published) leaves no lease.
    EXPECT_EQ(nextStartsRecovered, points.size() - 6);

    // What the kills left besides is only creations' temporaries, which block nothing above
    // and which a start a day later removes.
    const platform::UniqueFd base(::open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Dated past the abandonment age, so every temporary the kills left counts as abandoned.
    SecureFileSystem::removeAbandonedCreations(
        base.get(), std::chrono::system_clock::now() + SecureFileSystem::abandonedCreationAge + 1h);
    // Once removed, the root's listing matches what it was before any kill.
    EXPECT_EQ(directoryEntries(paths_.root), rootEntries);
    for (const auto& name : directoryEntries(paths_.logs)) {
        EXPECT_FALSE(ProfilePaths::isTemporaryCreationName(name)) << name;
    }
}

// While a launch is under way its lease's first line stands alone; no recovery may take it
// then, though its root is not named yet.
TEST_F(ProcessSupervisorTest, ALaunchUnderWayIsNeverRecovered) {
    // Runs inside each check, while the launch is still under way.
    const auto probe = [&](const char* step) {
        SCOPED_TRACE(step);
        ASSERT_EQ(linesOf(paths_.leaseFile()).size(), 1u);
        // The launch holds a quit hold for the whole time it runs.
        EXPECT_TRUE(platform::quitHoldsHeld(platform::QuitChange::launch) > 0) << "a quit would not say it cut this";
        // Another supervisor, as a second process over the same base would have.
        auto other = makeSupervisor({});
        // A one-line lease of a live launch is refused and not taken for an interrupted one.
        EXPECT_EQ(anyThrownMessage([&] { other->recoverStaleLease(kProfile, paths_); }),
                  coreMessage(MorvantaCoreError::profileRecoveryRequired(kProfile)));
        EXPECT_FALSE(other->hasInterruptedRecovery(kProfile, paths_));
        EXPECT_EQ(linesOf(paths_.leaseFile()).size(), 1u);
    };
    const auto run = supervisor().start(kProfile, plan({"wait"}), [&] { probe("before the spawn"); },
                                        [&](std::int32_t) { probe("with the root held"); });
    // The hold is released once start returns.
    EXPECT_EQ(platform::quitHoldsHeld(platform::QuitChange::launch), 0u);
    finish(run);
}

TEST_F(ProcessSupervisorTest, ARunThatRewroteItsArgumentsIsFoundAgainAfterARestart) {
    // No helpers, so the root alone is the browser.
    const auto run = start(browserPlan(0));
    ASSERT_TRUE(waitForFile(browserReady()));
    const auto commandLine = readFile("/proc/" + std::to_string(run.rootPID) + "/cmdline");
    ASSERT_TRUE(commandLine);
    // One NUL in the whole command line means the arguments were rewritten into a single string.
    EXPECT_EQ(std::count(commandLine->begin(), commandLine->end(), '\0'), 1) << *commandLine;
    EXPECT_NE(commandLine->find(kApp.string() + " --user-data-dir="), std::string::npos);
    // A restart: the new supervisor knows nothing of the run.
    supervisor_.reset();
    signaler_->sent.clear();

    // The run is found again from the lease, and its route read from the live root's arguments.
    const auto observation = ProfileRuntimeObserver().observeWithRoute(paths_, kApp);
    EXPECT_EQ(observation.snapshot.runID, run.runID);
    EXPECT_EQ(observation.snapshot.rootPID, run.rootPID);
    EXPECT_EQ(observation.usageRoute,
              ProfileUsageRoute::proxy(
                  ProfileProxyConfiguration(ProfileProxyScheme::socks5, "127.0.0.1", 1080)));

    const std::string recovery = "Profile " + kProfileUpper + " requires recovery before launch.";
    // The new supervisor will not stop a run it did not launch.
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { supervisor().stop(kProfile, paths_, 5); }),
              recovery);
    EXPECT_EQ(thrownMessage<MorvantaCoreError>(
                  [&] { supervisor().canRecoverStaleLease(kProfile, paths_); }),
              recovery);
    // Nothing was signalled after the restart.
    EXPECT_TRUE(signaler_->sent.empty());

    // The user closes it.
    ASSERT_EQ(::kill(run.rootPID, SIGTERM), 0);
    // Once the root is reaped its group is empty, so the lease is stale.
    ASSERT_EQ(::waitpid(run.rootPID, nullptr, 0), run.rootPID);
    supervisor().recoverStaleLease(kProfile, paths_);
    EXPECT_FALSE(fs::exists(paths_.leaseFile()));
    EXPECT_EQ(supervisor().status(kProfile, paths_), std::nullopt);
}

// --- Values and collaborators ---

TEST(SanitizedEnvironmentTest, KeepsOnlyTheAllowListThenAppliesOverrides) {
    struct Case {
        std::string name;
        EnvironmentMap host;
        EnvironmentMap overrides;
        EnvironmentMap expected;
    };
    // Every name the allow list keeps, including those the graphical session needs.
    const EnvironmentMap everyKept{
        {"LANG", "1"},
        {"LC_ALL", "2"},
        {"LC_CTYPE", "3"},
        {"LOGNAME", "4"},
        {"PATH", "5"},
        {"SHELL", "6"},
        {"TERM", "7"},
        {"TMPDIR", "8"},
        {"TZ", "9"},
        {"USER", "10"},
        // The graphical session.
        {"DISPLAY", ":3"},
        {"WAYLAND_DISPLAY", "wayland-0"},
        {"XAUTHORITY", "/run/user/1000/xauth"},
        {"XDG_RUNTIME_DIR", "/run/user/1000"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"},
        {"XDG_SESSION_TYPE", "x11"},
        {"XDG_CURRENT_DESKTOP", "GNOME"},
        {"XMODIFIERS", "@im=ibus"},
        {"GTK_IM_MODULE", "ibus"},
        {"QT_IM_MODULE", "ibus"}};
    // Names match case-sensitively, so lower-case lang and display are dropped; HOME passes only
    // as an override.
    const std::vector<Case> cases{
        {"every allowed name passes", everyKept, {}, everyKept},
        {"others are dropped",
         {{"HOME", "/h"},
          {"LD_PRELOAD", "x"},
          {"http_proxy", "p"},
          {"PATH", "/p"},
          {"lang", "x"},
          {"display", ":1"},
          {"__CF_USER_TEXT_ENCODING", "0x1F5:0x0:0x0"},
          {"XDG_CONFIG_HOME", "/h/.config"},
          {"QT_QPA_PLATFORM", "offscreen"}},
         {},
         {{"PATH", "/p"}}},
        {"default PATH", {{"HOME", "/h"}}, {}, {{"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"}}},
        {"overrides win and add",
         {{"PATH", "/p"}, {"TERM", "xterm"}, {"DISPLAY", ":0"}, {"XMODIFIERS", "@im=fcitx"}},
         {{"PATH", "/q"}, {"HOME", "/profile/home"}, {"DISPLAY", ":7"}},
         {{"DISPLAY", ":7"},
          {"HOME", "/profile/home"},
          {"PATH", "/q"},
          {"TERM", "xterm"},
          {"XMODIFIERS", "@im=fcitx"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The result is compared as a whole map, so an extra or missing name fails.
        EXPECT_EQ(sanitizedEnvironment(c.host, c.overrides), c.expected);
    }
}

// Answers every pid with the same handle, so the terminator's own pid and field checks decide.
class FakeResolver final : public RunningApplicationResolving {
public:
    std::optional<RunningApplicationHandle> handle;
    std::optional<RunningApplicationHandle> runningApplication(std::int32_t) override {
        return handle;
    }
};

TEST(RunningApplicationTerminatorTest, AsksOnlyTheExactApplicationToQuit) {
    const ApplicationTerminationIdentity expected(
        "com.example.app", "/Applications/Example.app/",
        "/Applications/Example.app/Contents/MacOS/Example");
    // A trailing slash on the bundle location is dropped.
    EXPECT_EQ(expected.bundleURL, "/Applications/Example.app");

    struct Case {
        std::string name;
        std::function<void(std::optional<RunningApplicationHandle>&)> change;
        bool accepted;
    };
    // Pid, bundle id, bundle location and executable must all be present and equal; an executable
    // path with . and .. segments still matches once normalised.
    const std::vector<Case> cases{
        {"exact match", [](auto&) {}, true},
        {"location written differently",
         [](auto& h) {
             h->executableURL = "/Applications/./Example.app/Contents/MacOS/../MacOS/Example";
         },
         true},
        {"no application", [](auto& h) { h.reset(); }, false},
        {"another pid", [](auto& h) { h->processIdentifier = 43; }, false},
        {"no bundle identifier", [](auto& h) { h->bundleIdentifier.reset(); }, false},
        {"another bundle identifier", [](auto& h) { h->bundleIdentifier = "com.example.other"; },
         false},
        {"no bundle location", [](auto& h) { h->bundleURL.reset(); }, false},
        {"another bundle", [](auto& h) { h->bundleURL = "/Applications/Other.app"; }, false},
        {"no executable", [](auto& h) { h->executableURL.reset(); }, false},
        {"another executable",
         [](auto& h) { h->executableURL = "/Applications/Example.app/Contents/MacOS/Helper"; },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto resolver = std::make_shared<FakeResolver>();
        int quitRequests = 0;
        resolver->handle = RunningApplicationHandle{
            42, "com.example.app", "/Applications/Example.app",
            "/Applications/Example.app/Contents/MacOS/Example", [&] {
                ++quitRequests;
                return true;
            }};
        c.change(resolver->handle);
        // A new terminator per case over a resolver whose handle the case changed.
        RunningApplicationTerminator terminator(resolver);
        EXPECT_EQ(terminator.requestQuit(42, expected), c.accepted);
        // The quit action runs only when every field matches.
        EXPECT_EQ(quitRequests, c.accepted ? 1 : 0);
    }

    // The application may still refuse.
    auto resolver = std::make_shared<FakeResolver>();
    resolver->handle = RunningApplicationHandle{42, "com.example.app", "/Applications/Example.app",
                                                "/Applications/Example.app/Contents/MacOS/Example",
                                                [] { return false; }};
    // Even an exact match returns the application's own answer.
    EXPECT_FALSE(RunningApplicationTerminator(resolver).requestQuit(42, expected));
    // This desktop's own resolver finds nothing, so nothing is ever asked.
    EXPECT_FALSE(RunningApplicationTerminator().requestQuit(::getpid(), expected));
}

TEST(ProcessSnapshotTest, EncodesFieldNamesOmitsAbsentValuesAndReadsBack) {
    ProcessSnapshot snapshot;
    snapshot.profileID = kProfile;
    snapshot.runID = kRun1;
    snapshot.rootPID = 4242;
    snapshot.processGroupID = 4242;
    snapshot.state = ProcessRunState::rootExitedDescendantsRunning;
    snapshot.startedAt = kStartedAt;
    // The space in the path is written as %20 in the encoded file URL.
    snapshot.logURL = "/base/Profiles/x/logs/launch-a b.jsonl";
    const nlohmann::json minimal = snapshot;
    // Absent optional fields are left out, keys come sorted, and startedAt is seconds with a
    // fraction.
    EXPECT_EQ(minimal.dump(),
              R"({"logURL":"file:///base/Profiles/x/logs/launch-a%20b.jsonl",)"
              R"("processGroupID":4242,)"
              R"("profileID":")" + kProfileUpper + R"(","rootPID":4242,"runID":")" + kRun1Upper +
                  R"(","startedAt":1709294400.25,"state":"rootExitedDescendantsRunning"})");
    // Decoding the encoded form gives back an equal snapshot.
    EXPECT_EQ(minimal.get<ProcessSnapshot>(), snapshot);

    snapshot.exitCode = 3;
    snapshot.terminationSignal = 15;
    snapshot.continuityWarning = "proxy changed";
    snapshot.vlessHealth = VLESSRuntimeHealth::unavailable(kStartedAt);
    snapshot.rootIdentity = LiveProcessIdentity{4242, 4242, 1000, 5, 6, "/bin/app", "boot"};
    const nlohmann::json full = snapshot;
    // With every optional field set, the round trip still gives an equal snapshot.
    EXPECT_EQ(full.get<ProcessSnapshot>(), snapshot);

    // Every state's raw name reads back as that same state.
    for (const auto state :
         {ProcessRunState::running, ProcessRunState::rootExitedDescendantsRunning,
          ProcessRunState::managedGroupStoppedAwaitingConfirmation,
          ProcessRunState::stoppedConfirmed}) {
        EXPECT_EQ(processRunStateFromRaw(toRaw(state)), state);
    }
    // An unknown state name and a missing required field each make decoding throw.
    auto bad = minimal;
    bad["state"] = "stopping";
    EXPECT_ANY_THROW((void)bad.get<ProcessSnapshot>());
    bad = minimal;
    bad.erase("runID");
    EXPECT_ANY_THROW((void)bad.get<ProcessSnapshot>());
}

}  // namespace
}  // namespace morvanta
