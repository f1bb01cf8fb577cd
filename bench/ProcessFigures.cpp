// Figures of process inspection and supervision: group enumeration, live identity, the
// stop of a group and the durable lease a launch writes.

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/Figures.h"
#include "core/foundation/DarwinProcessRuntime.h"
#include "core/foundation/LiveProcessIdentity.h"
#include "core/foundation/ProfilePaths.h"
#include "core/foundation/ProfilePreparer.h"
#include "core/foundation/Uuid.h"
#include "core/supervision/ProcessSupervisor.h"
#include "testing/ChildProcess.h"
#include "testing/FileInspection.h"
#include "testing/ProcessInspection.h"
#include "testing/TempDirectory.h"
#include "testing/TestProcess.h"

namespace morvanta::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kHelpers = MORVANTA_TEST_HELPER_DIR;
const fs::path kTestProcess = kHelpers / "morvanta-test-process";
const fs::path kTestApp = kHelpers / "morvanta-test-app";
constexpr int kSleepingGroupSize = 500;
constexpr int kStoppedGroupSize = 50;
const Uuid kProfile = *Uuid::parse("6B29FC40-CA47-4C8B-9B1D-3A2E5F7C8D90");

// A group of 500 sleeping processes: the helper and the 499 children it forks. They all
// end when their shared standard input closes, and the helper's TestProcess kills the
// group and reaps each of them by its pid.
struct SleepingGroup {
    testing::TestProcess leader{kTestProcess,
                                {"fork-group", std::to_string(kSleepingGroupSize - 1)},
                                {.ownGroup = true, .adoptDescendants = true}};
    SleepingGroup() { (void)leader.waitUntilReady(); }
};

// One sleeping process whose identity is captured.
struct Sleeper {
    testing::TestProcess process{kTestProcess, {"sleep"}};
    Sleeper() { (void)process.waitUntilReady(); }
};

std::unique_ptr<SleepingGroup> sleepingGroup;
std::unique_ptr<Sleeper> sleeper;

SleepingGroup& theSleepingGroup() {
    if (!sleepingGroup) {
        sleepingGroup = std::make_unique<SleepingGroup>();
    }
    return *sleepingGroup;
}

Sleeper& theSleeper() {
    if (!sleeper) {
        sleeper = std::make_unique<Sleeper>();
    }
    return *sleeper;
}

void groupEnumeration(benchmark::State& state) {
    const pid_t group = theSleepingGroup().leader.pid();
    const DarwinProcessRuntime runtime;
    std::size_t members = 0;
    for (auto _ : state) {
        const auto pids = runtime.groupMembers(group);
        members = pids.size();
        benchmark::DoNotOptimize(pids.data());
    }
    if (members != kSleepingGroupSize) {
        reportFailure(state, "found " + std::to_string(members) + " members, not " +
                                 std::to_string(kSleepingGroupSize));
    }
}

void groupEnumerationByPgrep(benchmark::State& state) {
    const std::string group = std::to_string(theSleepingGroup().leader.pid());
    for (auto _ : state) {
        if (testing::runCommand({"pgrep", "-g", group}) != 0) {
            reportFailure(state, "pgrep -g " + group + " failed");
            break;
        }
    }
}

void identityCapture(benchmark::State& state) {
    const pid_t pid = theSleeper().process.pid();
    for (auto _ : state) {
        const auto identity = LiveProcessIdentity::capture(pid);
        if (!identity || !identity->isCurrent()) {
            reportFailure(state, "no current identity of " + std::to_string(pid));
            break;
        }
    }
}

void identityByPs(benchmark::State& state) {
    const std::string pid = std::to_string(theSleeper().process.pid());
    for (auto _ : state) {
        if (testing::runCommand({"ps", "-o", "lstart=", "-p", pid}) != 0) {
            reportFailure(state, "ps -o lstart= -p " + pid + " failed");
            break;
        }
    }
}

// Each iteration launches a group of 50 through the supervisor and stops it; the time
// counted is from the group's last exit (its root writes that time) to stop returning.
void groupStop(benchmark::State& state) {
    const testing::TempDirectory temp;
    const fs::path base = temp.path() / "base";
    fs::create_directory(base);
    fs::permissions(base, fs::perms::owner_all, fs::perm_options::replace);
    const ProfilePaths paths(kProfile, base);
    ProfilePreparer(base).prepare(paths);
    const fs::path ready = temp.path() / "ready";
    const fs::path exited = temp.path() / "exited";
    const ProcessLaunchPlan plan{
        kTestApp,
        {"term-group", std::to_string(kStoppedGroupSize), ready.string(), exited.string()},
        {},
        paths,
        std::nullopt};

    ProcessSupervisor supervisor;
    std::vector<double> delays;
    for (auto _ : state) {
        fs::remove(ready);
        fs::remove(exited);
        const auto run = supervisor.start(kProfile, plan, [] {}, [](std::int32_t) {});
        const bool started = testing::waitForFile(ready).has_value();
        // Stopped and confirmed whatever happened, so no process outlives the benchmark.
        (void)supervisor.stop(kProfile, paths, 10.0);
        const auto returned = Clock::now();
        (void)supervisor.confirmCompletion(kProfile, run.runID, paths);
        const auto lastExit = testing::readFileIfPresent(exited);
        if (!started || !lastExit) {
            reportFailure(state, "the group did not start or its root did not record its exit");
            break;
        }
        const Clock::time_point exitedAt(std::chrono::nanoseconds(std::stoll(*lastExit)));
        const double seconds = std::chrono::duration<double>(returned - exitedAt).count();
        state.SetIterationTime(seconds);
        delays.push_back(seconds);
    }
    if (!delays.empty()) {
        std::sort(delays.begin(), delays.end());
        state.counters["median"] = delays[delays.size() / 2];
        state.counters["poll_interval"] =
            std::chrono::duration<double>(ProcessSupervisorTiming{}.stopPollInterval).count();
    }
}

// A launch makes the durable run lease: created exclusively, then its two lines each
// written and fsynced. Only start is timed; the stop and confirmation that clear the lease
// for the next iteration are not.
void launchWithLease(benchmark::State& state) {
    const testing::TempDirectory temp;
    const fs::path base = temp.path() / "base";
    fs::create_directory(base);
    fs::permissions(base, fs::perms::owner_all, fs::perm_options::replace);
    const ProfilePaths paths(kProfile, base);
    ProfilePreparer(base).prepare(paths);
    const ProcessLaunchPlan plan{kTestApp, {"wait"}, {}, paths, std::nullopt};

    ProcessSupervisor supervisor;
    for (auto _ : state) {
        const auto started = Clock::now();
        const auto run = supervisor.start(kProfile, plan, [] {}, [](std::int32_t) {});
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
        (void)supervisor.stop(kProfile, paths, 10.0);
        (void)supervisor.confirmCompletion(kProfile, run.runID, paths);
    }
}

}  // namespace

void registerProcessFigures(const RunPlan& plan) {
    addFigure(plan, "group_enumeration/ours", groupEnumeration);
    addFigure(plan, "group_enumeration/pgrep", groupEnumerationByPgrep);
    addFigure(plan, "identity/ours", identityCapture);
    addFigure(plan, "identity/ps", identityByPs);
    auto* stop = addFigure(plan, "group_stop/ours", groupStop, Timing::manual);
    if (!plan.iterations) {
        // Each iteration takes at least one poll interval; enough for a steady median.
        stop->Iterations(40);
    }
    addFigure(plan, "lease_write/ours", launchWithLease, Timing::manual);
}

void releaseProcessFixtures() {
    sleepingGroup.reset();
    sleeper.reset();
}

}  // namespace morvanta::bench
