#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/AppModel.h"
#include "app/ManagedProfileLifecycleService.h"
#include "app/ProductionLifecycleComponents.h"
#include "core/adapters/ManagedBundleInspectors.h"
#include "core/foundation/ProfilePreparer.h"
#include "core/supervision/ApplicationTerminating.h"
#include "core/supervision/ProcessSignaling.h"
#include "core/supervision/SupervisedProcessRuntime.h"
#include "testing/FailingFileWriter.h"
#include "testing/ProcessInspection.h"
#include "testing/ScopedEnvironmentVariable.h"
#include "testing/TempDirectory.h"
#include "testing/app/AppModelAccess.h"
#include "testing/app/AppModelHarness.h"
#include "testing/app/CatalogDoubles.h"
#include "testing/app/ProfileFixtures.h"
#include "testing/foundation/PrivateFileKillPoints.h"

// Starts of the program over one real base: a Chrome profile whose run was recorded by an
// earlier start and ended while no Morvanta ran, the real supervisor and lifecycle service,
// and a model per start whose catalog lists that profile.

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using State = ProfileLifecycleViewState;
using testing::AppModelAccess;
using testing::AppModelHarness;

const fs::path kApp = fs::path(MORVANTA_TEST_HELPER_DIR) / "morvanta-test-app";
constexpr char kRecovered[] = "Stale launch state recovered";

class InterruptedRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing::childrenOfThisProcess().empty());
        ASSERT_EQ(::mkdir(base().c_str(), 0700), 0);
        ProfilePreparer(base()).prepare(paths());
        profile_.adapterIdentifier = std::string(ChromeLaunchAdapter::adapterIdentifier);
        profile_.application.bundleIdentifier = std::string(ChromeBundleInspector::expectedBundleIdentifier);
        profile_.application.bundlePath = (home_.path() / "Applications" / "Google Chrome.app").string();
    }
    void TearDown() override { EXPECT_TRUE(testing::childrenOfThisProcess().empty()); }

    [[nodiscard]] fs::path base() const { return home_.path() / "base"; }
    [[nodiscard]] ProfilePaths paths() const { return ProfilePaths(profile_.id, base()); }

    // A run launched by a start that then ended, and closed while no Morvanta ran: its lease
    // stays and its process group is gone.
    Uuid leaveEndedRun() {
        auto supervisor = std::make_unique<ProcessSupervisor>();
        const auto run = supervisor->start(profile_.id, ProcessLaunchPlan{kApp, {"wait"}, {}, paths(), std::nullopt},
                                           [] {}, [](std::int32_t) {});
        supervisor.reset();
        EXPECT_EQ(::kill(-run.processGroupID, SIGKILL), 0);
        EXPECT_EQ(::waitpid(run.rootPID, nullptr, 0), run.rootPID);
        EXPECT_TRUE(fs::exists(paths().leaseFile()));
        return run.runID;
    }

    // One start of the program: its model has loaded the catalog and the profile's state.
    // Its supervisor's recovery writes and syncs through `files`.
    struct Start {
        std::unique_ptr<AppModelHarness> harness;
        std::unique_ptr<AppModel> model;

        void settle() const {
            while (harness->main->drain() + harness->background->drain() > 0) {
            }
        }
        [[nodiscard]] std::optional<State> state(const Uuid& profileID) const {
            return AppModelAccess::entry(model->profileLifecycleStates, profileID);
        }
        void perform(const Uuid& profileID) const {
            AppModelAccess::startWorkflow(*model, model->performLifecycleAction(profileID));
            settle();
        }
    };
    Start start(const platform::FileWriter& files = platform::FileWriter::system()) {
        Start started;
        started.harness = std::make_unique<AppModelHarness>(base());
        auto store = std::make_shared<testing::ScriptedProfileStore>(base());
        store->queue(ProfileCatalogSnapshot{{profile_}, ProfileCatalogDurability::confirmed});
        const auto inspector = std::make_shared<testing::RecordingInspector>();
        AppModelServices& services = started.harness->services;
        services.repository = store;
        services.inspector = services.claudeInspector = services.zcodeInspector = services.chromeInspector =
            inspector;

        ProcessSupervisorTiming timing;
        timing.recovery.files = &files;
        auto core = LifecycleCoreComponents::standard(base());
        core.supervisor = std::make_shared<ProcessSupervisor>(
            std::make_shared<DarwinSupervisedProcessRuntime>(), std::make_shared<DarwinProcessSignaler>(),
            std::make_shared<RunningApplicationTerminator>(), [] { return Uuid::random(); }, timing);
        services.lifecycle = std::make_shared<ManagedProfileLifecycleService>(
            ManagedProfileLifecycleService::composeMembers(wrapCoreComponents(core)));

        started.model = started.harness->makeModel();
        started.model->startLoad();
        started.settle();
        return started;
    }

    // How often the profile's activity says that run `runID` was recovered.
    int recoveriesShown(const Start& started, const Uuid& runID) const {
        started.model->refreshActivity();
        started.settle();
        const auto& events = started.model->activityEvents();
        return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const ProfileHistoryEvent& event) {
            return event.profileID == profile_.id && event.runID == runID && event.summary == kRecovered;
        }));
    }

    testing::TempDirectory home_;
    testing::ScopedEnvironmentVariable homeVariable_{"HOME", home_.path().string()};
    AppProfile profile_ = testing::namedProfile("Browser", 1);
};

TEST_F(InterruptedRecoveryTest, AnEndedRunWaitsForTheUsersRecovery) {
    const Uuid run = leaveEndedRun();
    const Start first = start();
    ASSERT_TRUE(first.state(profile_.id));
    EXPECT_EQ(first.state(profile_.id)->kind(), State::Case::recoveryRequired);
    EXPECT_TRUE(fs::exists(paths().leaseFile()));

    first.perform(profile_.id);
    EXPECT_EQ(first.state(profile_.id), State::stopped());
    EXPECT_FALSE(fs::exists(paths().leaseFile()));
    EXPECT_EQ(recoveriesShown(first, run), 1);
}

// The user's recovery, with the program quit while it runs: the process ends under the
// running job, wherever it is. The next start finishes it by itself, once.
TEST_F(InterruptedRecoveryTest, TheNextStartFinishesARecoveryThatAQuitCutShort) {
    // The writes and syncs of one whole recovery.
    leaveEndedRun();
    testing::FailingFileWriter counter;
    {
        const Start counted = start(counter);
        counted.perform(profile_.id);
        ASSERT_EQ(counted.state(profile_.id), State::stopped());
    }
    const auto points = testing::writeKillPoints(counter.writes(), counter.syncs());
    // The evidence line not begun and cut short; the syncs of the journal, of the logs
    // folder, and of the profile folder once the lease is gone.
    ASSERT_EQ(points.size(), 5U);

    Uuid run = leaveEndedRun();
    testing::forEachKillPoint(
        points,
        [&](const testing::KillPoint& point) {
            const testing::KillingFileWriter files(point);
            const Start cut = start(files);
            if (cut.state(profile_.id) && cut.state(profile_.id)->kind() == State::Case::recoveryRequired) {
                cut.perform(profile_.id);
            }
        },
        [&](const testing::KillPoint&) {
            const Start next = start();
            EXPECT_EQ(next.state(profile_.id), State::stopped());
            EXPECT_FALSE(fs::exists(paths().leaseFile()));
            EXPECT_EQ(recoveriesShown(next, run), 1);
            EXPECT_EQ(next.model->actionError(), std::nullopt);
            // The next point starts from a fresh ended run.
            fs::remove(paths().leaseFile());
            run = leaveEndedRun();
        });
}

}  // namespace
}  // namespace morvanta
