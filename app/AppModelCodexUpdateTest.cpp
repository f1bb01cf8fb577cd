/*
 * Tests the compatibility check, the update flow and the desktop opener with doubles installed
 * into an AppModelHarness. Workflows are run by draining the harness's main and background queues
 * until neither runs anything. Each test publishes states directly through AppModelAccess and runs
 * one workflow. It then reads the doubles' recorded calls, the store's load count and the
 * codexUpdateState and compatibilityCheckState values a subscription collected. The opener tests
 * build real bundles on disk and check which Info.plist contents reach the spawner and which are
 * refused with which message.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/AppModel.h"
#include "app/CodexUpdateOpening.h"
#include "app/UnavailableCompatibilityChecker.h"
#include "core/adapters/CodexBundleInspector.h"
#include "core/foundation/MorvantaCoreError.h"
#include "testing/ScopedEnvironmentVariable.h"
#include "testing/TempDirectory.h"
#include "testing/ThrownMessage.h"
#include "testing/adapters/FixtureBundle.h"
#include "testing/app/AppModelAccess.h"
#include "testing/app/AppModelHarness.h"
#include "testing/app/CatalogDoubles.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using testing::AppModelAccess;
using testing::AppModelHarness;
using testing::RecordingInspector;
using testing::RecordingSpawner;
using testing::ScriptedProfileStore;
using testing::SequentialUuidSource;

// Must equal the model's kNotApproved text exactly, since the tests compare states and actionError
// by value.
const std::string kNotApproved = "The compatibility check did not approve this Codex build.";

// Every build uses the default bundle URL, so records returned by the inspector double, which
// stamps the requested location, compare equal to the values built here.
CodexInstallation codexBuild(std::string marketing, std::string build, CodexCompatibilityStatus status) {
    CodexInstallation installation;
    installation.bundleURL = CodexBundleInspector::defaultBundleURL();
    installation.displayName = "Codex";
    installation.bundleIdentifier = "com.openai.codex";
    installation.marketingVersion = std::move(marketing);
    installation.buildVersion = std::move(build);
    installation.compatibilityStatus = status;
    return installation;
}

// The Codex inspector: answers every location with `answer`, or throws `failure`.
class CodexInspectorDouble final : public CodexInspecting {
public:
    // Locked because the model calls it from the background queue while the test reads requests()
    // from the main thread.
    CodexInstallation inspect(const fs::path& url) const override {
        const std::lock_guard lock(mutex_);
        // Recorded before any throw, so a failed inspection still counts as a request.
        requests_.push_back(url);
        if (failure) {
            throw *failure;
        }
        CodexInstallation installation = answer;
        // Overwrites the answer's location with the one asked for; the model only asks for the
        // default, so the result equals the answer built by codexBuild.
        installation.bundleURL = url;
        return installation;
    }
    [[nodiscard]] std::size_t requests() const {
        const std::lock_guard lock(mutex_);
        return requests_.size();
    }
    // A default that is approved and of a new version, so a re-check with no answer set would end
    // installed and reload.
    CodexInstallation answer = codexBuild("2.0", "200", CodexCompatibilityStatus::verified);
    std::optional<MorvantaCoreError> failure;

private:
    mutable std::mutex mutex_;
    mutable std::vector<fs::path> requests_;
};

// Returns `answer` for every check (or throws `failure`) and records what it was given.
class CompatibilityCheckerDouble final : public CodexCompatibilityChecking {
public:
    CodexInstallation check(const CodexInstallation& installation) const override {
        const std::lock_guard lock(mutex_);
        // Recorded before any throw, so checked() shows the argument even for a failed check.
        checked_.push_back(installation);
        if (failure) {
            throw *failure;
        }
        // Default-constructed unless a test sets it, and the tests set it before each check they
        // run.
        return answer;
    }
    [[nodiscard]] std::vector<CodexInstallation> checked() const {
        const std::lock_guard lock(mutex_);
        return checked_;
    }
    CodexInstallation answer;
    std::optional<MorvantaCoreError> failure;

private:
    mutable std::mutex mutex_;
    mutable std::vector<CodexInstallation> checked_;
};

// Records each bundle it was asked to open; throws `failure` instead when that is set.
class OpenerDouble final : public CodexUpdateOpening {
public:
    // Records the bundle before any throw, so a failing open still appears in opened().
    void openOfficialUpdaterEntry(const fs::path& bundle) override {
        const std::lock_guard lock(mutex_);
        opened_.push_back(bundle);
        if (failure) {
            throw *failure;
        }
    }
    [[nodiscard]] std::vector<fs::path> opened() const {
        const std::lock_guard lock(mutex_);
        return opened_;
    }
    std::optional<MorvantaCoreError> failure;

private:
    mutable std::mutex mutex_;
    std::vector<fs::path> opened_;
};

// Deterministic, so calling runOf with the same n twice gives the same profile key; runOf(3) has
// profile nth(3), run nth(503) and root PID 4003.
ProfileRunMetadata runOf(std::uint64_t n) {
    ProfileRunMetadata run;
    run.profileID = SequentialUuidSource::nth(n);
    run.runID = SequentialUuidSource::nth(500 + n);
    run.rootPID = static_cast<std::int32_t>(4000 + n);
    return run;
}

// A model whose Codex inspector, compatibility checker and updater opener are doubles;
// a catalog reload reads an empty catalog. Nothing runs until drained.
class CodexUpdateTest : public ::testing::Test {
protected:
    // Installs the doubles into the harness's services before the first model is built, since
    // makeModel reads them then.
    void SetUp() override {
        harness_.services.inspector = inspector_;
        // The other inspectors get their own recording doubles, so only inspector_ answers for the
        // default bundle.
        for (auto* other : {&harness_.services.claudeInspector, &harness_.services.zcodeInspector,
                            &harness_.services.chromeInspector}) {
            *other = std::make_shared<RecordingInspector>();
        }
        harness_.services.repository = store_;
        harness_.services.compatibilityChecker = checker_;
        harness_.services.codexUpdateOpener = opener_;
        rebuildModel();
    }

    // A new model over the harness's services, its two states recorded afresh.
    void rebuildModel() {
        // Dropped first, so the callback, which reads model_, is released while the old model
        // still exists.
        subscription_ = {};
        model_ = harness_.makeModel();
        checks_.clear();
        updates_.clear();
        // Only the two flow states are collected; other fields published by workflows are ignored.
        subscription_ = model_->subscribe({}, [this](AppModelField field) {
            if (field == AppModelField::codexUpdateState) {
                updates_.push_back(model_->codexUpdateState());
            } else if (field == AppModelField::compatibilityCheckState) {
                checks_.push_back(model_->compatibilityCheckState());
            }
        });
    }

    AppModel& model() { return *model_; }
    void drain() {
        // Repeats until a pass over both queues runs nothing, since an offloaded job on the
        // background queue resumes its coroutine on the main queue and that may offload again.
        while (harness_.main->drain() + harness_.background->drain() > 0) {
        }
    }
    void run(Task<void> workflow) {
        // Starts the workflow the way the model does internally, then runs it and everything it
        // queues to completion.
        AppModelAccess::startWorkflow(model(), std::move(workflow));
        drain();
    }
    void publishInstallation(InstallationViewState state) {
        AppModelAccess::publish(model().installationState, std::move(state));
    }
    void publishStates(AppModel::Map<ProfileLifecycleViewState> states) {
        AppModelAccess::publish(model().profileLifecycleStates, std::move(states));
    }

    // Declared before harness_ and store_, whose initializers read its path; members are
    // initialized in declaration order.
    testing::TempDirectory base_;
    AppModelHarness harness_{base_.path()};
    std::shared_ptr<CodexInspectorDouble> inspector_ = std::make_shared<CodexInspectorDouble>();
    std::shared_ptr<ScriptedProfileStore> store_ = std::make_shared<ScriptedProfileStore>(base_.path());
    std::shared_ptr<CompatibilityCheckerDouble> checker_ = std::make_shared<CompatibilityCheckerDouble>();
    std::shared_ptr<OpenerDouble> opener_ = std::make_shared<OpenerDouble>();
    // Rebuilt by rebuildModel; the doubles are shared and survive a rebuild.
    std::unique_ptr<AppModel> model_;
    Subscription subscription_;
    std::vector<CodexUpdateViewState> updates_;
    std::vector<CompatibilityCheckViewState> checks_;
};

// ---- Compatibility check ----

// Nothing to check: no available installation, an approved one, or a check running.
TEST_F(CodexUpdateTest, CheckRunsOnlyForAnAvailableUnapprovedBuild) {
    const auto unverified = codexBuild("1.0", "100", CodexCompatibilityStatus::unverifiedVersion);
    // Each case publishes one installation and one prior check state, and expects the check to
    // return without effect.
    const struct {
        const char* what;
        InstallationViewState installation;
        CompatibilityCheckViewState before;
    } cases[] = {
        {"verified", InstallationViewState::available(codexBuild("1.0", "100", CodexCompatibilityStatus::verified)),
         CompatibilityCheckViewState::idle()},
        {"locally verified",
         InstallationViewState::available(codexBuild("1.0", "100", CodexCompatibilityStatus::locallyVerified)),
         CompatibilityCheckViewState::failed("earlier")},
        {"loading", InstallationViewState::loading(), CompatibilityCheckViewState::idle()},
        {"unavailable", InstallationViewState::unavailable("gone"), CompatibilityCheckViewState::succeeded()},
        {"a check running", InstallationViewState::available(unverified), CompatibilityCheckViewState::checking()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        publishInstallation(c.installation);
        AppModelAccess::publish(model().compatibilityCheckState, c.before);
        // A prior alert that must survive, proving the early return happens before actionError is
        // cleared.
        AppModelAccess::publish(model().actionError, std::optional<std::string>("earlier alert"));
        // Cleared after publishing, because the publish above is itself recorded by the
        // subscription.
        checks_.clear();
        run(model().checkCurrentCodexCompatibility());
        EXPECT_TRUE(checker_->checked().empty());
        EXPECT_TRUE(checks_.empty());
        EXPECT_EQ(model().actionError(), "earlier alert");
    }
    // No case reaches the reload.
    EXPECT_EQ(store_->loads(), 0U);
}

// An approval reloads the catalog, which publishes the installation as inspected then;
// the checker's own record is not published.
TEST_F(CodexUpdateTest, AnApprovedBuildSucceedsAndReloads) {
    const auto unverified = codexBuild("1.0", "100", CodexCompatibilityStatus::unverifiedVersion);
    publishInstallation(InstallationViewState::available(unverified));
    AppModelAccess::publish(model().actionError, std::optional<std::string>("earlier alert"));
    // The checker's answer differs from the inspector's only in displayName, so the assertions
    // below can tell which record was published.
    checker_->answer = codexBuild("1.0", "100", CodexCompatibilityStatus::locallyVerified);
    checker_->answer.displayName = "as the checker saw it";
    inspector_->answer = codexBuild("1.0", "100", CodexCompatibilityStatus::locallyVerified);
    // Queues a catalog for the one load an approval triggers.
    store_->queue(ProfileCatalogSnapshot{});

    run(model().checkCurrentCodexCompatibility());

    ASSERT_EQ(checker_->checked().size(), 1U);
    EXPECT_EQ(checker_->checked()[0], unverified);
    EXPECT_EQ(checks_, (std::vector{CompatibilityCheckViewState::checking(), CompatibilityCheckViewState::succeeded()}));
    EXPECT_FALSE(model().actionError().has_value());
    EXPECT_EQ(store_->loads(), 1U);
    ASSERT_NE(model().installationState().installation(), nullptr);
    // The name from the reload's inspection, not the checker's, proving the checker's record was
    // not published.
    EXPECT_EQ(model().installationState().installation()->displayName, "Codex");
    EXPECT_EQ(model().installationState().installation()->compatibilityStatus,
              CodexCompatibilityStatus::locallyVerified);
}

// A build still unapproved, a failed probe and the review composition's checker all end
// failed, with the same text as the window's alert, and no reload.
TEST_F(CodexUpdateTest, AnUnapprovedOrFailedCheckIsShownTwice) {
    const auto unverified = codexBuild("1.0", "100", CodexCompatibilityStatus::unverifiedVersion);
    const struct {
        const char* what;
        std::optional<MorvantaCoreError> failure;
        bool reviewChecker;
        std::string expected;
    } cases[] = {
        {"still unverified", std::nullopt, false, kNotApproved},
        {"probe failed", MorvantaCoreError::compatibilityCheckFailed("no evidence in time"), false,
         "Codex compatibility check failed: no evidence in time."},
        {"review composition", std::nullopt, true, "Codex compatibility check failed: checker is unavailable."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.reviewChecker) {
            // Replaces the model so it is built over the throwing checker; this is the last case,
            // so nothing needs restoring.
            harness_.services.compatibilityChecker = std::make_shared<UnavailableCompatibilityChecker>();
            rebuildModel();
        }
        publishInstallation(InstallationViewState::available(unverified));
        // Answers with the same unapproved build, so the first case checks the
        // returned-but-unapproved path.
        checker_->answer = unverified;
        checker_->failure = c.failure;
        checks_.clear();
        run(model().checkCurrentCodexCompatibility());
        EXPECT_EQ(checks_, (std::vector{CompatibilityCheckViewState::checking(),
                                        CompatibilityCheckViewState::failed(c.expected)}));
        EXPECT_EQ(model().actionError(), c.expected);
        // Even a failed check leaves the installation as published.
        EXPECT_EQ(model().installationState(), InstallationViewState::available(unverified));
    }
    EXPECT_EQ(store_->loads(), 0U);
}

// ---- Update flow ----

// Running and restored running count; descendants still running, or a stopped profile,
// do not.
TEST_F(CodexUpdateTest, RunningProfilesAreRunningOrRestoredRunning) {
    EXPECT_EQ(model().runningProfileCount(), 0);
    publishStates({{runOf(1).profileID, ProfileLifecycleViewState::running(runOf(1))},
                   {runOf(2).profileID,
                    ProfileLifecycleViewState::restoredRunning(runOf(2), RestoredProxyStatus::notApplicable)},
                   {runOf(3).profileID, ProfileLifecycleViewState::descendantsRunning(runOf(3))},
                   {runOf(4).profileID, ProfileLifecycleViewState::stopped()},
                   {runOf(5).profileID, ProfileLifecycleViewState::stopping(runOf(5))}});
    // Of the five states, only running and restoredRunning count, giving 2.
    EXPECT_EQ(model().runningProfileCount(), 2);
}

// With profiles running the views ask first: cancel opens nothing, confirm opens.
// With only descendants running the updater opens at once.
TEST_F(CodexUpdateTest, RunningProfilesAskBeforeTheUpdaterOpens) {
    const auto installed = codexBuild("1.0", "100", CodexCompatibilityStatus::verified);
    publishInstallation(InstallationViewState::available(installed));
    publishStates({{runOf(1).profileID, ProfileLifecycleViewState::running(runOf(1))}});

    // Runs synchronously: the warning is set and nothing is queued, so the opener stays untouched
    // after draining.
    model().requestCodexUpdate();
    drain();
    EXPECT_TRUE(model().showRunningProfilesUpdateWarning());
    EXPECT_TRUE(opener_->opened().empty());
    model().cancelCodexUpdateWarning();
    drain();
    EXPECT_FALSE(model().showRunningProfilesUpdateWarning());
    EXPECT_TRUE(opener_->opened().empty());

    model().requestCodexUpdate();
    // Both calls happen before draining; the confirm clears the warning and queues the single
    // opening.
    model().confirmCodexUpdateWithRunningProfiles();
    drain();
    EXPECT_FALSE(model().showRunningProfilesUpdateWarning());
    EXPECT_EQ(opener_->opened(), std::vector<fs::path>{installed.bundleURL});
    // requested carries the versions of the installation shown when the opening began.
    EXPECT_EQ(model().codexUpdateState(), CodexUpdateViewState::requested("1.0", "100"));

    // Replaces all profile states, leaving none counted as running, so the request opens straight
    // away.
    publishStates({{runOf(3).profileID, ProfileLifecycleViewState::descendantsRunning(runOf(3))}});
    model().requestCodexUpdate();
    drain();
    EXPECT_FALSE(model().showRunningProfilesUpdateWarning());
    EXPECT_EQ(opener_->opened().size(), 2U);
}

// While the updater opens, requests and re-checks do nothing and the button is off; a
// failure to open is the flow's own state and leaves the window's alert alone.
TEST_F(CodexUpdateTest, OpeningIsExclusiveAndItsFailureStaysInTheFlow) {
    const auto installed = codexBuild("1.0", "100", CodexCompatibilityStatus::verified);
    // No installation is published yet, so the button is off.
    EXPECT_FALSE(model().canRequestCodexUpdate());
    publishInstallation(InstallationViewState::available(installed));
    ASSERT_TRUE(model().canRequestCodexUpdate());
    AppModelAccess::publish(model().actionError, std::optional<std::string>("earlier alert"));
    // The opener double records the bundle and then throws this error.
    opener_->failure = MorvantaCoreError::bundleNotFound("/Applications/ChatGPT.app");

    model().requestCodexUpdate();
    // Drains only the main queue: the workflow sets opening and offloads, and the open waits on
    // the background queue.
    harness_.main->drain();
    ASSERT_EQ(model().codexUpdateState(), CodexUpdateViewState::opening());
    EXPECT_FALSE(model().canRequestCodexUpdate());
    // The request, the confirm and the re-check below all see opening and return without effect.
    model().requestCodexUpdate();
    model().confirmCodexUpdateWithRunningProfiles();
    AppModelAccess::startWorkflow(model(), model().recheckCodexAfterUpdate());
    // Now runs the queued open, which throws, and the workflow's continuation on the main queue.
    drain();

    EXPECT_EQ(opener_->opened().size(), 1U);
    EXPECT_EQ(inspector_->requests(), 0U);
    // Exactly two states: the opening and its failure, with no requested state and nothing from
    // the ignored calls.
    EXPECT_EQ(updates_, (std::vector{CodexUpdateViewState::opening(),
                                     CodexUpdateViewState::failed(
                                         "Codex bundle not found at /Applications/ChatGPT.app.")}));
    EXPECT_EQ(model().actionError(), "earlier alert");
    EXPECT_TRUE(model().canRequestCodexUpdate());
}

// The re-check compares versions with the installation shown before it: unchanged is
// still requested, anything new (or nothing shown before) is installed or needs a check.
TEST_F(CodexUpdateTest, RecheckTellsWhatChanged) {
    const auto before = codexBuild("1.0", "100", CodexCompatibilityStatus::verified);
    // Each case pairs the installation shown before with what the re-inspection finds.
    const struct {
        const char* what;
        InstallationViewState shown;
        CodexInstallation found;
        CodexUpdateViewState expected;
        bool reloads;
    } cases[] = {
        {"unchanged", InstallationViewState::available(before),
         codexBuild("1.0", "100", CodexCompatibilityStatus::verified), CodexUpdateViewState::requested("1.0", "100"),
         false},
        {"unchanged but unapproved", InstallationViewState::available(before),
         codexBuild("1.0", "100", CodexCompatibilityStatus::unverifiedVersion),
         CodexUpdateViewState::requested("1.0", "100"), false},
        {"new build approved", InstallationViewState::available(before),
         codexBuild("1.0", "101", CodexCompatibilityStatus::verified), CodexUpdateViewState::installed("1.0", "101"),
         true},
        {"new build unapproved", InstallationViewState::available(before),
         codexBuild("1.1", "100", CodexCompatibilityStatus::unverifiedVersion),
         CodexUpdateViewState::compatibilityRequired("1.1", "100"), false},
        {"nothing shown before, same versions", InstallationViewState::unavailable("missing"),
         codexBuild("1.0", "100", CodexCompatibilityStatus::verified), CodexUpdateViewState::installed("1.0", "100"),
         true},
        {"nothing shown before, unapproved", InstallationViewState::loading(),
         codexBuild("1.0", "100", CodexCompatibilityStatus::unverifiedVersion),
         CodexUpdateViewState::compatibilityRequired("1.0", "100"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        publishInstallation(c.shown);
        inspector_->answer = c.found;
        // Taken before the case, since the store's load count accumulates across cases.
        const std::size_t loadsBefore = store_->loads();
        if (c.reloads) {
            // Queues a catalog only where an installed result triggers the reload.
            store_->queue(ProfileCatalogSnapshot{});
        }
        run(model().recheckCodexAfterUpdate());
        EXPECT_EQ(model().codexUpdateState(), c.expected);
        // Holds in every case because the inspector double stamps the default bundle URL, matching
        // codexBuild.
        EXPECT_EQ(model().installationState(), InstallationViewState::available(c.found));
        EXPECT_EQ(store_->loads(), loadsBefore + (c.reloads ? 1 : 0));
    }
}

// A failed re-inspection is the flow's failure; the installation shown stays.
TEST_F(CodexUpdateTest, AFailedRecheckKeepsTheInstallation) {
    const auto before = codexBuild("1.0", "100", CodexCompatibilityStatus::verified);
    publishInstallation(InstallationViewState::available(before));
    AppModelAccess::publish(model().actionError, std::optional<std::string>("earlier alert"));
    // The inspector throws, so the re-check reaches the failed branch.
    inspector_->failure = MorvantaCoreError::untrustedCodeSignature("unexpected team identifier X");
    run(model().recheckCodexAfterUpdate());
    EXPECT_EQ(model().codexUpdateState(),
              CodexUpdateViewState::failed("Untrusted Codex code signature: unexpected team identifier X."));
    EXPECT_EQ(model().installationState(), InstallationViewState::available(before));
    // The flow's failure is shown only in codexUpdateState; actionError keeps its earlier value.
    EXPECT_EQ(model().actionError(), "earlier alert");
}

// Without its own opener the production composition opens Codex through the
// environment's spawner, and its profile actions go to the environment's seams.
TEST_F(CodexUpdateTest, TheProductionCompositionBuildsTheDesktopServices) {
    // HOME points at the temporary directory while the production model is built.
    const testing::ScopedEnvironmentVariable home("HOME", base_.path().string());
    const auto model = AppModel::production(harness_.environment(), harness_.baseDirectory, false, {});
    const AppModelServices& services = AppModelAccess::services(*model);
    // Confirms the opener's concrete type without starting anything.
    EXPECT_NE(dynamic_cast<SystemCodexUpdateOpener*>(services.codexUpdateOpener.get()), nullptr);
    EXPECT_NE(dynamic_cast<SystemProfileUIActions*>(services.actions.get()), nullptr);
    // Building the production model writes no profiles.json into the base directory.
    EXPECT_FALSE(fs::exists(harness_.baseDirectory / "profiles.json"));
}

// ---- The desktop opener ----

// The bundle's main executable is started, and only a regular executable named by the
// Info.plist inside Contents/MacOS.
TEST(SystemCodexUpdateOpener, StartsOnlyTheBundlesOwnExecutable) {
    testing::TempDirectory folder;
    // A bundle with an Info.plist naming a real executable in Contents/MacOS.
    const testing::FixtureBundle bundle(folder.path(), "Codex",
                                        {{"CFBundleIdentifier", "com.openai.codex"}, {"CFBundleExecutable", "Codex"}});
    const auto spawner = std::make_shared<RecordingSpawner>();
    SystemCodexUpdateOpener opener(spawner);

    opener.openOfficialUpdaterEntry(bundle.path());
    // One spawn of the bundle's executable, with empty arguments and an empty third value.
    EXPECT_EQ(spawner->calls(), (std::vector<RecordingSpawner::Call>{{bundle.executable(), {}, {}}}));

    // Made without an executable, then given the Info.plist under test.
    testing::FixtureBundle escaping(folder.path(), "Escaping", {{"CFBundleIdentifier", "com.openai.codex"}});
    // The slash in the name is refused before any filesystem check, with the missing-executable
    // error.
    escaping.writeInfoPlist({{"CFBundleIdentifier", "com.openai.codex"}, {"CFBundleExecutable", "../../../../bin/sh"}});
    testing::FixtureBundle linked(folder.path(), "Linked", {{"CFBundleIdentifier", "com.openai.codex"}});
    linked.writeInfoPlist({{"CFBundleIdentifier", "com.openai.codex"}, {"CFBundleExecutable", "Codex"}});
    fs::create_directories(linked.contents() / "MacOS");
    // A symlink to a real executable, refused by requireRegularExecutable as an unsafe bundle
    // member.
    fs::create_symlink(bundle.executable(), linked.contents() / "MacOS" / "Codex");
    const struct {
        const char* what;
        fs::path bundle;
        std::string expected;
    } refused[] = {
        {"a path for a name", escaping.path(), "Missing bundle executable: CFBundleExecutable."},
        {"a linked executable", linked.path(),
         "Unsafe bundle member: " + (linked.contents() / "MacOS" / "Codex").string() + "."},
        {"no bundle", folder.path() / "Absent.app",
         "Invalid Info.plist at " + (folder.path() / "Absent.app" / "Contents" / "Info.plist").string() + "."},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(testing::thrownMessage<MorvantaCoreError>([&] { opener.openOfficialUpdaterEntry(c.bundle); }),
                  c.expected);
    }
    // Still only the first spawn: none of the refused bundles reached the spawner.
    EXPECT_EQ(spawner->calls().size(), 1U);
}

}  // namespace
}  // namespace morvanta
