/*
 * These tests launch a sealed Codex fixture bundle through CodexLaunchAdapter under a real
 * ProcessSupervisor. The bundle's executable writes a report of its arguments, environment and
 * open descriptors. Each test has a temporary HOME and a prepared profile base. TearDown checks
 * that no child process or open descriptor is left behind. The tests cover a normal launch, and
 * bundles changed or unapproved after planning that must never start. They also cover running code
 * with another hash, which is killed while suspended, and a Codex home that is a link, which fails
 * the launch.
 */
#include "core/adapters/CodexLaunchAdapter.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/adapters/CodeSigningAnchors.h"
#include "core/adapters/CodexBundleInspector.h"
#include "core/adapters/CodexCompatibilityApprovalStore.h"
#include "core/adapters/DesignatedRequirement.h"
#include "core/adapters/FakeCodeSignatureValidator.h"
#include "core/adapters/MachOArchitectureInspector.h"
#include "core/adapters/SecurityCodeSignatureValidator.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/ProfilePreparer.h"
#include "core/supervision/ProcessSupervisor.h"
#include "testing/ChildProcess.h"
#include "testing/ProcessInspection.h"
#include "testing/TempDirectory.h"
#include "testing/adapters/ChildReport.h"
#include "testing/adapters/FixtureBundle.h"
#include "testing/ScopedEnvironmentVariable.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FixtureBundle;

constexpr const char* kTeam = "2DC432GLL2";
// A fixed profile UUID, so paths_ and the supervisor calls refer to the same profile throughout a
// test.
const Uuid kProfile = *Uuid::parse("5A1E0D6B-2C3D-4E5F-8A9B-0C1D2E3F4A5B");

FixtureBundle::Plist codexPlist(const std::string& marketing, const std::string& build) {
    return {{"CFBundleIdentifier", "com.openai.codex"},
            {"CFBundleShortVersionString", marketing},
            {"CFBundleVersion", build},
            {"CFBundleExecutable", "Codex"},
            {"CFBundleName", "Codex"}};
}

// A sealed Codex bundle whose executable reports how it was started, launched under the
// real supervisor with a temporary home and base.
class CodexLaunchAdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Starting with no children lets the tests assert afterwards that the launch left none
        // behind.
        ASSERT_TRUE(testing::childrenOfThisProcess().empty());
        descriptorsBefore_ = testing::openDescriptorCount();
        // Points HOME into the temporary folder, so the default profile base lies inside the test
        // folder and is restored in TearDown.
        homeVariable_.emplace("HOME", (temp_.path() / "home").string());
        base_ = temp_.path() / "base";
        // mkdir with mode 0700 creates a private base that the preparer accepts without creating
        // it.
        ASSERT_EQ(::mkdir(base_.c_str(), 0700), 0);
        fs::create_directories(temp_.path() / "Applications");
        validator_ = std::make_shared<SecurityCodeSignatureValidator>(
            CodeSigningAnchors({{kTeam, key_.publicKey}}));
        store_.emplace(base_);
        inspector_ = std::make_shared<CodexBundleInspector>(
            validator_, std::make_shared<MachOArchitectureInspector>(), store_);
        // The profile is prepared in advance because launch() only validates it.
        ProfilePreparer(base_).prepare(paths_);
    }

    void TearDown() override {
        // The supervisor is destroyed first, so its descriptors are closed before leftover
        // children are ended and descriptors are counted.
        supervisor_.reset();
        testing::endLeftoverChildren();
        EXPECT_EQ(testing::openDescriptorCount(), descriptorsBefore_) << "descriptor left open";
        homeVariable_.reset();
    }

    // The default pair is in the built-in list, so launching needs no approval.
    FixtureBundle sealedBundle(const std::string& marketing = "26.903.61454",
                               const std::string& build = "8378") {
        FixtureBundle bundle(temp_.path() / "Applications", "ChatGPT.app",
                             codexPlist(marketing, build), "morvanta-test-report");
        bundle.addProgram("Resources/codex");
        EXPECT_EQ(bundle.seal(key_, "com.openai.codex", kTeam), 0);
        return bundle;
    }

    CodexLaunchAdapter adapter(std::shared_ptr<const CodeSignatureValidating> running = nullptr) {
        // A null argument falls back to the real validator. A fake is passed only to control the
        // check on the running process.
        return CodexLaunchAdapter(inspector_, running ? running : validator_, ProfilePreparer(base_));
    }

    CodexLaunchPlan plan(const CodexLaunchAdapter& codex, const CodexInstallation& installation) {
        // No proxy, one extra variable naming the report file, and one extra argument that must
        // end up last.
        return codex.makeLaunchPlan(installation, paths_, std::nullopt,
                                    {{"MORVANTA_TEST_REPORT", report_.string()}}, {"--verbose"});
    }

    // Waits until the run has ended, then confirms it so no lease is left.
    void finish(const ProcessSnapshot& run) {
        // Polls every 5 ms until the run awaits confirmation. It confirms even after the deadline,
        // so that failure shows up in the confirmation call.
        const auto deadline = std::chrono::steady_clock::now() + testing::kEventWaitLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto state = supervisor_->status(kProfile, paths_);
            if (state && state->state == ProcessRunState::managedGroupStoppedAwaitingConfirmation) {
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
        supervisor_->confirmCompletion(kProfile, run.runID, paths_);
    }

    std::string launchJournals() const {
        std::string text;
        // All files in logs are joined, so a search finds an event in any of the launch journals.
        for (const auto& entry : fs::directory_iterator(paths_.logs)) {
            std::ifstream input(entry.path());
            text += std::string(std::istreambuf_iterator<char>(input), {});
        }
        return text;
    }

    testing::TempDirectory temp_;
    std::optional<testing::ScopedEnvironmentVariable> homeVariable_;
    fs::path base_;
    ProfilePaths paths_{kProfile, temp_.path() / "base"};
    fs::path report_ = temp_.path() / "report";
    testing::TestSigningKey key_ = testing::TestSigningKey::generate();
    std::shared_ptr<SecurityCodeSignatureValidator> validator_;
    std::optional<CodexCompatibilityApprovalStore> store_;
    std::shared_ptr<CodexBundleInspector> inspector_;
    std::unique_ptr<ProcessSupervisor> supervisor_ = std::make_unique<ProcessSupervisor>();
    int descriptorsBefore_ = 0;
};

TEST_F(CodexLaunchAdapterTest, LaunchesTheSealedBundleWithThePlannedArgumentsAndEnvironment) {
    const auto bundle = sealedBundle();
    const auto codex = adapter();
    const auto launchPlan = plan(codex, inspector_->inspect(bundle.path()));
    // The Codex home does not exist yet, which shows that launch() itself creates it.
    ASSERT_FALSE(fs::exists(paths_.codexHome()));

    const ProcessSnapshot run = codex.launch(launchPlan, *supervisor_);
    finish(run);

    EXPECT_TRUE(fs::is_directory(paths_.codexHome()));
    testing::ChildReport report = testing::ChildReport::read(report_);
    EXPECT_EQ(report.arguments, launchPlan.process.arguments);
    EXPECT_EQ(report.arguments.back(), "--verbose");
    for (const auto& [name, value] : launchPlan.process.environmentOverrides) {
        EXPECT_EQ(report.environment[name], value) << name;
    }
    // The private Codex home is home/.codex inside the profile, not under the real HOME.
    EXPECT_EQ(report.environment["CODEX_HOME"], paths_.home.string() + "/.codex");
    // The plan had no proxy, so no proxy variable was added.
    EXPECT_FALSE(report.environment.contains("HTTP_PROXY"));
    // Only the standard streams reached the child, so no supervisor or test descriptor leaked into
    // it.
    EXPECT_EQ(report.descriptors, (std::set<int>{0, 1, 2}));
    // The lease file is gone after confirmation, which finish() performs.
    EXPECT_FALSE(fs::exists(paths_.leaseFile()));
}

TEST_F(CodexLaunchAdapterTest, ABundleChangedAfterPlanningIsNeverStarted) {
    struct Case {
        const char* name;
        std::string marketing;  // outside the built-in list: needs the approval
        std::function<void(const FixtureBundle&, CodexCompatibilityApprovalStore&)> change;
    };
    const Case cases[] = {
        {"executable touched", "26.903.61454",
         [](const FixtureBundle& bundle, CodexCompatibilityApprovalStore&) {
             // Identities keep whole seconds.
             fs::last_write_time(bundle.executable(), fs::last_write_time(bundle.executable()) + 2s);
         }},
        {"approval withdrawn", "27.1.0",
         [](const FixtureBundle&, CodexCompatibilityApprovalStore& store) {
             fs::remove(store.fileURL());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The bundle is rebuilt at the same path each time, so the second case does not reuse the
        // first case's files.
        fs::remove_all(temp_.path() / "Applications/ChatGPT.app");
        const auto bundle = sealedBundle(c.marketing, "8378");
        // Versions outside the built-in list are approved first, so planning succeeds and only the
        // later change can stop the launch.
        if (c.marketing != "26.903.61454") {
            store_->approve(inspector_->inspect(bundle.path()));
        }
        const auto codex = adapter();
        const auto launchPlan = plan(codex, inspector_->inspect(bundle.path()));
        // The change happens after planning, so the inspection done at launch differs from the
        // planned one.
        c.change(bundle, *store_);
        try {
            (void)codex.launch(launchPlan, *supervisor_);
            ADD_FAILURE() << "launched";
        } catch (const MorvantaCoreError& error) {
            EXPECT_EQ(error.kind(), MorvantaCoreError::Case::installationChanged);
            EXPECT_EQ(error.errorDescription(),
                      "The Codex installation changed after the launch plan was created.");
        }
        EXPECT_TRUE(testing::childrenOfThisProcess().empty());
        EXPECT_FALSE(fs::exists(paths_.leaseFile()));
        // No report file means the fixture executable never ran.
        EXPECT_FALSE(fs::exists(report_));
    }
}

TEST_F(CodexLaunchAdapterTest, RunningCodeOfAnotherHashIsKilledWhileSuspended) {
    const auto bundle = sealedBundle();
    auto running = std::make_shared<FakeCodeSignatureValidator>();
    // Reports the test team with a hash of 64 zeros, which differs from the sealed bundle's hash
    // and so must reject the suspended process.
    running->setRunningOutcome(CodeSignatureIdentity{kTeam, std::string(64, '0')});
    const auto codex = adapter(running);
    const auto launchPlan = plan(codex, inspector_->inspect(bundle.path()));
    try {
        (void)codex.launch(launchPlan, *supervisor_);
        ADD_FAILURE() << "launched";
    } catch (const MorvantaCoreError& error) {
        EXPECT_EQ(error.kind(), MorvantaCoreError::Case::installationChanged);
    }
    // The running code was checked exactly once, against the Codex requirement.
    ASSERT_EQ(running->calls().size(), 1u);
    EXPECT_EQ(running->calls()[0].requirement, DesignatedRequirement::codex);
    EXPECT_TRUE(testing::childrenOfThisProcess().empty());
    EXPECT_FALSE(fs::exists(paths_.leaseFile()));
    EXPECT_FALSE(fs::exists(report_));
    // The rejection is recorded in a launch journal even though nothing was started.
    EXPECT_NE(launchJournals().find("suspended_process_rejected"), std::string::npos);
}

TEST_F(CodexLaunchAdapterTest, ACodexHomeThatIsALinkFailsTheLaunch) {
    const auto bundle = sealedBundle();
    // The Codex home is made a link to the temporary folder before planning. Preparation has to
    // refuse it rather than follow it.
    fs::create_directory_symlink(temp_.path(), paths_.codexHome());
    const auto codex = adapter();
    const auto launchPlan = plan(codex, inspector_->inspect(bundle.path()));
    EXPECT_THROW((void)codex.launch(launchPlan, *supervisor_), MorvantaCoreError);
    EXPECT_FALSE(fs::exists(paths_.leaseFile()));
    EXPECT_FALSE(fs::exists(report_));
}

}  // namespace
}  // namespace morvanta
