/*
 * Tests the background monitoring loop and the two notification switches. BackgroundLoopTest wires
 * a scripted catalog store, recording inspectors and an observing lifecycle service to a model on
 * manual executors and a fake clock, and counts lifecycle observations to tell how many status
 * refreshes ran. NotificationSwitchesTest backs the switches with a real preferences file and
 * notifiers that log into one shared call list, then checks what each setter stores, clears,
 * withdraws and does to the usage reset baselines. A last test shows the switches working with no
 * preferences service.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/AppModel.h"
#include "app/PreferenceKeys.h"
#include "core/adapters/ClaudeLaunchAdapter.h"
#include "testing/TempDirectory.h"
#include "testing/app/AppModelAccess.h"
#include "testing/app/AppModelHarness.h"
#include "testing/app/CatalogDoubles.h"
#include "testing/app/NotifierDoubles.h"
#include "testing/app/ProfileFixtures.h"

namespace morvanta {
namespace {

using namespace std::chrono_literals;
using State = ProfileLifecycleViewState;
using testing::AppModelAccess;
using testing::AppModelHarness;
using testing::NotifierCallLog;
using testing::ObservingLifecycleService;
using testing::RecordingIncidentNotifier;
using testing::RecordingInspector;
using testing::RecordingResetNotifier;
using testing::ScriptedProfileStore;
using testing::SequentialUuidSource;

AppProfile profile(const std::string& name, std::uint64_t n) {
    // Uses the Claude adapter's identifier and a creation time n seconds after the fake clock's
    // start, so profiles made with larger n were created later.
    AppProfile value = testing::namedProfile(name, n);
    value.adapterIdentifier = std::string(ClaudeLaunchAdapter::adapterIdentifier);
    value.createdAt = testing::FakeClock::defaultStart + std::chrono::seconds(n);
    return value;
}

// The loop over a scripted catalog, recording inspectors and an observing lifecycle
// service, on manual executors and a fake clock: every pass and every sleep is the test's.
class BackgroundLoopTest : public ::testing::Test {
protected:
    BackgroundLoopTest() {
        // Every service is replaced before makeModel, so the model is built with these doubles and
        // not the harness defaults.
        harness_.services.repository = store_;
        harness_.services.inspector = std::make_shared<RecordingInspector>("Codex");
        harness_.services.claudeInspector = std::make_shared<RecordingInspector>("Claude");
        harness_.services.zcodeInspector = std::make_shared<RecordingInspector>("ZCode");
        harness_.services.chromeInspector = std::make_shared<RecordingInspector>("Chrome");
        harness_.services.lifecycle = lifecycle_;
        model_ = harness_.makeModel();
    }
    // Cancelling here ends a loop still sleeping, so no timer outlives the test.
    void TearDown() override { loop_.cancel(); }

    void settle() {
        while (harness_.background->drain() + harness_.main->drain() > 0) {
        }
    }
    // Moves both clocks and runs whatever fell due.
    void pass(std::chrono::steady_clock::duration time) {
        harness_.clock->advance(time);
        // Settling after the move runs every timer the move made due, together with the work those
        // timers queue.
        settle();
    }
    // Each status refresh that reaches the lifecycle service adds one observation, so this count
    // tracks completed refreshes.
    std::size_t observations() const { return lifecycle_->observations().size(); }

    testing::TempDirectory base_;
    AppModelHarness harness_{base_.path() / "Morvanta"};
    // Serves the snapshots queued on it and counts how often the model loads.
    std::shared_ptr<ScriptedProfileStore> store_ = std::make_shared<ScriptedProfileStore>(harness_.baseDirectory);
    std::shared_ptr<ObservingLifecycleService> lifecycle_ = std::make_shared<ObservingLifecycleService>();
    std::unique_ptr<AppModel> model_;
    CancellationSource loop_;
    const AppProfile dev_ = profile("Dev", 1);
};

TEST_F(BackgroundLoopTest, ANeverLoadedCatalogIsLoadedOnceThenRefreshedEveryTwoSeconds) {
    // The only snapshot the store can serve, so the single load publishes dev_.
    store_->queue(ProfileCatalogSnapshot{{dev_}, ProfileCatalogDurability::confirmed});
    model_->startBackgroundMonitoring(loop_.token());
    settle();

    EXPECT_EQ(store_->loads(), 1U);
    EXPECT_EQ(model_->catalogState(), CatalogViewState::loaded());
    // Counted before any sleep ends: the loop refreshes status only after its first two second
    // sleep.
    EXPECT_EQ(observations(), 1U) << "the load's own look at the profile, no refresh yet";

    // 1999 ms is one millisecond short of the interval, so no refresh runs yet.
    pass(1999ms);
    EXPECT_EQ(observations(), 1U);
    // The interval is now reached exactly, so one refresh runs.
    pass(1ms);
    EXPECT_EQ(observations(), 2U);
    // Each further two seconds gives one more refresh, and the catalog is never loaded again.
    pass(2s);
    EXPECT_EQ(observations(), 3U);
    EXPECT_EQ(store_->loads(), 1U) << "later passes never load";
}

TEST_F(BackgroundLoopTest, AFailedCatalogIsNotLoadedButMonitorsAreSynchronised) {
    // A running profile of an application without a usage client shows why it has no row.
    AppModelAccess::publish(model_->profiles, std::vector<AppProfile>{dev_});
    // A failed state is not idle, so the loop skips the load and leaves the queued snapshot for
    // the user's refresh.
    AppModelAccess::publish(model_->catalogState, CatalogViewState::failed("Profiles refresh failed: unreadable"));
    AppModel::Map<State> states;
    ProfileRunMetadata run;
    run.profileID = dev_.id;
    states.insert_or_assign(dev_.id, State::running(run));
    AppModelAccess::publish(model_->profileLifecycleStates, std::move(states));
    store_->queue(ProfileCatalogSnapshot{{dev_}, ProfileCatalogDurability::confirmed});
    // Captured before the loop starts, to show afterwards that the traffic refresh changed
    // nothing.
    const Uuid trafficToken = AppModelAccess::trafficRefreshToken(*model_);

    model_->startBackgroundMonitoring(loop_.token());
    settle();

    EXPECT_EQ(store_->loads(), 0U);
    EXPECT_EQ(model_->catalogState(), CatalogViewState::failed("Profiles refresh failed: unreadable"));
    // Monitors were synchronised even though the catalog failed: the Claude profile gets this
    // unavailability reason.
    EXPECT_EQ(model_->profileUsageStates().at(dev_.id),
              CodexProfileUsageAvailability::unavailable(CodexUsageUnavailableReason::unsupportedProtocol));
    // Asked for, but traffic refreshes nothing while the catalog is not loaded.
    EXPECT_EQ(AppModelAccess::trafficRefreshToken(*model_), trafficToken);

    // The refreshes run on schedule and do nothing until the user's own refresh loads.
    pass(2s);
    // With the catalog not loaded, the scheduled refresh observes no profile.
    EXPECT_EQ(observations(), 0U);
    // The user's own refresh serves the queued snapshot; after it the loop's refreshes reach the
    // profile.
    model_->startLoad();
    settle();
    ASSERT_EQ(model_->catalogState(), CatalogViewState::loaded());
    const std::size_t afterLoad = observations();
    pass(2s);
    // One interval after the load, exactly one more refresh has run, and the load count stays at
    // one.
    EXPECT_EQ(observations(), afterLoad + 1);
    EXPECT_EQ(store_->loads(), 1U);
}

TEST_F(BackgroundLoopTest, TheIntervalRunsFromTheEndOfARefreshAndACancelledSleepEndsTheLoop) {
    AppModelAccess::publish(model_->profiles, std::vector<AppProfile>{dev_});
    // Published as loaded, so the loop does no load and starts straight with monitors and traffic.
    AppModelAccess::publish(model_->catalogState, CatalogViewState::loaded());
    model_->startBackgroundMonitoring(loop_.token());
    settle();
    // The first pass runs only the monitor sync and the traffic refresh, neither of which the
    // lifecycle service counts.
    EXPECT_EQ(observations(), 0U) << "the first pass refreshes no status";

    // A refresh whose status read takes 1.5 s.
    harness_.clock->advance(2s);
    // At two seconds the timer fires and the refresh starts; its status read waits as one job on
    // the background executor.
    harness_.main->drain();
    ASSERT_EQ(harness_.background->due(), 1U);
    // The clock moves 1.5 s before the read runs, so the refresh ends at 3.5 s and the next sleep
    // ends at 5.5 s.
    harness_.clock->advance(1500ms);
    settle();
    EXPECT_EQ(observations(), 1U);
    // At 4.5 s, two seconds after the refresh began but only one after it ended, nothing new has
    // run.
    pass(1s);
    EXPECT_EQ(observations(), 1U) << "2 s after the refresh began, but only 1 s after it ended";
    // At 5.5 s the sleep that began when the refresh ended runs out, and the second refresh runs.
    pass(1s);
    EXPECT_EQ(observations(), 2U);

    // Cancelled while it sleeps: the loop ends at once, and no refresh follows.
    loop_.cancel();
    // Settling lets the cut-short sleep return, and the check after it ends the loop.
    settle();
    pass(10s);
    EXPECT_EQ(observations(), 2U);
    // No timer and no queued job remain on either executor, so the loop is gone and holds no
    // sleep.
    EXPECT_EQ(harness_.main->due() + harness_.main->scheduled(), 0U);
    EXPECT_EQ(harness_.background->due(), 0U);
}

// The switches over the real preferences store, with notifiers that log every call.
class NotificationSwitchesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The same store backs the model's switches and the harness preferences, so a model built
        // later reads what these setters wrote.
        harness_.services.usageResetDefaults = store_;
        harness_.preferences = store_;
        harness_.services.usageResetNotifier = resetNotifier_;
        harness_.services.proxyIncidentNotifier = incidentNotifier_;
        model_ = harness_.makeModel();
        for (const std::string_view key :
             {PreferenceKeys::usageResetNotificationsEnabled, PreferenceKeys::doNotDisturbEnabled}) {
            // Records each write of either key, to count how often the setters store a value.
            watches_.push_back(store_->observe(key, [this, key] { written_.emplace_back(key); }));
        }
    }

    // A banner of each kind, as the usage monitors and proxy health would raise them.
    void raiseBanners() {
        // Published directly instead of through the notifiers, so the call log starts empty.
        AppModelAccess::publish(model_->usageResetNotice,
                                std::optional(UsageResetNotice("Dev", {CodexUsageResetWindow{300, 100}})));
        ProxyIncident incident;
        incident.context = ProxyIncident::Context::launchFailed;
        incident.profileName = "Dev";
        AppModelAccess::publish(model_->proxyIncident, std::optional(incident));
    }
    // Gives the watched profile a baseline at 80 % used.
    void primeBaseline() { detector().observe(snapshot(80), watched_); }
    // Whether the baseline survived: a window back near 0 % is a reset only against one.
    bool baselineKept() { return !detector().observe(snapshot(0), watched_).empty(); }

    CodexUsageResetDetector& detector() { return AppModelAccess::usageResetDetector(*model_); }
    CodexUsageSnapshot snapshot(std::int64_t usedPercent) {
        // Each call is stamped one second after the previous one, so the detector always receives
        // snapshots in order.
        CodexRateLimitBucket bucket{.id = "codex", .name = std::nullopt,
                                    .primary = CodexUsageWindow::make(usedPercent, 300, std::nullopt),
                                    .secondary = std::nullopt};
        return CodexUsageSnapshot("acct-1", {bucket}, std::nullopt,
                                  testing::FakeClock::defaultStart + std::chrono::seconds(++snapshots_));
    }
    std::optional<bool> stored(std::string_view key) const {
        // A fresh store on the same file, so the check sees only what reached disk and not the
        // model's in-memory store.
        return PreferencesStore(store_->file()).boolValue(key);
    }

    testing::TempDirectory base_;
    AppModelHarness harness_{base_.path() / "Morvanta"};
    std::shared_ptr<PreferencesStore> store_ =
        std::make_shared<PreferencesStore>(base_.path() / "config" / "preferences.json");
    std::shared_ptr<NotifierCallLog> log_ = std::make_shared<NotifierCallLog>();
    std::shared_ptr<RecordingResetNotifier> resetNotifier_ = std::make_shared<RecordingResetNotifier>(log_);
    std::shared_ptr<RecordingIncidentNotifier> incidentNotifier_ = std::make_shared<RecordingIncidentNotifier>(log_);
    std::unique_ptr<AppModel> model_;
    std::vector<Subscription> watches_;
    std::vector<std::string> written_;
    const Uuid watched_ = SequentialUuidSource::nth(1001);
    int snapshots_ = 0;
};

// Both cases pass only because the model starts with alerts on and Do Not Disturb off; each setter
// then returns at its first check.
TEST_F(NotificationSwitchesTest, AnEqualValueChangesNothing) {
    struct Case {
        std::string name;
        std::function<void(AppModel&)> set;
    };
    const std::vector<Case> cases = {
        {"reset alerts stay on", [](AppModel& model) { model.setUsageResetNotificationsEnabled(true); }},
        {"Do Not Disturb stays off", [](AppModel& model) { model.setDoNotDisturbEnabled(false); }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        raiseBanners();
        primeBaseline();
        const std::optional<UsageResetNotice> notice = model_->usageResetNotice();
        const std::optional<ProxyIncident> incident = model_->proxyIncident();
        std::vector<AppModelField> changed;
        const Subscription subscription =
            model_->subscribe([&changed](AppModelField field) { changed.push_back(field); });

        each.set(*model_);

        EXPECT_TRUE(changed.empty());
        EXPECT_TRUE(written_.empty());
        // Nothing was written, so the preferences file was never created.
        EXPECT_FALSE(std::filesystem::exists(store_->file()));
        EXPECT_EQ(model_->usageResetNotice(), notice);
        EXPECT_EQ(model_->proxyIncident(), incident);
        EXPECT_TRUE(log_->calls.empty());
        EXPECT_TRUE(baselineKept());
    }
}

TEST_F(NotificationSwitchesTest, TheResetAlertSwitchForgetsBaselinesAndWithdrawsWhenTurnedOff) {
    raiseBanners();
    primeBaseline();
    const std::optional<ProxyIncident> incident = model_->proxyIncident();

    // Turning alerts off stores the value, clears the reset banner, forgets the baselines and
    // cancels the reset notifier once.
    model_->setUsageResetNotificationsEnabled(false);
    EXPECT_FALSE(model_->usageResetNotificationsEnabled());
    EXPECT_EQ(stored(PreferenceKeys::usageResetNotificationsEnabled), false);
    EXPECT_EQ(model_->usageResetNotice(), std::nullopt);
    EXPECT_FALSE(baselineKept()) << "the first snapshot after the switch only sets a baseline";
    EXPECT_EQ(log_->calls, (std::vector<std::string>{"reset cancel"}));
    EXPECT_EQ(model_->proxyIncident(), incident) << "the proxy banner is not this switch's";

    // On again: forgets again, withdraws nothing more.
    raiseBanners();
    primeBaseline();
    // Turning alerts on forgets the baselines again but cancels nothing, so the log still holds a
    // single call.
    model_->setUsageResetNotificationsEnabled(true);
    EXPECT_EQ(stored(PreferenceKeys::usageResetNotificationsEnabled), true);
    EXPECT_EQ(model_->usageResetNotice(), std::nullopt);
    EXPECT_FALSE(baselineKept());
    EXPECT_EQ(log_->calls, (std::vector<std::string>{"reset cancel"}));
    // One store write per real change: two changes gave two writes of the same key.
    EXPECT_EQ(written_, (std::vector<std::string>(2, std::string(PreferenceKeys::usageResetNotificationsEnabled))));
}

TEST_F(NotificationSwitchesTest, DoNotDisturbClearsBothBannersAndWithdrawsBothKinds) {
    raiseBanners();
    primeBaseline();
    // Turning Do Not Disturb on clears both banners and cancels both notifiers, reset first, but
    // keeps the detector's baselines.
    model_->setDoNotDisturbEnabled(true);

    EXPECT_TRUE(model_->doNotDisturbEnabled());
    EXPECT_EQ(stored(PreferenceKeys::doNotDisturbEnabled), true);
    EXPECT_EQ(model_->proxyIncident(), std::nullopt);
    EXPECT_EQ(model_->usageResetNotice(), std::nullopt);
    EXPECT_EQ(log_->calls, (std::vector<std::string>{"reset cancel", "incident cancel"}));
    EXPECT_TRUE(baselineKept()) << "silence keeps the baselines";

    // Off again: stored, and nothing held back comes back or is withdrawn.
    raiseBanners();
    // Turning it off only stores the value: the banners raised meanwhile stay and no notifier is
    // called.
    model_->setDoNotDisturbEnabled(false);
    EXPECT_EQ(stored(PreferenceKeys::doNotDisturbEnabled), false);
    EXPECT_NE(model_->proxyIncident(), std::nullopt);
    EXPECT_NE(model_->usageResetNotice(), std::nullopt);
    EXPECT_EQ(log_->calls.size(), 2U);

    // A model built later reads what was stored.
    model_->setUsageResetNotificationsEnabled(false);
    model_->setDoNotDisturbEnabled(true);
    // Built from the same harness preferences, so it starts with the two values stored above.
    const std::unique_ptr<AppModel> later = harness_.makeModel();
    EXPECT_FALSE(later->usageResetNotificationsEnabled());
    EXPECT_TRUE(later->doNotDisturbEnabled());
}

TEST_F(NotificationSwitchesTest, TheSampleNoticeOnlyWithAlertsOnAndDoNotDisturbOff) {
    struct Case {
        bool alerts;
        bool doNotDisturb;
        bool shown;
    };
    // Of the four combinations, only alerts on with Do Not Disturb off shows the sample.
    for (const Case& each : {Case{true, false, true}, Case{false, false, false}, Case{true, true, false},
                             Case{false, true, false}}) {
        SCOPED_TRACE(::testing::Message() << "alerts " << each.alerts << ", Do Not Disturb " << each.doNotDisturb);
        AppModelAccess::publish(model_->usageResetNotificationsEnabled, each.alerts);
        AppModelAccess::publish(model_->doNotDisturbEnabled, each.doNotDisturb);
        AppModelAccess::publish(model_->usageResetNotice, std::optional<UsageResetNotice>());
        // Cleared for every case, so each case checks only its own notifications.
        resetNotifier_->notified.clear();
        primeBaseline();

        model_->testUsageResetNotification();

        EXPECT_TRUE(baselineKept()) << "the sample never touches the detector";
        if (!each.shown) {
            EXPECT_EQ(model_->usageResetNotice(), std::nullopt);
            EXPECT_TRUE(resetNotifier_->notified.empty());
            continue;
        }
        ASSERT_TRUE(model_->usageResetNotice());
        const UsageResetNotice notice = *model_->usageResetNotice();
        EXPECT_EQ(notice.title, "Test: limit reset alert");
        EXPECT_EQ(notice.message, "This is a test. No limits were reset.");
        EXPECT_EQ(notice.profileName, std::nullopt);
        EXPECT_TRUE(notice.windows.empty());
        EXPECT_EQ(resetNotifier_->notified, (std::vector<UsageResetNotice>{notice}));

        // Each sample is a notice of its own; closing the banner does only that.
        model_->testUsageResetNotification();
        // Every sample takes a fresh identifier, so the second notice replaces the first in the
        // published field.
        EXPECT_NE(model_->usageResetNotice()->id, notice.id);
        model_->dismissUsageResetNotice();
        EXPECT_EQ(model_->usageResetNotice(), std::nullopt);
        EXPECT_EQ(resetNotifier_->notified.size(), 2U);
        // Dismissing clears the banner only; it never cancels the notifier.
        EXPECT_EQ(resetNotifier_->cancels, 0);
    }
    // The fields were published directly, bypassing the setters, so no key was written in any
    // case.
    EXPECT_TRUE(written_.empty());
}

// With no usageResetDefaults service the setters skip writing, so the switches change in memory
// only.
TEST(NotificationSwitchesWithoutStoreTest, TheSwitchesChangeInMemoryOnly) {
    testing::TempDirectory base;
    AppModelHarness harness(base.path() / "Morvanta");
    const std::unique_ptr<AppModel> model = harness.makeModel();
    model->setUsageResetNotificationsEnabled(false);
    model->setDoNotDisturbEnabled(true);
    EXPECT_FALSE(model->usageResetNotificationsEnabled());
    EXPECT_TRUE(model->doNotDisturbEnabled());
    // Nothing, not even a preferences file, was created under the base directory.
    EXPECT_TRUE(std::filesystem::is_empty(base.path()));
}

}  // namespace
}  // namespace morvanta
