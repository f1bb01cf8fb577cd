/*
 * Tests profileSettingsSheet against a real AppModel that a harness builds in a temporary
 * directory, seeded through test access hooks with one listed, stopped profile named "Work". Most
 * tests first open that profile's settings draft and then republish lifecycle states, edit the
 * draft through the model or set the saving flag, rebuilding the sheet after each change. They
 * check which lifecycle cases allow editing and which reason key each shows, the trimmed-name
 * length rule, that route or row errors block saving without touching the name caption, and the
 * footer while saving.
 */
#include "app/presentation/ProfileSettingsPresentation.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/foundation/AppLocalization.h"
#include "testing/TempDirectory.h"
#include "testing/app/AppModelAccess.h"
#include "testing/app/AppModelHarness.h"
#include "testing/app/ProfileFixtures.h"

namespace morvanta {
namespace {

using State = ProfileLifecycleViewState;
using testing::AppModelAccess;
using testing::AppModelHarness;

// The reason shown when a run must be stopped first. It is also the fallback when no listed
// profile backs the draft.
constexpr char kStopFirst[] = "Stop this profile before changing its settings.";

// The real model with one listed profile; the sheet reads only its fields and rules.
class ProfileSettingsPresentationTest : public ::testing::Test {
protected:
    // The model is seeded before any test opens the draft: a catalog that is loaded and lists
    // "Work", and a stopped state for it. This is the baseline in which the opened draft is
    // editable.
    void SetUp() override {
        model_ = harness_.makeModel();
        AppModelAccess::publish(model_->profiles, std::vector<AppProfile>{work_});
        AppModelAccess::publish(model_->catalogState, CatalogViewState::loaded());
        AppModelAccess::publishEntry(model_->profileLifecycleStates, work_.id, State::stopped());
    }

    void open() { model_->beginProfileSettings(work_); }
    // The sheet is rebuilt on each call, so every read reflects the model as it stands at that
    // moment.
    ProfileSettingsSheetPresentation sheet() const { return profileSettingsSheet(*model_); }

    testing::TempDirectory temp_;
    // Members are initialised in declaration order, so temp_ already exists when the harness takes
    // its path.
    AppModelHarness harness_{temp_.path()};
    std::unique_ptr<AppModel> model_;
    AppProfile work_ = testing::namedProfile("Work", 1);
};

// Before opening, no draft exists. The default draft's name passes the rule, but no listed profile
// backs it, so the sheet shows the stop-first reason and cannot save.
TEST_F(ProfileSettingsPresentationTest, WithoutADraftNothingIsEditableOrSavable) {
    EXPECT_EQ(sheet(), (ProfileSettingsSheetPresentation{.editable = false,
                                                         .notEditableReason = kStopFirst,
                                                         .nameValid = true,
                                                         .saving = false,
                                                         .cancelEnabled = true,
                                                         .saveEnabled = false,
                                                         .saveLabel = "Save changes"}));
    open();
    EXPECT_TRUE(sheet().editable);
    EXPECT_TRUE(sheet().saveEnabled);
    // A draft of a profile the catalog no longer lists.
    AppModelAccess::publish(model_->profiles, std::vector<AppProfile>{});
    EXPECT_FALSE(sheet().editable);
    EXPECT_FALSE(sheet().saveEnabled);
}

// Stopped, or a launch that failed with nothing running: the route that failed can be changed.
// Otherwise the sheet says why not: to stop the profile only where a run is there to stop; in
// every other state (nothing runs) the state's own help text, as the card shows it.
TEST_F(ProfileSettingsPresentationTest, OnlyAProfileWithNothingRunningIsEditable) {
    open();
    struct Case {
        const char* name;
        State state;
        bool editable;
        std::string reason;
    };
    // One default run record is shared by every state that carries a run.
    const ProfileRunMetadata run;
    const std::vector<Case> cases = {
        {"running", State::running(run), false, kStopFirst},
        {"restored running", State::restoredRunning(run, RestoredProxyStatus::available), false, kStopFirst},
        {"descendants running", State::descendantsRunning(run), false, kStopFirst},
        {"stopping", State::stopping(run), false, kStopFirst},
        {"awaiting confirmation", State::awaitingConfirmation(run), false,
         "The managed process group stopped; confirm that the application window and session are closed."},
        {"confirming", State::confirming(run), false,
         "Morvanta is recording confirmation that this profile's application session is closed."},
        {"recovery required", State::recoveryRequired("Profile Work requires recovery before launch."), false,
         "Saved runtime evidence must be checked before this profile can launch again."},
        {"status unavailable", State::statusUnavailable("Status reconciliation failed: x"), false,
         "Morvanta cannot currently determine a safe lifecycle state for this profile."},
        {"a failed launch with a retry", State::failed({"x", ProfileLifecycleRetry::launch, std::nullopt}), true, ""},
        {"a failed launch without a retry", State::failed({"x", std::nullopt, std::nullopt}), true, ""},
        {"a failed stop", State::failed({"x", ProfileLifecycleRetry::stop, run}), false, kStopFirst},
        {"a failed confirmation", State::failed({"x", ProfileLifecycleRetry::confirm, run}), false,
         "The last confirmation failed; retry applies only to the same stopped run."},
        {"checking", State::checking(), false,
         "Morvanta is checking whether this profile has an active managed application run."},
        {"stopped", State::stopped(), true, ""},
        {"launching", State::launching(), false, kStopFirst},
        {"recovering", State::recovering(), false,
         "Morvanta is checking and safely reconciling previous runtime state."},
    };
    // The cases are gathered by kind into a set, so the three failed entries count once. Comparing
    // the set's size with caseCount makes the test fail if a state is added without an
    // expectation.
    std::set<State::Case> covered;
    for (const Case& c : cases) {
        covered.insert(c.state.kind());
    }
    EXPECT_EQ(covered.size(), State::caseCount);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the profile's lifecycle entry before the sheet is read.
        AppModelAccess::publishEntry(model_->profileLifecycleStates, work_.id, c.state);
        EXPECT_EQ(sheet().editable, c.editable);
        EXPECT_EQ(sheet().notEditableReason, c.reason);
        // The draft is otherwise valid, so saveEnabled tracks editability exactly.
        EXPECT_EQ(sheet().saveEnabled, c.editable);
        // Only saving disables Cancel, so it stays enabled in every lifecycle state.
        EXPECT_TRUE(sheet().cancelEnabled);
        if (!c.editable) {
            // A catalog key, read in each language.
            EXPECT_NE(AppLocalization::text(c.reason, AppLanguage::russian), c.reason);
            EXPECT_NE(AppLocalization::text(c.reason, AppLanguage::chinese), c.reason);
        }
    }
    // Stopped, but an operation is in flight for it.
    AppModelAccess::publishEntry(model_->profileLifecycleStates, work_.id, State::stopped());
    // An operation token marks a lifecycle operation as in flight. The stopped state then counts
    // as a run to stop, so the stop-first reason is shown.
    AppModelAccess::lifecycleTokens(*model_).insert_or_assign(work_.id, Uuid::random());
    EXPECT_FALSE(sheet().editable);
    EXPECT_EQ(sheet().notEditableReason, kStopFirst);
    EXPECT_FALSE(sheet().saveEnabled);
}

TEST_F(ProfileSettingsPresentationTest, TheNameCaptionFollowsTheTrimmedLength) {
    open();
    struct Case {
        std::string name;
        bool valid;
    };
    // Sixty is the longest accepted trimmed length, so sixty-one characters fail.
    const std::string sixty(60, 'a');
    const std::vector<Case> cases = {
        {"", false},
        {"     ", false},
        {" \n\t", false},
        {sixty + "a", false},
        {sixty, true},
        {"  " + sixty + " \n", true},
        // Sixty grapheme clusters of two code points each.
        {[] {
             std::string name;
             for (int i = 0; i < 60; ++i) {
                 // Sixty of these are 120 code points and 180 UTF-8 bytes, yet the name passes.
                 // The limit therefore counts neither code points nor bytes.
                 name += "e\u0301";
             }
             return name;
         }(),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The edit goes through the model, the same path the sheet's field uses.
        model_->updateProfileSettingsDraft([&c](ProfileDraft& draft) { draft.name = c.name; });
        EXPECT_EQ(sheet().nameValid, c.valid);
        // Every other field stays valid, so saveEnabled follows the name rule.
        EXPECT_EQ(sheet().saveEnabled, c.valid);
        // The field keeps the name as typed.
        EXPECT_EQ(model_->profileSettingsDraft()->name, c.name);
    }
}

TEST_F(ProfileSettingsPresentationTest, AnInvalidRouteOrRowKeepsSaveDisabledWithoutTouchingTheName) {
    open();
    // The draft names no connection, so the VLESS route blocks saving while the name caption stays
    // valid.
    model_->updateProfileSettingsDraft([](ProfileDraft& draft) { draft.networkRoute = ProfileDraft::NetworkRoute::vless; });
    EXPECT_TRUE(sheet().nameValid);
    EXPECT_FALSE(sheet().saveEnabled);
    model_->updateProfileSettingsDraft([](ProfileDraft& draft) {
        draft.networkRoute = ProfileDraft::NetworkRoute::system;
        // An empty environment row blocks saving even after the route is valid again.
        draft.environmentVariables.push_back({Uuid::random(), "", "", std::nullopt});
    });
    EXPECT_FALSE(sheet().saveEnabled);
}

TEST_F(ProfileSettingsPresentationTest, WhileSavingTheFooterShowsProgressAndRefusesBothButtons) {
    open();
    // Setting the flag directly simulates a save in flight without starting one.
    AppModelAccess::publish(model_->isSavingProfileSettings, true);
    const auto saving = sheet();
    EXPECT_TRUE(saving.saving);
    EXPECT_FALSE(saving.cancelEnabled);
    EXPECT_FALSE(saving.saveEnabled);
    EXPECT_EQ(saving.saveLabel, "Saving…");
    // The panels stay enabled: the model drops the edits.
    EXPECT_TRUE(saving.editable);
}

}  // namespace
}  // namespace morvanta
