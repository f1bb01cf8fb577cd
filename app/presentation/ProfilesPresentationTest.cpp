/*
 * Tests the pure presentation functions of the Profiles page by building view states directly and
 * checking what each function returns. Localized results are rendered through AppLocalization,
 * mostly in English, so the assertions compare readable text rather than catalog keys. The helpers
 * build an available installation, a fixed run and the ordered list of inspector titles that the
 * lifecycle and proxy tests compare against. No AppModel is built: the model-level functions are
 * not exercised here.
 */
#include "app/presentation/ProfilesPresentation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/adapters/CodexBundleInspector.h"
#include "core/adapters/ManagedBundleInspectors.h"
#include "core/foundation/AppLocalization.h"
#include "core/foundation/MorvantaCoreError.h"

namespace morvanta {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// Renders a localized string in English, so expectations read like the interface instead of
// depending on the key layout.
std::string english(const AppLocalizedString& text) {
    return AppLocalization::text(text, AppLanguage::english);
}

// Builds an available installation whose other CodexInstallation fields keep their defaults. The
// compatibility chip picks its wording from the bundle identifier and status set here.
InstallationViewState installation(std::string_view bundleIdentifier, CodexCompatibilityStatus status) {
    CodexInstallation codex;
    codex.bundleIdentifier = std::string(bundleIdentifier);
    codex.compatibilityStatus = status;
    return InstallationViewState::available(codex);
}

// Every call yields equal metadata, which lets a test compare lifecycleRunMetadata against a fresh
// run(). A warning becomes continuityWarning, which lifecycleDetails shows as a message item after
// "Root PID".
ProfileRunMetadata run(std::optional<std::string> warning = std::nullopt) {
    ProfileRunMetadata metadata;
    // The literal is a well-formed UUID, so the dereference has a value. Its first eight
    // characters, lower-cased, are the "abcdef12" the Run ID field is expected to show.
    metadata.runID = *Uuid::parse("ABCDEF12-3456-7890-ABCD-EF1234567890");
    metadata.rootPID = 4242;
    // The start time is checked through InspectorItem::time, never as formatted text, so no time
    // zone or locale enters the assertions.
    metadata.startedAt = Clock::time_point(1'700'000'000s);
    metadata.logURL = "/base/logs/launch.jsonl";
    metadata.continuityWarning = std::move(warning);
    return metadata;
}

// Collects English titles in order. For a message item the title holds the message text, so
// messages appear in the list at their positions.
std::vector<std::string> titles(const std::vector<InspectorItem>& items) {
    std::vector<std::string> result;
    for (const InspectorItem& item : items) {
        result.push_back(english(item.title));
    }
    return result;
}

// The third DiagnosticCheck field ("/p") reaches no part of the row; the detail comes from the
// fourth. The identifier joins the check identifier and the lower-case status.
TEST(ProfilesPresentationTest, DiagnosticRowsTitleKnownChecksAndPassOthersThrough) {
    EXPECT_EQ(diagnosticTitle("codexIPC"), "Codex IPC");
    EXPECT_EQ(diagnosticTitle("somethingNew"), "somethingNew");

    const auto pending = diagnosticRowPresentation({"codexHome", DiagnosticStatus::pending, "/p", "Waiting"});
    EXPECT_EQ(pending, (DiagnosticRowPresentation{"Codex home", "Waiting", "clock.fill", StatusTone::yellow,
                                                  "Pending", "diagnostic.codexHome.pending"}));
    // A check with an unknown identifier and empty strings still gets a full row: its title passes
    // through unchanged and the tone follows the status alone.
    const auto unknown = diagnosticRowPresentation({"other", DiagnosticStatus::fail, "", ""});
    EXPECT_EQ(unknown.title, "other");
    EXPECT_EQ(unknown.tone, StatusTone::red);
    EXPECT_EQ(unknown.identifier, "diagnostic.other.fail");
}

// Two observations seconds apart must compare equal, because the presentation drops the
// observation time.
TEST(ProfilesPresentationTest, TrafficIgnoresTheObservationTimeAndNotObservedIsNeutral) {
    EXPECT_EQ(ProfileTrafficPresentation(ProfileTrafficState::observed(Clock::time_point(1s))),
              ProfileTrafficPresentation(ProfileTrafficState::observed(Clock::time_point(99s))));
    struct Case {
        ProfileTrafficState state;
        std::string identifier;
        StatusTone tone;
    };
    // Each state maps to its accessibility word and chip tone. Every chip also has a non-empty
    // help key, so even "not observed" explains itself.
    for (const Case& c : std::vector<Case>{{ProfileTrafficState::observed({}), "observed", StatusTone::green},
                                           {ProfileTrafficState::notObserved(), "not-observed", StatusTone::neutral},
                                           {ProfileTrafficState::unavailable(), "unavailable", StatusTone::yellow}}) {
        SCOPED_TRACE(c.identifier);
        EXPECT_EQ(ProfileTrafficPresentation(c.state).identifier, c.identifier);
        EXPECT_EQ(profileTrafficChip(c.state).tone, c.tone);
        EXPECT_FALSE(profileTrafficChip(c.state).help.key.empty());
    }
}

// Every case passes the codex application, yet a Claude installation reads "Signature verified"
// while a Codex one reads "Built-in verified". The verified wording therefore follows the
// installation's bundle identifier, not the application argument.
TEST(ProfilesPresentationTest, CompatibilityChipAndHelpFollowTheInstallation) {
    struct Case {
        InstallationViewState state;
        std::string text;
        StatusTone tone;
        std::string helpStart;
    };
    const std::string codex(CodexBundleInspector::expectedBundleIdentifier);
    const std::string claude(ClaudeBundleInspector::expectedBundleIdentifier);
    // An unverified version is yellow and its help says it cannot be launched, while loading is
    // neutral and unavailable is red.
    const std::vector<Case> cases = {
        {installation(claude, CodexCompatibilityStatus::verified), "Signature verified", StatusTone::green,
         "The installed application passed signature"},
        {installation(codex, CodexCompatibilityStatus::verified), "Built-in verified", StatusTone::green,
         "This Codex version is included"},
        {installation(codex, CodexCompatibilityStatus::locallyVerified), "Locally verified", StatusTone::green,
         "This exact Codex build"},
        {installation(codex, CodexCompatibilityStatus::unverifiedVersion), "Version unverified", StatusTone::yellow,
         "This Codex version has not passed compatibility verification and cannot be launched."},
        {InstallationViewState::loading(), "Checking version", StatusTone::neutral, "Morvanta is checking"},
        {InstallationViewState::unavailable("gone"), "Installation unavailable", StatusTone::red,
         "Morvanta cannot access"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ChipPresentation chip = profileCompatibilityChip(c.state, ProfileDraft::Application::codex);
        EXPECT_EQ(english(chip.text), c.text);
        EXPECT_EQ(chip.tone, c.tone);
        // rfind with position 0 matches only at the start, so this is a starts-with check that
        // tolerates whatever the help adds after the prefix.
        EXPECT_EQ(english(chip.help).rfind(c.helpStart, 0), 0U) << english(chip.help);
    }
}

// Without an installation the help names the profile's own application, in every language.
TEST(ProfilesPresentationTest, CompatibilityHelpNamesTheProfilesApplication) {
    struct Case {
        InstallationViewState state;
        ProfileDraft::Application application;
        AppLanguage language;
        std::string help;
    };
    using Application = ProfileDraft::Application;
    const InstallationViewState gone = InstallationViewState::unavailable("gone");
    const InstallationViewState loading = InstallationViewState::loading();
    // Loading and unavailable states carry no installation to name, so the help inserts the
    // profile's own application into one template. Each language is checked in full to show that
    // the argument fills the translated text.
    const std::vector<Case> cases = {
        {gone, Application::codex, AppLanguage::english, "Morvanta cannot access or verify this Codex installation."},
        {gone, Application::zcode, AppLanguage::english, "Morvanta cannot access or verify this ZCode installation."},
        {gone, Application::chrome, AppLanguage::russian,
         "Morvanta не может получить доступ к этой установке Google Chrome или проверить её."},
        {gone, Application::claude, AppLanguage::chinese, "Morvanta 无法访问或验证此 Claude 安装。"},
        {loading, Application::codex, AppLanguage::russian, "Morvanta проверяет эту установку Codex и её версию."},
        {loading, Application::claude, AppLanguage::english, "Morvanta is checking this Claude installation and version."},
        {loading, Application::zcode, AppLanguage::chinese, "Morvanta 正在检查此 ZCode 安装及其版本。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.help);
        EXPECT_EQ(AppLocalization::text(profileCompatibilityHelp(c.state, c.application), c.language), c.help);
    }
}

// With no report the status is pending. Only the first "profileDirectories" check counts: the
// later failing one and the failing "codexHome" check do not change the result.
TEST(ProfilesPresentationTest, CardDirectoryChipFollowsTheFirstDirectoryCheck) {
    EXPECT_EQ(directoryStatus(std::nullopt), DiagnosticStatus::pending);
    ProfileDiagnosticsReport report;
    report.checks = {{"codexHome", DiagnosticStatus::fail, "", ""},
                     {"profileDirectories", DiagnosticStatus::pass, "", ""},
                     {"profileDirectories", DiagnosticStatus::fail, "", ""}};
    EXPECT_EQ(directoryStatus(report), DiagnosticStatus::pass);
    // A passing directory check yields no chip at all; pending gives a yellow warning and failure
    // gives "Profile data unsafe".
    EXPECT_FALSE(directoryWarningPresentation(DiagnosticStatus::pass));
    EXPECT_EQ(directoryWarningPresentation(DiagnosticStatus::pending)->tone, StatusTone::yellow);
    EXPECT_EQ(english(directoryWarningPresentation(DiagnosticStatus::fail)->text), "Profile data unsafe");
}

// Rows apply in order. Launching wins over any health, so the chip says "Connecting" even with a
// working proxy. A stopped profile with absent or unverified health shows only the connection name
// in blue.
TEST(ProfilesPresentationTest, VlessChipTakesTheFirstRowThatApplies) {
    const auto now = Clock::time_point(100s);
    struct Case {
        ProfileLifecycleViewState lifecycle;
        std::optional<ProfileProxyHealth> health;
        std::string text;
        StatusTone tone;
    };
    // Available health without an external IP still reads "working"; the IP plays no part in the
    // chip.
    const std::vector<Case> cases = {
        {ProfileLifecycleViewState::launching(), ProfileProxyHealth::available("1.2.3.4", now), "Connecting · Home",
         StatusTone::yellow},
        {ProfileLifecycleViewState::stopped(), std::nullopt, "Home", StatusTone::blue},
        {ProfileLifecycleViewState::stopped(), ProfileProxyHealth(ProfileProxyHealth::Unverified{}), "Home",
         StatusTone::blue},
        {ProfileLifecycleViewState::stopped(), ProfileProxyHealth::available(std::nullopt, now), "Home · working",
         StatusTone::green},
        {ProfileLifecycleViewState::stopped(), ProfileProxyHealth::unavailable("down", now), "Home · unavailable",
         StatusTone::red},
        {ProfileLifecycleViewState::stopped(), ProfileProxyHealth(ProfileProxyHealth::Checking{}), "Home · checking",
         StatusTone::yellow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto chip = vlessStatus("Home", c.lifecycle, c.health);
        ASSERT_TRUE(chip);
        EXPECT_EQ(english(chip->text), c.text);
        EXPECT_EQ(chip->tone, c.tone);
    }
    // Without a connection there is no chip, even while launching.
    EXPECT_FALSE(vlessStatus(std::nullopt, ProfileLifecycleViewState::launching(), std::nullopt));
}

// A connection gone from the library is a state the catalog words in every row, while a
// connection that happens to be named like it keeps its name.
TEST(ProfilesPresentationTest, VlessChipOfAMissingConnectionReadsInTheLanguage) {
    const auto now = Clock::time_point(100s);
    struct Case {
        ProfileLifecycleViewState lifecycle;
        std::optional<ProfileProxyHealth> health;
        AppLanguage language;
        std::string text;
    };
    const std::vector<Case> cases = {
        {ProfileLifecycleViewState::stopped(), std::nullopt, AppLanguage::english, "Missing connection"},
        {ProfileLifecycleViewState::stopped(), std::nullopt, AppLanguage::russian, "Подключение отсутствует"},
        {ProfileLifecycleViewState::stopped(), std::nullopt, AppLanguage::chinese, "连接缺失"},
        {ProfileLifecycleViewState::launching(), std::nullopt, AppLanguage::english, "Connecting · Missing connection"},
        // "Connecting" and "connection" are one word in Russian and Chinese: said once.
        {ProfileLifecycleViewState::launching(), std::nullopt, AppLanguage::russian,
         "Подключение · не найдено в библиотеке"},
        {ProfileLifecycleViewState::launching(), std::nullopt, AppLanguage::chinese, "正在连接 · 库中未找到"},
        {ProfileLifecycleViewState::stopped(), ProfileProxyHealth::available(std::nullopt, now), AppLanguage::chinese,
         "连接缺失 · 正常"},
        {ProfileLifecycleViewState::stopped(), ProfileProxyHealth::unavailable("down", now), AppLanguage::russian,
         "Подключение отсутствует · недоступно"},
        {ProfileLifecycleViewState::stopped(), ProfileProxyHealth(ProfileProxyHealth::Checking{}),
         AppLanguage::chinese, "连接缺失 · 检查中"},
    };
    // The missing label is a catalog state rendered in each language. In Russian and Chinese the
    // launching text drops the repeated "connection" word.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto chip = vlessStatus(VLESSConnectionLabel::missing(), c.lifecycle, c.health);
        ASSERT_TRUE(chip);
        EXPECT_EQ(AppLocalization::text(chip->text, c.language), c.text);
    }
    // A real connection whose name matches the English text is shown verbatim, even in Russian,
    // because connection names are never translated.
    const auto named = vlessStatus("Missing connection", ProfileLifecycleViewState::stopped(), std::nullopt);
    EXPECT_EQ(AppLocalization::text(named->text, AppLanguage::russian), "Missing connection");
}

// A restored run whose proxy status is notApplicable gets neither a chip nor a "Restored proxy"
// field. Unavailable gives a yellow chip, and available appends the field as the last item.
TEST(ProfilesPresentationTest, RestoredRouteChipAndField) {
    EXPECT_FALSE(restoredRouteChip(ProfileLifecycleViewState::restoredRunning(run(), RestoredProxyStatus::notApplicable)));
    const auto unavailable =
        restoredRouteChip(ProfileLifecycleViewState::restoredRunning(run(), RestoredProxyStatus::unavailable));
    ASSERT_TRUE(unavailable);
    EXPECT_EQ(unavailable->tone, StatusTone::yellow);

    const auto notApplicable = titles(lifecycleDetails(
        ProfileLifecycleViewState::restoredRunning(run(), RestoredProxyStatus::notApplicable), std::nullopt,
        std::nullopt));
    EXPECT_EQ(std::count(notApplicable.begin(), notApplicable.end(), "Restored proxy"), 0);
    const auto available = lifecycleDetails(
        ProfileLifecycleViewState::restoredRunning(run(), RestoredProxyStatus::available), std::nullopt, std::nullopt);
    EXPECT_EQ(english(available.back().title), "Restored proxy");
    EXPECT_EQ(available.back().value, "Xray available");
}

// A failure without a run and without a message yields no items: the failure text itself is not
// added by lifecycleDetails. A failure that carries a run exposes it through lifecycleRunMetadata,
// and recoveryRequired carries none.
TEST(ProfilesPresentationTest, LifecycleDetailsShowTheRunOnlyWhenThereIsOne) {
    ProfileLifecycleFailure withoutRun;
    withoutRun.message = "Launch failed";
    EXPECT_EQ(lifecycleDetails(ProfileLifecycleViewState::failed(withoutRun), std::nullopt, std::nullopt).size(), 0U);
    ProfileLifecycleFailure withRun = withoutRun;
    withRun.run = run();
    EXPECT_EQ(lifecycleRunMetadata(ProfileLifecycleViewState::failed(withRun)), run());
    EXPECT_FALSE(lifecycleRunMetadata(ProfileLifecycleViewState::recoveryRequired("x")));

    // A plain running state lists exactly four fields. The PID is shown in decimal, and "Started"
    // carries the time point rather than a value.
    const auto plain = lifecycleDetails(ProfileLifecycleViewState::running(run()), std::nullopt, std::nullopt);
    EXPECT_EQ(titles(plain), (std::vector<std::string>{"Started", "Root PID", "Run ID", "Launch log"}));
    EXPECT_EQ(plain[1].value, "4242");
    EXPECT_EQ(plain[2].value, "abcdef12");
    EXPECT_EQ(plain[0].time, run().startedAt);

    // The continuity warning is inserted after "Root PID" as a message item. The lifecycle message
    // comes last, blue, with the identifier tests use to find it.
    const auto warned = lifecycleDetails(ProfileLifecycleViewState::running(run("Proxy may stop")), "Note",
                                         std::nullopt);
    EXPECT_EQ(titles(warned),
              (std::vector<std::string>{"Started", "Root PID", "Proxy may stop", "Run ID", "Launch log", "Note"}));
    EXPECT_EQ(warned[2].kind, InspectorItem::Kind::message);
    EXPECT_EQ(warned[5].identifier, "profile.lifecycle-message");
    EXPECT_EQ(warned[5].tone, StatusTone::blue);
}

TEST(ProfilesPresentationTest, LifecycleMessagesAndExplanationsTakeTheStatesTone) {
    // For an unavailable status the message takes the state's red tone, and the state's
    // explanation follows as a second item. There is no run, so there are no run fields.
    const auto failed = lifecycleDetails(ProfileLifecycleViewState::statusUnavailable("lost"), "lost", std::nullopt);
    ASSERT_EQ(failed.size(), 2U);
    EXPECT_EQ(failed[0].tone, StatusTone::red);
    EXPECT_EQ(english(failed[1].title),
              "Process status could not be reconciled. Lifecycle controls are disabled.");

    // A launch blocker is explained only where launch is offered.
    const auto blocked = lifecycleDetails(ProfileLifecycleViewState::stopped(), std::nullopt, "Codex is missing");
    // A stopped profile offers launch, so the blocker reason shows as one yellow item. A launching
    // profile offers no launch, so the same reason adds nothing.
    ASSERT_EQ(blocked.size(), 1U);
    EXPECT_EQ(blocked[0].tone, StatusTone::yellow);
    EXPECT_EQ(lifecycleDetails(ProfileLifecycleViewState::launching(), std::nullopt, "Codex is missing").size(), 0U);
}

// Absent health reads "Not tested". Available health without an IP skips "External IP", and
// "Checked" carries the time point.
TEST(ProfilesPresentationTest, ProxyHealthDetails) {
    const auto at = Clock::time_point(5s);
    constexpr auto codex = ProfileDraft::Application::codex;
    EXPECT_EQ(proxyHealthDetails(std::nullopt, codex).at(0).value, "Not tested");
    EXPECT_EQ(titles(proxyHealthDetails(ProfileProxyHealth::available(std::nullopt, at), codex)),
              (std::vector<std::string>{"Proxy status", "Checked"}));
    const auto working = proxyHealthDetails(ProfileProxyHealth::available("203.0.113.9", at), codex);
    EXPECT_EQ(titles(working), (std::vector<std::string>{"Proxy status", "External IP", "Checked"}));
    EXPECT_EQ(working[2].time, at);
    const auto down = proxyHealthDetails(ProfileProxyHealth::unavailable("Timed out", at), codex);
    // An unavailable reason becomes the title of a red message item between the status and
    // "Checked".
    EXPECT_EQ(titles(down), (std::vector<std::string>{"Proxy status", "Timed out", "Checked"}));
    EXPECT_EQ(down[1].tone, StatusTone::red);
    EXPECT_EQ(proxyHealthDetails(ProfileProxyHealth(ProfileProxyHealth::Checking{}), codex).at(0).value, "Checking…");

    // The core's reason names Codex; a Chrome profile reads its own application.
    const std::string lost = MorvantaCoreError::proxyDisconnected().errorDescription();
    // For Codex the core's reason passes through unchanged; only another application's profile
    // gets the reworded text.
    EXPECT_EQ(titles(proxyHealthDetails(ProfileProxyHealth::unavailable(lost, at), codex))[1], lost);
    EXPECT_EQ(titles(proxyHealthDetails(ProfileProxyHealth::unavailable(lost, at), ProfileDraft::Application::chrome))[1],
              "Proxy disconnected. The managed Google Chrome profile is being stopped.");
}

// A stopped state gives the primary launch button, and `enabled` mirrors actionAvailable. A
// running state gives a non-primary stop button. Identifiers append the action to the default
// "profile.inspector" owner.
TEST(ProfilesPresentationTest, LifecycleControlIsAButtonAProgressRowOrNothing) {
    const auto launch = lifecycleControl(lifecyclePresentation(ProfileLifecycleViewState::stopped()), false);
    EXPECT_EQ(launch.kind, LifecycleControl::Kind::button);
    EXPECT_TRUE(launch.primary);
    EXPECT_FALSE(launch.enabled);
    EXPECT_EQ(launch.identifier, "profile.inspector.launch");
    const auto stop = lifecycleControl(lifecyclePresentation(ProfileLifecycleViewState::running(run())), true);
    EXPECT_EQ(stop.identifier, "profile.inspector.stop");
    EXPECT_FALSE(stop.primary);
    EXPECT_TRUE(stop.enabled);
    // Launching yields a progress row. A default-constructed presentation yields nothing, even
    // when an action is available.
    const auto progress = lifecycleControl(lifecyclePresentation(ProfileLifecycleViewState::launching()), false);
    EXPECT_EQ(progress.kind, LifecycleControl::Kind::progress);
    EXPECT_EQ(progress.identifier, "profile.inspector.progress");
    ProfileLifecyclePresentation neither;
    EXPECT_EQ(lifecycleControl(neither, true).kind, LifecycleControl::Kind::none);
}

TEST(ProfilesPresentationTest, PageContentAndHeaderRules) {
    // An idle catalog is shown as loading. A failure shows the error even when profiles exist, and
    // only a loaded catalog tells empty from list.
    EXPECT_EQ(profilesContent(CatalogViewState::idle(), false), ProfilesContent::loading);
    EXPECT_EQ(profilesContent(CatalogViewState::loading(), false), ProfilesContent::loading);
    EXPECT_EQ(profilesContent(CatalogViewState::failed("x"), true), ProfilesContent::error);
    EXPECT_EQ(profilesContent(CatalogViewState::loaded(), false), ProfilesContent::empty);
    EXPECT_EQ(profilesContent(CatalogViewState::loaded(), true), ProfilesContent::list);

    // Refresh is allowed when idle or failed, but not while loading or while a lifecycle operation
    // runs, even with a loaded catalog.
    EXPECT_TRUE(canRefreshProfiles(CatalogViewState::idle(), false));
    EXPECT_TRUE(canRefreshProfiles(CatalogViewState::failed("x"), false));
    EXPECT_FALSE(canRefreshProfiles(CatalogViewState::loading(), false));
    EXPECT_FALSE(canRefreshProfiles(CatalogViewState::loaded(), true));
    // A compatibility check may start from idle, but not while another check is running, nor after
    // a failure while a lifecycle operation runs.
    EXPECT_TRUE(canCheckCompatibility(CompatibilityCheckViewState::idle(), false));
    EXPECT_FALSE(canCheckCompatibility(CompatibilityCheckViewState::checking(), false));
    EXPECT_FALSE(canCheckCompatibility(CompatibilityCheckViewState::failed("x"), true));

    const std::string codex(CodexBundleInspector::expectedBundleIdentifier);
    // The notice appears only for an available installation of an unverified version. Loading,
    // unavailable and both verified statuses hide it.
    EXPECT_TRUE(showsCompatibilityNotice(installation(codex, CodexCompatibilityStatus::unverifiedVersion)));
    for (const auto& state : {InstallationViewState::loading(), InstallationViewState::unavailable("x"),
                              installation(codex, CodexCompatibilityStatus::verified),
                              installation(codex, CodexCompatibilityStatus::locallyVerified)}) {
        EXPECT_FALSE(showsCompatibilityNotice(state));
    }
}

}  // namespace
}  // namespace morvanta
