/*
 * Tests that the dashboard presentation functions turn a real AppModel's published state into the
 * expected texts, colours, symbols and enabled flags. Each test gets a fresh model from a harness
 * over a temporary directory. It publishes only the fields a page reads, through AppModelAccess or
 * the model's own filter setters, then calls overviewDashboard, applicationCards,
 * compatibilityDashboard, activityHistory or activityEventRows and compares the result. The
 * helpers codexBuild, profileOf and eventOf build fixed inputs so that expected strings such as
 * "Codex 26.5" or "26.5 (2605)" can be written out literally.
 */
#include "app/presentation/DashboardPresentation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/foundation/AppLocalization.h"
#include "core/foundation/MorvantaCoreError.h"
#include "testing/TempDirectory.h"
#include "testing/app/AppModelAccess.h"
#include "testing/app/AppModelHarness.h"
#include "testing/app/ProfileFixtures.h"

namespace morvanta {
namespace {

using State = ProfileLifecycleViewState;
using testing::AppModelAccess;
using testing::AppModelHarness;
using testing::namedProfile;

// Fixed installation whose fields produce the literal expectations below: title "Codex 26.5",
// suffix " · /opt/Codex.app" and version row "26.5 (2605)". Only the status and the architecture
// list vary; the list defaults to one entry for the tests that do not look at the Architectures
// row.
CodexInstallation codexBuild(CodexCompatibilityStatus status, std::vector<std::string> architectures = {"arm64"}) {
    CodexInstallation installation;
    installation.bundleURL = "/opt/Codex.app";
    installation.displayName = "Codex";
    installation.bundleIdentifier = "com.example.codex";
    installation.marketingVersion = "26.5";
    installation.buildVersion = "2605";
    installation.architectures = std::move(architectures);
    installation.signingTeamIdentifier = "TEAM42";
    installation.compatibilityStatus = status;
    return installation;
}

// Builds a profile that recorded the given application; the build version is always "100". The
// display name and version default so that grouping tests only need to vary the bundle identifier
// and path.
AppProfile profileOf(std::string name, std::uint64_t n, std::string bundleIdentifier, std::string bundlePath,
                     std::string displayName = "Codex", std::string version = "1.0") {
    AppProfile profile = namedProfile(std::move(name), n);
    profile.application = {std::move(displayName), std::move(bundleIdentifier), std::move(bundlePath),
                           std::move(version), "100"};
    // Creation time rises with n (1,700,000,001 s for n = 1, 1,700,000,002 s for n = 2), so a
    // lower n is the older profile. Which profile is oldest decides the path and version its
    // application card shows.
    profile.createdAt = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000 + n));
    return profile;
}

// The real model; tests publish the fields each page reads.
class DashboardPresentationTest : public ::testing::Test {
protected:
    // A fresh model per test, so state published by one test never reaches another.
    void SetUp() override { model_ = harness_.makeModel(); }

    // Puts values straight into the model's published field, bypassing the loading code, so the
    // page sees exactly this list.
    void publishProfiles(std::vector<AppProfile> profiles) {
        AppModelAccess::publish(model_->profiles, std::move(profiles));
    }
    void publishInstallation(InstallationViewState state) {
        AppModelAccess::publish(model_->installationState, std::move(state));
    }

    // Declaration order matters: members are built top to bottom, so the temporary directory
    // exists before the harness takes its path. They are destroyed in reverse, so the model goes
    // before the harness and the directory.
    testing::TempDirectory base_;
    AppModelHarness harness_{base_.path()};
    std::unique_ptr<AppModel> model_;
};

// ---- Overview ----

TEST_F(DashboardPresentationTest, OverviewCountsProfilesRunningAndConnectionsInPlainDigits) {
    // With no profiles, all three metrics read "0".
    std::vector<std::string> values;
    for (const DashboardMetricPresentation& metric : overviewDashboard(*model_).metrics) {
        values.push_back(metric.value);
    }
    EXPECT_EQ(values, (std::vector<std::string>{"0", "0", "0"}));

    std::vector<AppProfile> profiles;
    // 1200 is above 999, so a grouping separator ("1,200") would show if the value were grouped.
    for (std::uint64_t n = 0; n < 1200; ++n) {
        profiles.push_back(profileOf("p" + std::to_string(n), n, "com.example.codex", "/opt/Codex.app"));
    }
    publishProfiles(profiles);
    // Three profiles in running, launching and stopping states. The Running metric is compared
    // with the model's own runningProfileCount, so the test does not fix which of these states
    // count as running.
    AppModelAccess::publish(model_->profileLifecycleStates,
                            AppModel::Map<State>{{profiles[0].id, State::running(ProfileRunMetadata{})},
                                                 {profiles[1].id, State::launching()},
                                                 {profiles[2].id, State::stopping(ProfileRunMetadata{})}});
    const OverviewDashboardPresentation shown = overviewDashboard(*model_);
    ASSERT_EQ(shown.metrics.size(), 3U);
    EXPECT_EQ(shown.metrics[0].value, "1200");  // no grouping separator
    EXPECT_EQ(shown.metrics[1].value, std::to_string(model_->runningProfileCount()));
    EXPECT_EQ(shown.metrics[1].title, "Running");
    EXPECT_EQ(shown.metrics[2].title, "VLESS connections");
}

// Each case compares the whole card (title, detail, suffix, icon), so a change to any one field
// fails its case.
TEST_F(DashboardPresentationTest, OverviewInstallationCardFollowsTheInstallationState) {
    struct Case {
        const char* name;
        InstallationViewState state;
        DashboardCardPresentation card;
    };
    // The unavailable cases show that a message stays verbatim, even with a "{0}" placeholder.
    // When a seal finding is present, its wording replaces the error description, including the
    // raw signature text. Available builds are titled with name and version, and the bundle path
    // goes into the suffix. Only the unverified status gets the exclamation shield.
    const std::vector<Case> cases = {
        {"loading", InstallationViewState::loading(), {"Codex", "Inspecting installed application…", "", "hourglass"}},
        {"unavailable, verbatim", InstallationViewState::unavailable("Disk on fire {0}"),
         {"Codex unavailable", "Disk on fire {0}", "", "exclamationmark.triangle"}},
        {"unavailable, what the seal check found",
         InstallationViewState::unavailable(
             MorvantaCoreError::untrustedCodeSignature("SecStaticCodeCheckValidity: -67062").errorDescription(),
             SealFinding{SealFinding::Kind::notSealed, {}}),
         {"Codex unavailable", "The Codex installation is not sealed.", "", "exclamationmark.triangle"}},
        {"verified", InstallationViewState::available(codexBuild(CodexCompatibilityStatus::verified)),
         {"Codex 26.5", "Built-in verified", " · /opt/Codex.app", "checkmark.shield"}},
        {"locally verified",
         InstallationViewState::available(codexBuild(CodexCompatibilityStatus::locallyVerified)),
         {"Codex 26.5", "Locally verified", " · /opt/Codex.app", "checkmark.shield"}},
        {"unverified", InstallationViewState::available(codexBuild(CodexCompatibilityStatus::unverifiedVersion)),
         {"Codex 26.5", "Version unverified", " · /opt/Codex.app", "exclamationmark.shield"}},
    };
    // SCOPED_TRACE adds the case name to any failure reported inside the loop.
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        publishInstallation(each.state);
        EXPECT_EQ(overviewDashboard(*model_).installation, each.card);
    }
}

// ---- Applications ----

TEST_F(DashboardPresentationTest, ApplicationsWithoutProfilesHaveNoCards) {
    EXPECT_TRUE(applicationCards(*model_).empty());
}

// "/opt/Codex.app/" and "/opt/./Codex.app" standardise to one path, so Work and Home share a card
// while "/srv/Codex.app" gets its own. The expected order puts Alpha before the Codex cards,
// com.example.a before com.example.codex, and /opt before /srv.
TEST_F(DashboardPresentationTest, ApplicationCardsGroupByBundleInTheModelsOrder) {
    // Same bundle in two forms of one path; another copy of the same application; two
    // applications of one name ordered by bundle identifier.
    publishProfiles({
        profileOf("Work", 1, "com.example.codex", "/opt/Codex.app/", "Codex", "1.0"),
        profileOf("Home", 2, "com.example.codex", "/opt/./Codex.app", "Codex", "2.0"),
        profileOf("Copy", 3, "com.example.codex", "/srv/Codex.app"),
        profileOf("Zed", 4, "com.example.a", "/opt/Other.app", "Codex"),
        profileOf("Running", 5, "com.example.b", "/opt/B.app", "Alpha"),
    });
    const std::vector<ApplicationCardPresentation> cards = applicationCards(*model_);
    ASSERT_EQ(cards.size(), 4U);
    EXPECT_EQ(cards[0].displayName, "Alpha");
    EXPECT_EQ(cards[1].bundlePath, "/opt/Other.app");
    // Work (n = 1) is older than Home, so the card keeps Work's spelling of the path and its
    // version 1.0.
    EXPECT_EQ(cards[2].bundlePath, "/opt/Codex.app/");  // as the first profile recorded it
    EXPECT_EQ(cards[2].marketingVersion, "1.0");
    ASSERT_EQ(cards[2].profiles.size(), 2U);
    EXPECT_EQ(cards[2].profiles[0].name, "Work");
    EXPECT_EQ(cards[2].profiles[1].name, "Home");
    EXPECT_EQ(cards[3].bundlePath, "/srv/Codex.app");
    // A profile named like a catalog key stays a name; an unknown state reads as checking.
    EXPECT_EQ(cards[0].profiles[0].name, "Running");
    // No lifecycle state was published for this profile, so its status equals the checking text.
    // The name "Running" stays a verbatim name even though it matches a catalog key.
    EXPECT_EQ(cards[0].profiles[0].status, lifecyclePresentation(State::checking()).text);
    EXPECT_EQ(cards[0].profiles[0].status.key, "Checking status");
}

// ---- Compatibility ----

TEST_F(DashboardPresentationTest, CompatibilityFormsAndArchitectures) {
    // The loading and unavailable forms. A seal finding again replaces the message with the
    // finding's sentence.
    publishInstallation(InstallationViewState::loading());
    EXPECT_EQ(compatibilityDashboard(*model_).form, "loading");
    publishInstallation(InstallationViewState::unavailable("gone"));
    EXPECT_EQ(compatibilityDashboard(*model_).form, "unavailable");
    EXPECT_EQ(compatibilityDashboard(*model_).message, "gone");
    publishInstallation(InstallationViewState::unavailable(
        MorvantaCoreError::untrustedCodeSignature("SecStaticCodeCheckValidity: -67054").errorDescription(),
        SealFinding{SealFinding::Kind::changedAfterSealing, {}}));
    EXPECT_EQ(compatibilityDashboard(*model_).message, "The Codex installation changed after it was sealed.");

    // Architectures are joined with ", ", and an empty list gives an empty value. The row count
    // stays six in every case.
    const std::vector<std::pair<std::vector<std::string>, std::string>> architectures = {
        {{}, ""}, {{"arm64"}, "arm64"}, {{"arm64", "x86_64"}, "arm64, x86_64"}};
    for (const auto& [list, shown] : architectures) {
        publishInstallation(InstallationViewState::available(codexBuild(CodexCompatibilityStatus::verified, list)));
        const CompatibilityDashboardPresentation page = compatibilityDashboard(*model_);
        ASSERT_EQ(page.rows.size(), 6U);
        EXPECT_EQ(page.rows[3], (CompatibilityRowPresentation{"Architectures", shown}));
    }
    // The last publication was the verified two-architecture build. Only the Launch approval row
    // is marked translated, because its value is a catalog text.
    const CompatibilityDashboardPresentation page = compatibilityDashboard(*model_);
    EXPECT_EQ(page.rows[0], (CompatibilityRowPresentation{"Application path", "/opt/Codex.app"}));
    EXPECT_EQ(page.rows[2], (CompatibilityRowPresentation{"Version", "26.5 (2605)"}));
    EXPECT_EQ(page.rows[5], (CompatibilityRowPresentation{"Launch approval", "Built-in verified", true}));
}

TEST_F(DashboardPresentationTest, CompatibilityHeaderColourAndCheckButtonFollowTheStatus) {
    struct Case {
        CodexCompatibilityStatus status;
        const char* colour;
        bool showsCheck;
    };
    // Locally verified counts as launch-approved just like built-in verified (green, no check
    // button); only an unverified version is orange and offers the check.
    for (const Case& each : {Case{CodexCompatibilityStatus::verified, "green", false},
                             Case{CodexCompatibilityStatus::locallyVerified, "green", false},
                             Case{CodexCompatibilityStatus::unverifiedVersion, "orange", true}}) {
        publishInstallation(InstallationViewState::available(codexBuild(each.status)));
        const CompatibilityDashboardPresentation page = compatibilityDashboard(*model_);
        EXPECT_EQ(page.statusColor, each.colour);
        EXPECT_EQ(page.showsCheck, each.showsCheck);
    }
}

TEST_F(DashboardPresentationTest, CompatibilityUpdateStatesAndButtons) {
    // An available installation is published first, so the page is in its available form, where
    // the update fields are filled.
    publishInstallation(InstallationViewState::available(codexBuild(CodexCompatibilityStatus::verified)));
    struct Case {
        const char* name;
        CodexUpdateViewState state;
        std::string status;
        std::optional<UpdateNoticePresentation> notice;
        bool updateEnabled;
        bool recheckEnabled;
    };
    // Only "opening" disables both the Update and Recheck buttons; every notice state leaves them
    // enabled. A failure notice prefixes "Update check failed: " to the message, or to the seal
    // finding's sentence when a finding is present.
    const std::vector<Case> cases = {
        {"idle", CodexUpdateViewState::idle(), "idle", std::nullopt, true, true},
        {"opening", CodexUpdateViewState::opening(), "opening", std::nullopt, false, false},
        {"requested", CodexUpdateViewState::requested("27.0", "2700"), "notice",
         UpdateNoticePresentation{"blue", "arrow.down.circle",
                                  "Codex 27.0 (2700) opened. In the ChatGPT menu choose Check for Updates…, finish "
                                  "the official update, then recheck here."},
         true, true},
        {"installed", CodexUpdateViewState::installed("27.0", "2700"), "notice",
         UpdateNoticePresentation{"green", "checkmark.circle", "Codex 27.0 (2700) is installed and launch-approved."},
         true, true},
        {"compatibility required", CodexUpdateViewState::compatibilityRequired("27.0", "2700"), "notice",
         UpdateNoticePresentation{"orange", "exclamationmark.shield",
                                  "Codex 27.0 (2700) is installed and requires the compatibility check below."},
         true, true},
        {"failed", CodexUpdateViewState::failed("no network"), "notice",
         UpdateNoticePresentation{"red", "xmark.octagon", "Update check failed: no network"}, true, true},
        {"failed on the seal",
         CodexUpdateViewState::failed(
             MorvantaCoreError::untrustedCodeSignature("unexpected team identifier X").errorDescription(),
             SealFinding{SealFinding::Kind::sealedByAnotherTeam, "X"}),
         "notice",
         UpdateNoticePresentation{"red", "xmark.octagon",
                                  "Update check failed: The Codex installation is sealed by another team: X."},
         true, true},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        AppModelAccess::publish(model_->codexUpdateState, each.state);
        const CompatibilityDashboardPresentation page = compatibilityDashboard(*model_);
        EXPECT_EQ(page.updateStatus, each.status);
        EXPECT_EQ(page.notice, each.notice);
        EXPECT_EQ(page.updateEnabled, each.updateEnabled);
        EXPECT_EQ(page.recheckEnabled, each.recheckEnabled);
    }
}

TEST_F(DashboardPresentationTest, CompatibilityCheckIsDisabledWhileCheckingOrDuringAnyLifecycleOperation) {
    // An unverified build, so the check button is shown.
    publishInstallation(InstallationViewState::available(codexBuild(CodexCompatibilityStatus::unverifiedVersion)));
    CompatibilityDashboardPresentation page = compatibilityDashboard(*model_);
    EXPECT_EQ(page.checkTitle, "Check new version");
    EXPECT_TRUE(page.checkEnabled);

    // While a check runs, the title changes and the button is disabled.
    AppModelAccess::publish(model_->compatibilityCheckState, CompatibilityCheckViewState::checking());
    page = compatibilityDashboard(*model_);
    EXPECT_EQ(page.checkTitle, "Checking…");
    EXPECT_FALSE(page.checkEnabled);

    AppModelAccess::publish(model_->compatibilityCheckState, CompatibilityCheckViewState::idle());
    // Any recorded lifecycle token, here for profile 1, disables the check even with the check
    // state idle. The button stays shown.
    AppModelAccess::lifecycleTokens(*model_).insert_or_assign(testing::profileID(1), Uuid::random());
    page = compatibilityDashboard(*model_);
    EXPECT_TRUE(page.showsCheck);  // disabled, not absent
    EXPECT_FALSE(page.checkEnabled);
    // Leaves the token map empty, as it was before the test.
    AppModelAccess::lifecycleTokens(*model_).clear();
}

// ---- Activity ----

ProfileHistoryEvent eventOf(std::string id, const Uuid& profileID, ProfileHistoryKind kind,
                            std::optional<Uuid> runID = std::nullopt) {
    // All events share one time and one summary; only the id, profile, kind and run differ.
    return {std::move(id), profileID, kind, std::chrono::system_clock::time_point(std::chrono::seconds(1'780'000'000)),
            "Application started", runID};
}

TEST_F(DashboardPresentationTest, ActivityEmptyStateOnlyWhenNotLoadingAndNothingPasses) {
    // An empty, idle model shows the empty state, a zero count, an enabled "Refresh" and no
    // ignored-entry warning.
    ActivityHistoryPresentation page = activityHistory(*model_);
    EXPECT_TRUE(page.showsEmptyState);
    EXPECT_EQ(page.eventCount, 0);
    EXPECT_EQ(page.refreshTitle, "Refresh");
    EXPECT_TRUE(page.refreshEnabled);
    EXPECT_FALSE(page.ignoredCount.has_value());
    // Without profiles the picker offers only "All profiles".
    ASSERT_EQ(page.profileOptions.size(), 1U);
    EXPECT_EQ(page.profileOptions[0], (PickerOption{"All profiles", true, std::nullopt}));
    // Six kind options: "All" plus the five kinds. Index 3 is Recovery: its title is the qualified
    // catalog key and its value is the raw kind name.
    ASSERT_EQ(page.kindOptions.size(), 6U);
    EXPECT_EQ(page.kindOptions[3], (PickerOption{"event kind|Recovery", true, "Recovery"}));

    // Loading suppresses the empty state, even with nothing to show, and disables refresh under
    // the "Refreshing…" title.
    AppModelAccess::publish(model_->isLoadingActivity, true);
    page = activityHistory(*model_);
    EXPECT_FALSE(page.showsEmptyState);
    EXPECT_EQ(page.refreshTitle, "Refreshing…");
    EXPECT_FALSE(page.refreshEnabled);

    // A filter matching nothing shows the empty state once the load is over.
    AppModelAccess::publish(model_->isLoadingActivity, false);
    const AppProfile work = namedProfile("Work", 1);
    publishProfiles({work});
    AppModelAccess::publish(model_->activityEvents,
                            std::vector<ProfileHistoryEvent>{eventOf("a", work.id, ProfileHistoryKind::launch)});
    EXPECT_FALSE(activityHistory(*model_).showsEmptyState);
    // The only event is a launch, so filtering by error leaves nothing and shows the empty state.
    // Error is the fifth kind after "All", hence index 5.
    model_->activityKindFilter.set(ProfileHistoryKind::error);
    page = activityHistory(*model_);
    EXPECT_TRUE(page.showsEmptyState);
    EXPECT_EQ(page.selectedKindIndex, 5);
}

TEST_F(DashboardPresentationTest, ActivityRowsNameTheProfileAndTheRun) {
    const AppProfile work = namedProfile("Work", 1);
    const AppProfile gone = namedProfile("Gone", 2);
    publishProfiles({work});
    // The run label "0A1B2C3D" is the first group of this identifier, upper-cased.
    const Uuid run = *Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    AppModelAccess::publish(model_->activityEvents,
                            std::vector<ProfileHistoryEvent>{eventOf("a", work.id, ProfileHistoryKind::recovery, run),
                                                             eventOf("b", gone.id, ProfileHistoryKind::stop)});
    AppModelAccess::publish(model_->ignoredActivityEntryCount, std::int64_t{1});
    // Setting the profile filter and then clearing it returns to "All profiles", so both events
    // pass.
    model_->activityProfileFilter.set(work.id);
    model_->activityProfileFilter.set(std::nullopt);
    const ActivityHistoryPresentation page = activityHistory(*model_);
    EXPECT_EQ(page.ignoredCount, 1);
    const std::vector<ActivityRowPresentation> rows = activityEventRows(*model_);
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].profileName, "Work");
    EXPECT_EQ(rows[0].runLabel, "0A1B2C3D");
    EXPECT_EQ(rows[0].icon, "wrench.and.screwdriver");
    EXPECT_EQ(rows[0].color, "orange");
    EXPECT_EQ(rows[0].kindTitle, "event kind|Recovery");
    // Gone was never published as a profile, so its row has no name, and its event carries no run,
    // so the row has no run label.
    EXPECT_FALSE(rows[1].profileName.has_value());  // "Unknown profile"
    EXPECT_FALSE(rows[1].runLabel.has_value());
    ASSERT_EQ(page.profileOptions.size(), 2U);
    // Profile options list names verbatim (not translated), and each option's value is the
    // profile's upper-case identifier.
    EXPECT_EQ(page.profileOptions[1], (PickerOption{"Work", false, work.id.upperString()}));
}

// A kind of event reads as a noun in the row and in the filter: "Launch" and "Stop" also
// name the commands, which Russian words as verbs. The filter still writes the raw value.
TEST_F(DashboardPresentationTest, ActivityKindsReadAsNounsInEveryLanguage) {
    struct Case {
        ProfileHistoryKind kind;
        const char* english;
        const char* russian;
        const char* chinese;
    };
    const std::vector<Case> cases = {
        {ProfileHistoryKind::launch, "Launch", "Запуск", "启动"},
        {ProfileHistoryKind::stop, "Stop", "Остановка", "停止"},
        {ProfileHistoryKind::recovery, "Recovery", "Восстановление", "恢复"},
        {ProfileHistoryKind::proxy, "Proxy", "Прокси", "代理"},
        {ProfileHistoryKind::error, "Error", "Ошибка", "错误"},
    };
    const AppProfile work = namedProfile("Work", 1);
    publishProfiles({work});
    std::vector<ProfileHistoryEvent> events;
    for (const Case& c : cases) {
        // One event per kind, each with its raw kind name as its id, published in the order of the
        // cases.
        events.push_back(eventOf(std::string(toRaw(c.kind)), work.id, c.kind));
    }
    AppModelAccess::publish(model_->activityEvents, std::move(events));
    const std::vector<ActivityRowPresentation> rows = activityEventRows(*model_);
    const ActivityHistoryPresentation page = activityHistory(*model_);
    // The loop pairs rows[i] with cases[i], so it relies on the rows keeping the published order;
    // all events share one time.
    ASSERT_EQ(rows.size(), cases.size());
    ASSERT_EQ(page.kindOptions.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.english);
        EXPECT_EQ(page.kindOptions[i + 1].value, std::string(toRaw(c.kind)));
        for (const std::string& title : {rows[i].kindTitle, page.kindOptions[i + 1].title}) {
            // Formats each title with no arguments; the row title and the filter option must both
            // read as the noun in all three languages.
            EXPECT_EQ(AppLocalization::format(title, {}, AppLanguage::english), c.english);
            EXPECT_EQ(AppLocalization::format(title, {}, AppLanguage::russian), c.russian);
            EXPECT_EQ(AppLocalization::format(title, {}, AppLanguage::chinese), c.chinese);
        }
    }
}

TEST_F(DashboardPresentationTest, ActivityPickerIndexesFollowTheModelsFilters) {
    const AppProfile work = namedProfile("Work", 1);
    const AppProfile home = namedProfile("Home", 2);
    // Home is the second profile, so it sits at index 2 after "All profiles" and Work. Launch is
    // the first kind, so it sits at index 1.
    publishProfiles({work, home});
    model_->activityProfileFilter.set(home.id);
    model_->activityKindFilter.set(ProfileHistoryKind::launch);
    const ActivityHistoryPresentation page = activityHistory(*model_);
    EXPECT_EQ(page.selectedProfileIndex, 2);
    EXPECT_EQ(page.selectedKindIndex, 1);
}

}  // namespace
}  // namespace morvanta
