/*
 * Tests the sheet and alert functions against the real model built by the harness. SetUp replaces
 * the lifecycle and route-probe services, publishes two profiles and a loaded catalog, then
 * subscribes to count every store per field and to record each profile that turns launching. Each
 * test sets model fields directly, then calls rootAlerts, rootSheets or the close helpers. It
 * checks the texts, that each close makes exactly one store into its field, and which profiles
 * were launched. Operations started by a close run on the harness's main and background executors;
 * drain empties both.
 */
#include "app/presentation/RootDialogs.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "core/foundation/MorvantaCoreError.h"
#include "testing/TempDirectory.h"
#include "testing/app/AppModelAccess.h"
#include "testing/app/AppModelHarness.h"
#include "testing/app/CatalogDoubles.h"
#include "testing/app/LaunchableProfile.h"
#include "testing/app/ProfileFixtures.h"
#include "testing/app/RouteProbeDoubles.h"

namespace morvanta {
namespace {

using State = ProfileLifecycleViewState;
using testing::AppModelAccess;
using testing::AppModelHarness;
using testing::ObservingLifecycleService;

// The real model, whose fields the window's sheets and alerts follow; every store into a
// field is counted, so a close that clears a field twice shows.
class RootDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // These services are replaced before makeModel, so the model is built with the observing
        // lifecycle and the recording route probe.
        harness_.services.lifecycle = std::make_shared<ObservingLifecycleService>();
        harness_.services.networkRouteTester = std::make_shared<testing::RecordingRouteProbe>();
        model_ = harness_.makeModel();
        // The proxy is set on office_ before the profiles are published, so the published list
        // holds it.
        office_.proxy = ProfileProxyConfiguration(ProfileProxyScheme::http, "proxy.example", 8080);
        AppModelAccess::publish(model_->profiles, std::vector<AppProfile>{office_, plain_});
        AppModelAccess::publish(model_->catalogState, CatalogViewState::loaded());
        // Every store is counted per field; only stores into the lifecycle states go on to the
        // launch tracking.
        stores_ = model_->subscribe({}, [this](AppModelField field) {
            ++storeCount_[field];
            if (field != AppModelField::profileLifecycleStates) {
                return;
            }
            // Each launch once, when its profile turns launching.
            std::set<Uuid> launching;
            // A profile is recorded when it is launching now but was not launching at the previous
            // store. Repeated launching stores record it once, and leaving launching and coming
            // back records it again.
            for (const auto& [id, state] : model_->profileLifecycleStates()) {
                if (state == State::launching()) {
                    launching.insert(id);
                    if (launching_.count(id) == 0) {
                        launched_.push_back(id);
                    }
                }
            }
            launching_ = std::move(launching);
        });
    }

    void makeLaunchable(const AppProfile& owner) {
        testing::makeLaunchable(*model_, owner);
        // Makes sure the profile's action is launch, so a test's launch checks rest on a profile
        // that can actually start.
        ASSERT_EQ(model_->lifecycleAction(owner), ProfileLifecycleAction::launch);
    }
    void raiseIncident(const AppProfile& owner) {
        AppModelAccess::raiseProxyIncident(*model_, owner.id, owner.name, ProxyIncident::Context::launchFailed);
    }
    void close(RootAlert alert, std::optional<std::size_t> button) {
        // Clearing the counts first makes stores() report only what this close did.
        storeCount_.clear();
        closeRootAlert(*model_, alert, button, [this](Task<void> operation) {
            // The operation starts detached on the harness executors; its first step runs inside
            // closeRootAlert, and the rest waits for drain.
            startDetachedNow(TaskContext{harness_.main, harness_.background, {}}, std::move(operation));
        });
    }
    void drain() {
        // Loops until one pass over both queues runs nothing, because a step on one queue can
        // queue work on the other.
        while (harness_.main->drain() + harness_.background->drain() > 0) {
        }
    }
    // The map's operator[] yields zero for a field that was never stored.
    [[nodiscard]] int stores(AppModelField field) { return storeCount_[field]; }

    testing::TempDirectory base_;
    AppModelHarness harness_{base_.path()};
    std::unique_ptr<AppModel> model_;
    AppProfile office_ = testing::namedProfile("Office", 1);
    AppProfile plain_ = testing::namedProfile("Plain", 2);
    Subscription stores_;
    std::map<AppModelField, int> storeCount_;
    std::set<Uuid> launching_;
    std::vector<Uuid> launched_;
};

// Each field's alert: its texts while up, and whatever closes it (a button or any other
// means) clears the field with one store, after which a second close does nothing.
TEST_F(RootDialogsTest, EveryClosePathClearsTheAlertsFieldOnce) {
    struct Case {
        RootAlert alert;
        std::optional<std::size_t> button;
        AppModelField field;
    };
    // The cases leave out the buttons that launch or retry, and the test ends by checking that no
    // launch happened.
    const Case cases[] = {
        {RootAlert::actionFailed, 0, AppModelField::actionError},
        {RootAlert::actionFailed, std::nullopt, AppModelField::actionError},
        {RootAlert::proxyUnavailable, 0, AppModelField::pendingDirectLaunchProfileID},
        {RootAlert::proxyUnavailable, std::nullopt, AppModelField::pendingDirectLaunchProfileID},
        {RootAlert::proxyIncident, 0, AppModelField::proxyIncident},
        {RootAlert::proxyIncident, 1, AppModelField::proxyIncident},
        {RootAlert::proxyIncident, std::nullopt, AppModelField::proxyIncident},
        {RootAlert::profilesRunning, 0, AppModelField::showRunningProfilesUpdateWarning},
        {RootAlert::profilesRunning, std::nullopt, AppModelField::showRunningProfilesUpdateWarning},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(std::string(kRootAlertTable.toRaw(each.alert)) + " button " +
                     (each.button ? std::to_string(*each.button) : "none"));
        // All four fields are set again on each round because the previous round cleared one. With
        // every alert up, the closed alert must be the only one that disappears.
        AppModelAccess::publish(model_->actionError, std::optional<std::string>("Disk full"));
        AppModelAccess::publish(model_->pendingDirectLaunchProfileID, std::optional(plain_.id));
        raiseIncident(plain_);
        model_->showRunningProfilesUpdateWarning.set(true);
        ASSERT_EQ(rootAlerts(*model_).size(), kRootAlertAllCases.size());

        close(each.alert, each.button);
        EXPECT_EQ(stores(each.field), 1);
        for (const RootAlertPresentation& up : rootAlerts(*model_)) {
            EXPECT_NE(up.alert, each.alert);
        }
        // The second close finds the field clear, so isUp stops it before any store and the count
        // stays at zero.
        close(each.alert, each.button);
        EXPECT_EQ(stores(each.field), 0);
    }
    EXPECT_TRUE(launched_.empty());
}

// actionError comes before proxyIncident in enum order, so these alerts sit at indices 0 and 1.
TEST_F(RootDialogsTest, AlertsSayWhatTheModelHoldsOrTheirFallbacks) {
    AppModelAccess::publish(model_->actionError, std::optional<std::string>("Disk full"));
    raiseIncident(office_);
    const std::vector<RootAlertPresentation> alerts = rootAlerts(*model_);
    ASSERT_EQ(alerts.size(), 2U);
    EXPECT_EQ(alerts[0].title, (DialogText{"Action failed", true}));
    EXPECT_EQ(alerts[0].message, (DialogText{"Disk full", false}));
    EXPECT_EQ(alerts[0].buttons, (std::vector<AlertButton>{{"OK", AlertButtonRole::cancel}}));
    const AppLocalizedString title = model_->proxyIncident()->titleText();
    EXPECT_EQ(alerts[1].title, (DialogText{title.key, true, title.arguments}));
    EXPECT_EQ(alerts[1].message, (DialogText{model_->proxyIncident()->message(), false}));
    EXPECT_EQ(alerts[1].buttons.size(), 3U);

    // A replaced error is the new text in the same alert.
    AppModelAccess::publish(model_->actionError, std::optional<std::string>("Network down"));
    EXPECT_EQ(rootAlerts(*model_)[0].message.text, "Network down");
}

TEST_F(RootDialogsTest, CancelOfTheDirectLaunchOfferLaunchesNothing) {
    makeLaunchable(office_);
    AppModelAccess::publish(model_->pendingDirectLaunchProfileID, std::optional(office_.id));
    // Button 0 cancels the offer, and drain lets any queued work run before the check that nothing
    // was launched.
    close(RootAlert::proxyUnavailable, 0);
    drain();
    EXPECT_EQ(model_->pendingDirectLaunchProfileID(), std::nullopt);
    EXPECT_TRUE(launched_.empty());
}

// The operation takes the offer on screen before the alert's own close could withdraw it.
TEST_F(RootDialogsTest, LaunchUsingSystemRouteLaunchesTheProfileThatWasShown) {
    makeLaunchable(office_);
    AppModelAccess::publish(model_->pendingDirectLaunchProfileID, std::optional(office_.id));
    // The launch is already recorded before any drain, which shows its first step ran inside the
    // close; the drain at the end lets the rest finish.
    close(RootAlert::proxyUnavailable, 1);
    EXPECT_EQ(model_->pendingDirectLaunchProfileID(), std::nullopt);
    EXPECT_EQ(stores(AppModelField::pendingDirectLaunchProfileID), 1);
    EXPECT_EQ(launched_, std::vector<Uuid>{office_.id});
    drain();
}

TEST_F(RootDialogsTest, TestAndRetryRetriesTheIncidentThatWasShown) {
    makeLaunchable(office_);
    raiseIncident(office_);
    // The incident is cleared with one store right away, but the route check and the launch appear
    // only after drain.
    close(RootAlert::proxyIncident, 2);
    EXPECT_EQ(model_->proxyIncident(), std::nullopt);
    EXPECT_EQ(stores(AppModelField::proxyIncident), 1);
    drain();
    // The check found the route working, so the shown incident's profile was launched.
    EXPECT_EQ(model_->profileProxyHealth().count(office_.id), 1U);
    EXPECT_EQ(launched_, std::vector<Uuid>{office_.id});
}

TEST_F(RootDialogsTest, OpenDiagnosticsShowsTheIncidentsProfile) {
    raiseIncident(office_);
    // The section starts at settings, so the change to profiles can only come from the diagnostics
    // button.
    model_->section.set(AppSection::settings);
    close(RootAlert::proxyIncident, 1);
    EXPECT_EQ(model_->section(), AppSection::profiles);
    EXPECT_EQ(model_->selectedProfileID(), office_.id);
}

TEST_F(RootDialogsTest, ASheetIsUpWhileItsFieldIsSetAndAUserCloseAsksTheModelOnce) {
    EXPECT_TRUE(rootSheets(*model_).empty());
    model_->beginProfileCreation(Uuid::random());
    ASSERT_EQ(rootSheets(*model_).size(), 1U);
    EXPECT_EQ(rootSheets(*model_)[0].sheet, RootSheet::newProfile);
    EXPECT_EQ(rootSheets(*model_)[0].identity, model_->draft()->id);

    EXPECT_TRUE(rootSheets(*model_)[0].closable);

    // While a creation runs the model keeps the draft, and the sheet with it; Escape does
    // nothing then.
    AppModelAccess::publish(model_->creationState, ProfileCreationState::creating());
    EXPECT_FALSE(rootSheets(*model_)[0].closable);
    // The model keeps the draft while a creation runs, so the sheet stays up.
    closeRootSheet(*model_, RootSheet::newProfile);
    EXPECT_EQ(rootSheets(*model_).size(), 1U);
    AppModelAccess::publish(model_->creationState, ProfileCreationState::editing());
    EXPECT_TRUE(rootSheets(*model_)[0].closable);

    storeCount_.clear();
    closeRootSheet(*model_, RootSheet::newProfile);
    EXPECT_EQ(model_->draft(), std::nullopt);
    EXPECT_EQ(stores(AppModelField::draft), 1);
    // The second close finds no draft and returns, so the draft count stays at one.
    closeRootSheet(*model_, RootSheet::newProfile);
    EXPECT_EQ(stores(AppModelField::draft), 1);

    // The settings sheet's closable flag follows isSavingProfileSettings in both directions.
    model_->beginProfileSettings(plain_);
    ASSERT_EQ(rootSheets(*model_).size(), 1U);
    EXPECT_EQ(rootSheets(*model_)[0].sheet, RootSheet::profileSettings);
    AppModelAccess::publish(model_->isSavingProfileSettings, true);
    EXPECT_FALSE(rootSheets(*model_)[0].closable);
    AppModelAccess::publish(model_->isSavingProfileSettings, false);
    EXPECT_TRUE(rootSheets(*model_)[0].closable);
    closeRootSheet(*model_, RootSheet::profileSettings);
    EXPECT_TRUE(rootSheets(*model_).empty());
}

TEST_F(RootDialogsTest, TheDeletionSheetFollowsItsRequestAndACloseClearsItOnce) {
    // A new request for another profile changes the identity that the sheet reports.
    model_->profileDeletionRequest.set(ProfileDeletionRequest{office_.id, office_.name, "/tmp/x", "", false});
    ASSERT_EQ(rootSheets(*model_).size(), 1U);
    EXPECT_EQ(rootSheets(*model_)[0].identity, office_.id);
    // A request for another profile is another identity: the window rebuilds the content.
    model_->profileDeletionRequest.set(ProfileDeletionRequest{plain_.id, plain_.name, "/tmp/y", "", false});
    EXPECT_EQ(rootSheets(*model_)[0].identity, plain_.id);

    storeCount_.clear();
    closeRootSheet(*model_, RootSheet::profileDeletion);
    // The second close finds the request already cleared, so only one store happens.
    closeRootSheet(*model_, RootSheet::profileDeletion);
    EXPECT_EQ(model_->profileDeletionRequest(), std::nullopt);
    EXPECT_EQ(stores(AppModelField::profileDeletionRequest), 1);
}

}  // namespace
}  // namespace morvanta
