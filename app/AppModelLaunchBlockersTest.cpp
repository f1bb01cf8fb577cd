/*
 * Tests AppModel's launch blockers and lifecycle action on a model made by the test harness. Each
 * case describes a Situation, and arrange publishes it into the model through AppModelAccess: one
 * profile, the catalog durability, the installation state and diagnostics report when present, and
 * a connection library. arrange republishes all of these on every call, so one case cannot leak
 * into the next. The lifecycle state is the exception: setLifecycle publishes it separately and
 * arrange leaves it alone. The last test checks which published installation state the draft's
 * application selects.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppModel.h"
#include "testing/TempDirectory.h"
#include "testing/app/AppModelAccess.h"
#include "testing/app/AppModelHarness.h"

namespace morvanta {
namespace {

using testing::AppModelAccess;
using testing::AppModelHarness;
using testing::SequentialUuidSource;
using Action = ProfileLifecycleAction;

// The expected texts are spelled out here rather than shared with the model, so a changed wording
// fails the tests.
constexpr char kDurability[] = "Launch is disabled until catalog durability is confirmed.";
constexpr char kInstallation[] = "Launch requires a fresh verified application installation.";
constexpr char kNoDiagnostics[] = "Launch is disabled until profile storage diagnostics are available.";
constexpr char kDiagnosticsFailed[] = "Launch is disabled because profile storage diagnostics failed.";
constexpr char kDirectories[] = "Launch is disabled until the private profile directories are prepared.";
constexpr char kConnection[] = "Launch is disabled because the selected proxy connection is missing.";

// An installation at a fixed bundle path with the given status. build defaults to "1"; it tells
// apart two installations that are otherwise equal, as with "codex" and "claude" below.
CodexInstallation installationWith(CodexCompatibilityStatus status, std::string build = "1") {
    CodexInstallation installation;
    installation.bundleURL = "/Applications/ChatGPT.app";
    installation.buildVersion = std::move(build);
    installation.compatibilityStatus = status;
    return installation;
}

// A check on path /base with an empty last field. Only the identifier and the status matter to the
// blockers.
DiagnosticCheck check(std::string identifier, DiagnosticStatus status) {
    return DiagnosticCheck{std::move(identifier), status, "/base", ""};
}

// A connection with the given id and a fixed name, times and transport. launchBlockReason compares
// only the id.
VLESSConnection savedConnection(const Uuid& id) {
    return VLESSConnection(id, "Office", testing::FakeClock::defaultStart, testing::FakeClock::defaultStart,
                           VLESSConnectionTransport::realityTCP);
}

// A profile with every launch condition met: durable catalog, a verified installation,
// diagnostics whose directories passed, and its saved connection in the library. Each case
// spoils some of them.
struct Situation {
    // Every field's default lets the launch go ahead; a case names only the fields it spoils.
    ProfileCatalogDurability durability = ProfileCatalogDurability::confirmed;
    std::optional<InstallationViewState> installation =
        InstallationViewState::available(installationWith(CodexCompatibilityStatus::verified));
    // nullopt publishes no report at all. An empty vector publishes a report with no checks, which
    // blocks with the directories text instead.
    std::optional<std::vector<DiagnosticCheck>> checks =
        std::vector<DiagnosticCheck>{check("profileDirectories", DiagnosticStatus::pass)};
    // connectionSaved puts the profile's connection into the library. hasConnection gives the
    // profile a connection id at all. When hasConnection is false, connectionSaved does not
    // matter.
    bool connectionSaved = true;
    bool hasConnection = true;
};

class LaunchBlockerTest : public ::testing::Test {
protected:
    LaunchBlockerTest() {
        // The id is fixed here so it can key the installation and report maps in every arrange
        // call.
        subject.id = SequentialUuidSource::nth(1001);
        subject.name = "Work";
    }

    void arrange(const Situation& situation) {
        // The connection id is set before publishing, because profiles receives a copy of subject.
        subject.proxyConnectionID = situation.hasConnection ? std::optional<Uuid>(connectionID) : std::nullopt;
        // Publishing a fresh map each time drops an entry left by the previous case, for example
        // an installation a later case sets to nullopt.
        AppModelAccess::publish(model->profiles, std::vector<AppProfile>{subject});
        AppModelAccess::publish(model->catalogDurability, situation.durability);
        AppModel::Map<InstallationViewState> installations;
        if (situation.installation) {
            installations.insert_or_assign(subject.id, *situation.installation);
        }
        AppModelAccess::publish(model->profileInstallationStates, std::move(installations));
        AppModel::Map<ProfileDiagnosticsReport> reports;
        if (situation.checks) {
            reports.insert_or_assign(subject.id, ProfileDiagnosticsReport{subject.id, *situation.checks});
        }
        AppModelAccess::publish(model->profileDiagnostics, std::move(reports));
        // The library always holds an unrelated connection (nth 2999). A missing saved connection
        // is therefore tested against a library that is not empty.
        std::vector<VLESSConnection> library{savedConnection(SequentialUuidSource::nth(2999))};
        if (situation.connectionSaved) {
            library.push_back(savedConnection(connectionID));
        }
        AppModelAccess::publish(model->proxyConnections, std::move(library));
    }
    // Replaces the whole lifecycle map with one entry for subject.
    void setLifecycle(const ProfileLifecycleViewState& state) {
        AppModelAccess::publish(model->profileLifecycleStates,
                                AppModel::Map<ProfileLifecycleViewState>{{subject.id, state}});
    }

    testing::TempDirectory temp;
    AppModelHarness harness{temp.path() / "Morvanta"};
    std::unique_ptr<AppModel> model = harness.makeModel();
    const Uuid connectionID = SequentialUuidSource::nth(2001);
    AppProfile subject;
};

// All cases run on one model. Each arrange replaces every input it publishes, so the order of the
// cases does not change their results.
TEST_F(LaunchBlockerTest, TheFirstBlockerThatHoldsIsReported) {
    const auto unverified = InstallationViewState::available(installationWith(CodexCompatibilityStatus::unverifiedVersion));
    const auto locally = InstallationViewState::available(installationWith(CodexCompatibilityStatus::locallyVerified));
    const auto pass = DiagnosticStatus::pass;
    const auto pending = DiagnosticStatus::pending;
    const auto fail = DiagnosticStatus::fail;
    struct Case {
        const char* name;
        Situation situation;
        std::optional<std::string> expected;
    };
    // The expected value is the first blocker in launchBlockReason's order among the faults a case
    // sets, or nullopt when none holds.
    const std::vector<Case> cases{
        {"nothing at fault", {}, std::nullopt},
        {"locally verified build", {.installation = locally}, std::nullopt},
        {"no connection identifier, whatever the library",
         {.connectionSaved = false, .hasConnection = false}, std::nullopt},
        {"unconfirmed durability wins over every other fault",
         {.durability = ProfileCatalogDurability::unconfirmed,
          .installation = std::nullopt,
          .checks = std::nullopt,
          .connectionSaved = false},
         kDurability},
        {"installation unknown yet", {.installation = std::nullopt, .checks = std::nullopt}, kInstallation},
        {"installation loading", {.installation = InstallationViewState::loading()}, kInstallation},
        {"installation marked unavailable", {.installation = InstallationViewState::unavailable("changed")}, kInstallation},
        {"available but an unverified version", {.installation = unverified}, kInstallation},
        {"no diagnostics", {.checks = std::nullopt, .connectionSaved = false}, kNoDiagnostics},
        {"no checks at all", {.checks = std::vector<DiagnosticCheck>{}}, kDirectories},
        {"directories pending", {.checks = std::vector{check("profileDirectories", pending)}}, kDirectories},
        {"no directories check", {.checks = std::vector{check("codexHome", pass)}}, kDirectories},
        {"a failed check of any identifier wins over passing directories",
         {.checks = std::vector{check("profileDirectories", pass), check("browserLock", fail)}}, kDiagnosticsFailed},
        {"failed directories",
         {.checks = std::vector{check("profileDirectories", fail)}, .connectionSaved = false}, kDiagnosticsFailed},
        {"the first directories check decides (pending first)",
         {.checks = std::vector{check("profileDirectories", pending), check("profileDirectories", pass)}},
         kDirectories},
        {"the first directories check decides (pass first)",
         {.checks = std::vector{check("profileDirectories", pass), check("profileDirectories", pending)}},
         std::nullopt},
        {"saved connection deleted", {.connectionSaved = false}, kConnection},
    };
    // The case name is streamed into the failure output, because one loop checks every case.
    for (const Case& c : cases) {
        arrange(c.situation);
        EXPECT_EQ(model->launchBlockReason(subject), c.expected) << c.name;
    }
}

// Each lifecycle state is read twice: without any blocker, then with only unconfirmed durability.
// Only the launch offers vanish, including a failed launch whose retry is launch. A failed stop
// keeps stop, and restoredRunning and checking offer nothing either way.
TEST_F(LaunchBlockerTest, ABlockerWithholdsOnlyLaunch) {
    ProfileRunMetadata run;
    run.profileID = subject.id;
    run.runID = SequentialUuidSource::nth(3001);
    struct Case {
        ProfileLifecycleViewState state;
        std::optional<Action> unblocked;
        std::optional<Action> blocked;
    };
    const std::vector<Case> cases{
        {ProfileLifecycleViewState::stopped(), Action::launch, std::nullopt},
        {ProfileLifecycleViewState::running(run), Action::stop, Action::stop},
        {ProfileLifecycleViewState::descendantsRunning(run), Action::stop, Action::stop},
        {ProfileLifecycleViewState::awaitingConfirmation(run), Action::confirm, Action::confirm},
        {ProfileLifecycleViewState::recoveryRequired("stale lease"), Action::recover, Action::recover},
        {ProfileLifecycleViewState::failed({"Launch failed.", ProfileLifecycleRetry::launch, std::nullopt}),
         Action::launch, std::nullopt},
        {ProfileLifecycleViewState::failed({"Stop failed.", ProfileLifecycleRetry::stop, run}), Action::stop,
         Action::stop},
        {ProfileLifecycleViewState::restoredRunning(run, RestoredProxyStatus::notApplicable), std::nullopt,
         std::nullopt},
        {ProfileLifecycleViewState::checking(), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        setLifecycle(c.state);
        // arrange runs after setLifecycle and never publishes lifecycle states, so the state set
        // for this case survives both arrange calls.
        arrange({});
        EXPECT_EQ(model->lifecycleAction(subject), c.unblocked) << caseName(c.state.kind());
        arrange({.durability = ProfileCatalogDurability::unconfirmed});
        EXPECT_EQ(model->lifecycleAction(subject), c.blocked) << caseName(c.state.kind());
    }
}

// Nothing is published for subject, so every fallback applies. The fresh model's durability does
// not block, so the first blocker is the installation still loading. Checking offers no action at
// all.
TEST_F(LaunchBlockerTest, AProfileNotLoadedYetReadsAsCheckingLoadingAndWithoutDiagnostics) {
    EXPECT_EQ(model->lifecycleState(subject), ProfileLifecycleViewState::checking());
    EXPECT_EQ(model->compatibility(subject), InstallationViewState::loading());
    EXPECT_FALSE(model->diagnostics(subject).has_value());
    EXPECT_EQ(model->launchBlockReason(subject), kInstallation);
    EXPECT_FALSE(model->lifecycleAction(subject).has_value());
}

// The codex, claude and zcode installation states are published once for the whole model, not per
// profile. Without a draft, both verifiedDraftInstallation and verifiedInstallation read the codex
// state. With a draft, its application selects the state. Only a verified or locallyVerified
// installation counts; a loading or unavailable state gives nothing. Draft applications are chosen
// so the claude answer differs from the codex one by build.
TEST_F(LaunchBlockerTest, TheUsableInstallationFollowsTheDraftsApplication) {
    const CodexInstallation verified = installationWith(CodexCompatibilityStatus::verified, "codex");
    const CodexInstallation claude = installationWith(CodexCompatibilityStatus::verified, "claude");
    AppModelAccess::publish(model->claudeInstallationState, InstallationViewState::available(claude));
    // Unavailable for zcode, so even a verified codex state gives nothing once the draft picks
    // zcode.
    AppModelAccess::publish(model->zcodeInstallationState, InstallationViewState::unavailable("missing"));
    // Chrome stays loading.
    struct Case {
        InstallationViewState codex;
        std::optional<ProfileDraft::Application> draft;
        std::optional<CodexInstallation> expected;
    };
    const auto unverified = installationWith(CodexCompatibilityStatus::unverifiedVersion);
    const auto local = installationWith(CodexCompatibilityStatus::locallyVerified);
    const std::vector<Case> cases{
        {InstallationViewState::available(verified), std::nullopt, verified},
        {InstallationViewState::available(local), std::nullopt, local},
        {InstallationViewState::available(unverified), std::nullopt, std::nullopt},
        {InstallationViewState::loading(), std::nullopt, std::nullopt},
        {InstallationViewState::unavailable("gone"), std::nullopt, std::nullopt},
        {InstallationViewState::available(verified), ProfileDraft::Application::codex, verified},
        {InstallationViewState::available(unverified), ProfileDraft::Application::codex, std::nullopt},
        {InstallationViewState::available(unverified), ProfileDraft::Application::claude, claude},
        {InstallationViewState::available(verified), ProfileDraft::Application::zcode, std::nullopt},
        {InstallationViewState::available(verified), ProfileDraft::Application::chrome, std::nullopt},
    };
    for (const Case& c : cases) {
        AppModelAccess::publish(model->installationState, c.codex);
        std::optional<ProfileDraft> draft;
        if (c.draft) {
            // A fixed draft id. Only the application field is set on top of the new-profile
            // defaults.
            draft = ProfileDraft::forNewProfile(SequentialUuidSource::nth(5000));
            draft->application = *c.draft;
        }
        // The draft is set on every case, so a case without an application clears the one left by
        // the previous case.
        model->draft.set(draft);
        EXPECT_EQ(model->verifiedDraftInstallation(), c.expected);
        // verifiedInstallation is compared only when there is no draft; there it must match the
        // codex result.
        if (!c.draft) {
            EXPECT_EQ(model->verifiedInstallation(), c.expected);
        }
    }
    // installationStateFor returns the published state as it stands, unverified or not, including
    // the loading state of an application nothing was published for.
    EXPECT_EQ(model->installationStateFor(ProfileDraft::Application::claude), InstallationViewState::available(claude));
    EXPECT_EQ(model->installationStateFor(ProfileDraft::Application::zcode), InstallationViewState::unavailable("missing"));
    EXPECT_EQ(model->installationStateFor(ProfileDraft::Application::chrome), InstallationViewState::loading());
}

}  // namespace
}  // namespace morvanta
