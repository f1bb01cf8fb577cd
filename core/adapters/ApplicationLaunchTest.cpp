/*
 * Tests the Chrome, ZCode and Claude launch adapters end to end. Fixture bundles are built and
 * sealed with a key generated per fixture, inspected through a real signature validator anchored
 * on that key, planned and launched under a real ProcessSupervisor. The bundled executable writes
 * its arguments, environment and open descriptors to the report file named by a profile variable,
 * and the tests compare that report with the plan. SetUp requires that this process has no
 * children and records its descriptor count; TearDown ends leftover children and checks that count
 * again. Claude's launches go through an authorisation service whose clock the fixture controls.
 */
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "core/adapters/BrowserLaunchAdapters.h"
#include "core/adapters/ClaudeLaunchAdapter.h"
#include "core/adapters/CodeSigningAnchors.h"
#include "core/adapters/FakeCodeSignatureValidator.h"
#include "core/adapters/MachOArchitectureInspector.h"
#include "core/adapters/ManagedBundleInspectors.h"
#include "core/adapters/SecurityCodeSignatureValidator.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/supervision/ProcessSupervisor.h"
#include "testing/ChildProcess.h"
#include "testing/ProcessInspection.h"
#include "testing/TempDirectory.h"
#include "testing/adapters/ChildReport.h"
#include "testing/adapters/FixtureBundle.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FixtureBundle;

// One profile for every test, so paths_, status and confirmation all refer to the same profile.
const Uuid kProfile = *Uuid::parse("7B2E4C1D-3A5F-4B6C-9D8E-1F2A3B4C5D6E");

// One managed application other than Codex: how to seal it, plan it and launch it.
struct Application {
    // Used only to label failures through SCOPED_TRACE.
    const char* name;
    std::string identifier;
    std::string team;
    // Also names the bundle, as "<executable>.app", so re-sealing one application replaces its
    // previous bundle.
    std::string executable;
    // Plans with the report path as a profile variable and one profile argument.
    std::function<CodexLaunchPlan(const CodexInstallation&, const ProfilePaths&,
                                  const std::vector<ProfileEnvironmentVariable>&)>
        plan;
    // Returns the snapshot that finish needs for its run ID.
    std::function<ProcessSnapshot(const CodexLaunchPlan&, ProcessSupervisor&)> launch;
};

// Sealed bundles whose executable reports how it was started, launched under the real
// supervisor with a temporary home and base.
class ApplicationLaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without this check, the later childrenOfThisProcess().empty() expectations could be
        // satisfied or broken by children from elsewhere.
        ASSERT_TRUE(testing::childrenOfThisProcess().empty());
        descriptorsBefore_ = testing::openDescriptorCount();
        fs::create_directories(temp_.path() / "home");
        fs::create_directories(temp_.path() / "Applications");
        // Fails if the base already exists, so each test starts from a fresh base with mode 0700.
        ASSERT_EQ(::mkdir(base_.c_str(), 0700), 0);
        // Launch calls validatePrepared on these paths, so they must be prepared before any plan
        // is started.
        ProfilePreparer(base_).prepare(paths_);
    }

    void TearDown() override {
        supervisor_.reset();
        testing::endLeftoverChildren();
        EXPECT_EQ(testing::openDescriptorCount(), descriptorsBefore_) << "descriptor left open";
    }

    std::shared_ptr<SecurityCodeSignatureValidator> validatorFor(const std::string& team) const {
        // Each validator trusts exactly one team, anchored on the test key, so a bundle sealed for
        // another team fails validation.
        return std::make_shared<SecurityCodeSignatureValidator>(CodeSigningAnchors(std::map<std::string, std::string>{{team, key_.publicKey}}));
    }

    // The lambdas capture the adapters by value, so the returned entries stay usable after this
    // function's locals are gone.
    std::vector<Application> applications() {
        const auto arch = std::make_shared<MachOArchitectureInspector>();
        const fs::path home = temp_.path() / "home";
        auto chromeValidator = validatorFor("EQHXZ8M8AV");
        auto zcodeValidator = validatorFor("8A5X4JJ39T");
        auto claudeValidator = validatorFor("Q6L2SF6YDW");
        const ChromeLaunchAdapter chrome(std::make_shared<ChromeBundleInspector>(chromeValidator, arch),
                                         chromeValidator, ProfilePreparer(base_),
                                         [home] { return std::optional(home.string()); });
        const ZCodeLaunchAdapter zcode(std::make_shared<ZCodeBundleInspector>(zcodeValidator, arch),
                                       zcodeValidator, ProfilePreparer(base_));
        const ClaudeLaunchAdapter claude(std::make_shared<ClaudeBundleInspector>(claudeValidator, arch),
                                         claudeValidator, ClaudeCodeInstallation(claudeValidator),
                                         ProfilePreparer(base_), home, authority_);
        // The same final argument goes to every plan, and the first test checks that it arrives
        // last.
        const std::vector<std::string> arguments = {"--lang=de"};
        return {
            {"chrome", "com.google.Chrome", "EQHXZ8M8AV", "Google Chrome",
             [=](const auto& installation, const auto& paths, const auto& variables) {
                 return chrome.makeLaunchPlan(installation, paths, std::nullopt, variables, arguments);
             },
             [=](const auto& plan, auto& supervisor) { return chrome.launch(plan, supervisor); }},
            {"zcode", "dev.zcode.app", "8A5X4JJ39T", "ZCode",
             [=](const auto& installation, const auto& paths, const auto& variables) {
                 // Each application gets a different proxy: none for Chrome, socks5 for ZCode and
                 // http for Claude.
                 return zcode.makeLaunchPlan(
                     installation, paths, ProfileProxyConfiguration(ProfileProxyScheme::socks5, "127.0.0.1", 1080),
                     variables, arguments);
             },
             [=](const auto& plan, auto& supervisor) { return zcode.launch(plan, supervisor); }},
            {"claude", "com.anthropic.claudefordesktop", "Q6L2SF6YDW", "Claude",
             [=](const auto& installation, const auto& paths, const auto& variables) {
                 return claude.makeLaunchPlan(
                     installation, paths, ProfileProxyConfiguration(ProfileProxyScheme::http, "127.0.0.1", 8080),
                     variables, arguments, {{"BROWSER", "/shim"}});
             },
             [=](const auto& plan, auto& supervisor) { return claude.launch(plan, supervisor); }},
        };
    }

    FixtureBundle sealedBundle(const Application& application) {
        // Clears the bundle a previous loop iteration left, since FixtureBundle creates it anew.
        fs::remove_all(temp_.path() / "Applications" / (application.executable + ".app"));
        FixtureBundle bundle(temp_.path() / "Applications", application.executable + ".app",
                             {{"CFBundleIdentifier", application.identifier},
                              {"CFBundleShortVersionString", "1.0"},
                              {"CFBundleVersion", "1"},
                              {"CFBundleExecutable", application.executable}},
                             "morvanta-test-report");
        // EXPECT rather than ASSERT, because this function returns a value; a failed seal is
        // recorded and the bundle is still returned.
        EXPECT_EQ(bundle.seal(key_, application.identifier, application.team), 0);
        return bundle;
    }

    CodexInstallation inspect(const Application& application, const FixtureBundle& bundle) const {
        const auto arch = std::make_shared<MachOArchitectureInspector>();
        const auto validator = validatorFor(application.team);
        // Chooses the inspector by identifier; any identifier other than Chrome's or ZCode's uses
        // Claude's inspector.
        if (application.identifier == "com.google.Chrome") {
            return ChromeBundleInspector(validator, arch).inspect(bundle.path());
        }
        if (application.identifier == "dev.zcode.app") {
            return ZCodeBundleInspector(validator, arch).inspect(bundle.path());
        }
        return ClaudeBundleInspector(validator, arch).inspect(bundle.path());
    }

    std::vector<ProfileEnvironmentVariable> reportVariables() const {
        return {{"MORVANTA_TEST_REPORT", report_.string()}};
    }

    // Waits until the run has ended, then confirms it so no lease is left.
    void finish(const ProcessSnapshot& run) {
        // Polls every 5 ms until the supervisor reports the group stopped awaiting confirmation,
        // or the wait limit passes. Completion is confirmed in either case, which is what lets the
        // lease file go.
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

    // Declared first, because base_, paths_ and report_ are initialised from it in declaration
    // order.
    testing::TempDirectory temp_;
    fs::path base_ = temp_.path() / "base";
    ProfilePaths paths_{kProfile, temp_.path() / "base"};
    fs::path report_ = temp_.path() / "report";
    testing::TestSigningKey key_ = testing::TestSigningKey::generate();
    // Every reading of this clock is 16 s after the previous one, unless a test keeps it
    // still: an authorisation issued by one launch has expired at that launch's consumption.
    bool clockRuns_ = false;
    ClaudeLaunchAuthorization::Time clock_ = std::chrono::system_clock::now();
    // Declared after clockRuns_ and clock_, so both exist before the service can read its clock.
    ClaudeLaunchAuthorizationService authority_{[this] {
        if (clockRuns_) {
            clock_ += 16s;
        }
        return clock_;
    }};
    // Held by pointer so that TearDown can destroy it before counting descriptors.
    std::unique_ptr<ProcessSupervisor> supervisor_ = std::make_unique<ProcessSupervisor>();
    int descriptorsBefore_ = 0;
};

TEST_F(ApplicationLaunchTest, EachApplicationStartsWithItsPlannedArgumentsAndEnvironment) {
    for (const auto& application : applications()) {
        SCOPED_TRACE(application.name);
        // Removed between applications so that a report from the previous application is never
        // read.
        fs::remove(report_);
        const auto bundle = sealedBundle(application);
        const auto plan = application.plan(inspect(application, bundle), paths_, reportVariables());
        finish(application.launch(plan, *supervisor_));

        testing::ChildReport report = testing::ChildReport::read(report_);
        EXPECT_EQ(report.arguments, plan.process.arguments);
        EXPECT_EQ(report.arguments.back(), "--lang=de");
        for (const auto& [name, value] : plan.process.environmentOverrides) {
            EXPECT_EQ(report.environment[name], value) << name;
        }
        // Only the standard streams may be open in the child; any descriptor it inherited beyond
        // these fails the test.
        EXPECT_EQ(report.descriptors, (std::set<int>{0, 1, 2}));
        EXPECT_FALSE(fs::exists(paths_.leaseFile()));
    }
}

TEST_F(ApplicationLaunchTest, ABundleChangedAfterPlanningIsNeverStarted) {
    for (const auto& application : applications()) {
        SCOPED_TRACE(application.name);
        const auto bundle = sealedBundle(application);
        const auto plan = application.plan(inspect(application, bundle), paths_, reportVariables());
        // Only the modification time moves, and the contents stay the same, yet the launch must
        // still refuse.
        fs::last_write_time(bundle.executable(), fs::last_write_time(bundle.executable()) + 2s);
        try {
            (void)application.launch(plan, *supervisor_);
            // Reached only if launch returns; an exception of another type escapes and fails the
            // test.
            ADD_FAILURE() << "launched";
        } catch (const MorvantaCoreError& error) {
            EXPECT_EQ(error.kind(), MorvantaCoreError::Case::installationChanged);
        }
        EXPECT_TRUE(testing::childrenOfThisProcess().empty());
        EXPECT_FALSE(fs::exists(paths_.leaseFile()));
        // No report means the bundled executable never ran.
        EXPECT_FALSE(fs::exists(report_));
    }
}

TEST_F(ApplicationLaunchTest, ClaudeConsumesItsAuthorisationWhileSuspended) {
    // Claude is the last entry that applications() returns.
    const auto claude = applications().back();
    const auto bundle = sealedBundle(claude);
    const auto installation = inspect(claude, bundle);
    const auto plan = claude.plan(installation, paths_, reportVariables());
    // The clock is still here, so the authorisation is issued and consumed at the same reading.
    finish(claude.launch(plan, *supervisor_));
    ASSERT_TRUE(fs::exists(report_));

    // The authorisation was used: evaluating the same executable now finds it consumed.
    authority_.setEnforcementActive(true);
    const auto issuer = LiveProcessIdentity::capture(::getpid());
    ASSERT_TRUE(issuer);
    EXPECT_EQ(authority_.evaluate({installation.executableURL.string(), installation.signingTeamIdentifier,
                                   installation.codeDirectoryHash, issuer->pid, issuer->startSeconds,
                                   issuer->startMicroseconds},
                                  std::chrono::system_clock::now()),
              ClaudeLaunchDecision(ClaudeLaunchDenial::authorizationReplayed));
}

TEST_F(ApplicationLaunchTest, AClaudeAuthorisationThatCannotBeConsumedKillsTheSuspendedProcess) {
    const auto claude = applications().back();
    const auto bundle = sealedBundle(claude);
    const auto plan = claude.plan(inspect(claude, bundle), paths_, reportVariables());
    // Set only after planning, so the clock starts moving during the launch.
    clockRuns_ = true;
    try {
        (void)claude.launch(plan, *supervisor_);
        ADD_FAILURE() << "launched";
    } catch (const MorvantaCoreError& error) {
        // The exact message is compared, expiry included.
        EXPECT_EQ(error.errorDescription(), "Claude launch is not authorized: authorization expired.");
    }
    EXPECT_TRUE(testing::childrenOfThisProcess().empty());
    EXPECT_FALSE(fs::exists(paths_.leaseFile()));
    EXPECT_FALSE(fs::exists(report_));
    std::string journals;
    // Every journal in the profile's log directory is concatenated, since the test does not know
    // which file records the rejection.
    for (const auto& entry : fs::directory_iterator(paths_.logs)) {
        std::ifstream input(entry.path());
        journals += std::string(std::istreambuf_iterator<char>(input), {});
    }
    EXPECT_NE(journals.find("suspended_process_rejected"), std::string::npos);
}

}  // namespace
}  // namespace morvanta
