/*
 * Checks the three presentation mappings against a table of expected rows, and checks that the
 * rows together cover every case of the variant. The table has one row per case, plus extra rows
 * for each running health and each failed retry. Further tests pin the exact Unicode characters
 * and show that a restored run looks the same for every proxy status. Others require every shown
 * text to be a catalog key translated in each language, and fix the raw words of the action enum.
 * Helpers build run metadata with a chosen sidecar health and failures with a chosen retry.
 */
#include "app/ProfileLifecyclePresentation.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "core/foundation/AppLocalization.h"
#include "core/foundation/AppTranslationCatalog.h"

namespace morvanta {
namespace {

using namespace std::chrono_literals;
using State = ProfileLifecycleViewState;
using Action = ProfileLifecycleAction;
using Tone = ProfileLifecycleTone;

// Identifiers are random on every call, and the other fields are fixed; only the health reaches
// the mappings, so rows built here differ in output only through it.
ProfileRunMetadata runWithHealth(std::optional<VLESSRuntimeHealth> health) {
    ProfileRunMetadata run;
    run.profileID = Uuid::random();
    run.runID = Uuid::random();
    run.rootPID = 100;
    run.logURL = "/tmp/launch.log";
    run.vlessHealth = std::move(health);
    return run;
}

// Every failed row shares this message, so only the retry can explain a difference in its outputs.
ProfileLifecycleFailure failure(std::optional<ProfileLifecycleRetry> retry) {
    return {.message = "Could not launch process: boom.", .retry = retry, .run = std::nullopt};
}

// A fixed check time shared by every health value built in these tests.
const auto kChecked = std::chrono::system_clock::time_point(1'700'000'000s);

// One row per line of the three tables, in their order; the texts are byte for byte
// ("…" is U+2026, "·" is U+00B7).
struct Row {
    State state;
    const char* text;
    const char* icon;
    Tone tone;
    std::optional<Action> action;
    const char* actionTitle;  // null: none
    bool isProgress;
    const char* help;
    const char* identifier;
};

// Four running rows cover no health, available, unavailable and recovery-required health; only the
// last two expect yellow. Four failed rows cover each retry and no retry. The rows are rebuilt on
// every call, so each test gets fresh random IDs.
std::vector<Row> tableRows() {
    // Shared by every case whose payload is a run, because those mappings ignore its contents.
    const ProfileRunMetadata plain = runWithHealth(std::nullopt);
    return {
        {State::running(plain), "Running", "circle.fill", Tone::green, Action::stop, "Stop", false,
         "Morvanta verified the active application run that it launched for this profile.",
         "running"},
        {State::running(runWithHealth(VLESSRuntimeHealth::available("203.0.113.7", kChecked))),
         "Running", "circle.fill", Tone::green, Action::stop, "Stop", false,
         "Morvanta verified the active application run that it launched for this profile.",
         "running"},
        {State::running(runWithHealth(VLESSRuntimeHealth::unavailable(kChecked))),
         "Running \u00B7 no connection", "circle.fill", Tone::yellow, Action::stop, "Stop", false,
         "Morvanta verified the active application run that it launched for this profile.",
         "running"},
        {State::running(runWithHealth(VLESSRuntimeHealth::recoveryRequired(kChecked))),
         "Running \u00B7 no connection", "circle.fill", Tone::yellow, Action::stop, "Stop", false,
         "Morvanta verified the active application run that it launched for this profile.",
         "running"},
        {State::restoredRunning(plain, RestoredProxyStatus::available),
         "Running \u00B7 restored", "eye", Tone::green, std::nullopt, nullptr, false,
         "Morvanta found and verified a still-running application process from an earlier app "
         "session.",
         "restored-running"},
        {State::descendantsRunning(plain), "Needs attention", "exclamationmark.triangle",
         Tone::yellow, Action::stop, "Stop remaining", false,
         "The main application process exited, but managed child processes are still running.",
         "descendants-running"},
        {State::stopping(plain), "Stopping\u2026", "stop.circle", Tone::neutral, std::nullopt,
         nullptr, true, "Morvanta is stopping the exact managed process group for this profile.",
         "stopping"},
        {State::awaitingConfirmation(plain), "Confirm closed", "checkmark.circle", Tone::yellow,
         Action::confirm, "Confirm application is closed", false,
         "The managed process group stopped; confirm that the application window and session "
         "are closed.",
         "awaiting-confirmation"},
        {State::confirming(plain), "Confirming\u2026", "checkmark.circle", Tone::neutral,
         std::nullopt, nullptr, true,
         "Morvanta is recording confirmation that this profile's application session is closed.",
         "confirming"},
        {State::recoveryRequired("Profile X requires recovery before launch."),
         "Recovery required", "lock.trianglebadge.exclamationmark", Tone::yellow, Action::recover,
         "Check and recover", false,
         "Saved runtime evidence must be checked before this profile can launch again.",
         "recovery-required"},
        {State::statusUnavailable("disk on fire"), "Status unavailable", "xmark.circle", Tone::red,
         std::nullopt, nullptr, false,
         "Morvanta cannot currently determine a safe lifecycle state for this profile.",
         "status-unavailable"},
        {State::failed(failure(ProfileLifecycleRetry::launch)), "Launch failed", "xmark.circle",
         Tone::red, Action::launch, "Retry launch", false,
         "The last launch failed; Morvanta has confirmed that a launch retry is safe.",
         "launch-error"},
        {State::failed(failure(ProfileLifecycleRetry::stop)), "Stop failed", "xmark.circle",
         Tone::red, Action::stop, "Retry stop", false,
         "The last stop attempt failed; retry applies only to the same verified run.",
         "stop-error"},
        {State::failed(failure(ProfileLifecycleRetry::confirm)), "Confirmation failed",
         "xmark.circle", Tone::red, Action::confirm, "Retry confirm", false,
         "The last confirmation failed; retry applies only to the same stopped run.",
         "confirm-error"},
        {State::failed(failure(std::nullopt)), "Launch unavailable", "xmark.circle", Tone::red,
         std::nullopt, nullptr, false,
         "The requested lifecycle action failed and no safe retry is currently available.",
         "unavailable-error"},
        {State::checking(), "Checking status", "clock", Tone::neutral, std::nullopt, nullptr, true,
         "Morvanta is checking whether this profile has an active managed application run.",
         "checking"},
        {State::stopped(), "Stopped", "stop.circle", Tone::neutral, Action::launch, "Launch", false,
         "No active application run is currently associated with this profile.", "stopped"},
        {State::launching(), "Launching\u2026", "play.circle", Tone::neutral, std::nullopt, nullptr,
         true,
         "Morvanta is starting the application with this profile's isolated data and network "
         "settings.",
         "launching"},
        {State::recovering(), "Checking\u2026", "arrow.clockwise", Tone::neutral, std::nullopt,
         nullptr, true, "Morvanta is checking and safely reconciling previous runtime state.",
         "recovering"},
    };
}

// Each row is checked against all three mappings at once, so a row states one case's whole
// contract.
TEST(LifecyclePresentation, FollowsTheThreeTablesByteForByte) {
    // Collects the kinds seen, so a case added to the variant without a row makes the final size
    // check fail.
    std::set<State::Case> covered;
    for (const Row& row : tableRows()) {
        // Several rows share a kind, so the trace adds the expected text to tell them apart in a
        // failure report.
        SCOPED_TRACE(std::string(caseName(row.state.kind())) + " / " + row.text);
        covered.insert(row.state.kind());
        // A null title in the row stands for no title, which keeps the pairing of action and title
        // in the expected value.
        const ProfileLifecyclePresentation expected{
            .text = row.text,
            .icon = row.icon,
            .tone = row.tone,
            .action = row.action,
            .actionTitle = row.actionTitle == nullptr
                               ? std::nullopt
                               : std::optional<AppLocalizedString>(row.actionTitle),
            .isProgress = row.isProgress,
        };
        const ProfileLifecyclePresentation presentation = lifecyclePresentation(row.state);
        // The defaulted equality compares every field, including the tone, the progress flag and
        // the optional action.
        EXPECT_EQ(presentation, expected);
        // Catalog keys without arguments: the state's own texts are never built in.
        EXPECT_TRUE(presentation.text.arguments.empty());
        EXPECT_EQ(lifecycleHelpText(row.state), AppLocalizedString(row.help));
        EXPECT_EQ(lifecycleStateIdentifier(row.state), row.identifier);
    }
    // Thirteen distinct kinds are needed, one per alternative of the variant.
    EXPECT_EQ(covered.size(), State::caseCount);
}

TEST(LifecyclePresentation, UsesTheSingleCharacterEllipsisAndMiddleDot) {
    EXPECT_EQ(lifecyclePresentation(State::recovering()).text.key, "Checking\xE2\x80\xA6");
    EXPECT_EQ(lifecyclePresentation(State::restoredRunning(runWithHealth(std::nullopt),
                                                           RestoredProxyStatus::unverified))
                  .text.key,
              "Running \xC2\xB7 restored");
}

TEST(LifecyclePresentation, RestoredRunOffersNothingWhateverItsProxyStatus) {
    // The health is unavailable on purpose: a running state with this health turns yellow, but a
    // restored run must still match the reference.
    const ProfileRunMetadata run = runWithHealth(VLESSRuntimeHealth::unavailable(kChecked));
    const State reference = State::restoredRunning(run, RestoredProxyStatus::notApplicable);
    // Iterates every value in the status table, so a status added later is covered without editing
    // this test.
    for (const RestoredProxyStatus status : kRestoredProxyStatusTable.allCases()) {
        const State state = State::restoredRunning(run, status);
        EXPECT_EQ(lifecyclePresentation(state), lifecyclePresentation(reference)) << toRaw(status);
        EXPECT_EQ(lifecyclePresentation(state).action, std::nullopt) << toRaw(status);
        EXPECT_EQ(lifecycleHelpText(state), lifecycleHelpText(reference)) << toRaw(status);
    }
}

// The views render the keys in the window's language: every key must be in the catalog and
// read differently in Russian and Chinese, so switching the language changes every text.
TEST(LifecyclePresentation, EveryTextIsACatalogKeyTranslatedInEachLanguage) {
    // The set removes duplicates, such as the running help sentence shared by four rows, so each
    // key is checked once.
    std::set<std::string> keys;
    for (const Row& row : tableRows()) {
        const ProfileLifecyclePresentation presentation = lifecyclePresentation(row.state);
        keys.insert(presentation.text.key);
        if (presentation.actionTitle) {
            keys.insert(presentation.actionTitle->key);
        }
        keys.insert(lifecycleHelpText(row.state).key);
    }
    for (const std::string& key : keys) {
        for (const AppLanguage language : kAppLanguageAllCases) {
            const TranslationTable* table = AppTranslationCatalog::table(language);
            // ASSERT ends this test at once if a language has no table, instead of dereferencing
            // null below.
            ASSERT_NE(table, nullptr);
            EXPECT_TRUE(table->contains(key)) << toRaw(language) << ": " << key;
        }
        // English is the identity, because the key itself is the English text.
        EXPECT_EQ(AppLocalization::text(key, AppLanguage::english), key);
        // A translation equal to the key would mean the text does not change when the language is
        // switched.
        EXPECT_NE(AppLocalization::text(key, AppLanguage::russian), key) << key;
        EXPECT_NE(AppLocalization::text(key, AppLanguage::chinese), key) << key;
    }
}

TEST(ProfileLifecycleAction, RawValuesAreTheIdentifierWords) {
    EXPECT_EQ(toRaw(Action::launch), "launch");
    EXPECT_EQ(toRaw(Action::stop), "stop");
    EXPECT_EQ(toRaw(Action::confirm), "confirm");
    EXPECT_EQ(toRaw(Action::recover), "recover");
    // Reading a word back checks the reverse direction of the table.
    EXPECT_EQ(profileLifecycleActionFromRaw("recover"), Action::recover);
    // An unknown word gives nullopt, not a fallback action.
    EXPECT_EQ(profileLifecycleActionFromRaw("retry"), std::nullopt);
}

}  // namespace
}  // namespace morvanta
