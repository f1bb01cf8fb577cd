/*
 * Tests how AppModel turns proxy failures and recoveries into per-profile health, one banner,
 * notifications and journal entries. Each test publishes fields straight into the model through
 * AppModelAccess, then calls applyRuntimeProxyHealth or markProxyUnavailable. It reads back the
 * health map, the published incident, the calls recorded by the notifier double, the set of
 * announced failures, and the journal on disk. The fixture lists Dev on Berlin, Ops on Paris and
 * Manual without a connection. The health reasons are spelled out here, so any change of wording
 * in the model or the core errors shows up as a failure.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/AppModel.h"
#include "core/foundation/AppLocalization.h"
#include "core/foundation/ProfilePaths.h"
#include "core/foundation/ProfilePreparer.h"
#include "testing/TempDirectory.h"
#include "testing/app/ActivityJournalReading.h"
#include "testing/app/AppModelAccess.h"
#include "testing/app/AppModelHarness.h"
#include "testing/app/NotifierDoubles.h"
#include "testing/app/ProfileFixtures.h"

namespace morvanta {
namespace {

using namespace std::chrono_literals;
using Context = ProxyIncident::Context;
using Kind = ProfileActivityKind;
using testing::AppModelAccess;
using testing::AppModelHarness;
using testing::RecordingIncidentNotifier;
using testing::SequentialUuidSource;

constexpr char kUnavailableReason[] =
    "No proxy connection. The application remains open; Morvanta will check the connection again "
    "automatically.";
constexpr char kRecoveryReason[] =
    "The local proxy needs attention. The application remains open. Stop and relaunch the profile "
    "when you are ready to reconnect.";
// Must equal the description of the preflight-failure core error, which markProxyUnavailable
// stores when runtimeDisconnect is false.
constexpr char kPreflightReason[] = "The proxy connection could not be verified. Codex was not launched.";
// Must equal the description of the disconnect core error, stored when runtimeDisconnect is true.
constexpr char kDisconnectedReason[] = "Proxy disconnected. The managed Codex profile is being stopped.";
constexpr char kAvailableAgain[] = "The running profile's proxy connection is available again.";

using Entry = testing::JournalEntry;

// The same fixture profile with its saved connection replaced, or cleared by passing nullopt.
AppProfile profile(const std::string& name, std::uint64_t n, std::optional<Uuid> connection) {
    AppProfile value = testing::namedProfile(name, n);
    value.proxyConnectionID = connection;
    return value;
}

// Connection IDs come from the sequential source starting at 2000 plus n, and both timestamps are
// the fake clock's start.
VLESSConnection connection(const std::string& name, std::uint64_t n) {
    return VLESSConnection(SequentialUuidSource::nth(2000 + n), name, testing::FakeClock::defaultStart,
                           testing::FakeClock::defaultStart, VLESSConnectionTransport::realityTCP);
}

// Only the health varies between runs; the profile, run ID and root PID are fixed, so two runs
// built for one owner with equal health compare equal.
ProfileRunMetadata runWith(const AppProfile& owner, std::optional<VLESSRuntimeHealth> health) {
    ProfileRunMetadata run;
    run.profileID = owner.id;
    run.runID = SequentialUuidSource::nth(3000);
    run.rootPID = 4242;
    run.vlessHealth = std::move(health);
    return run;
}

// The text of an incident of `owner` in this context, as the journal and the banner carry it.
std::string message(Context context, const AppProfile& owner) {
    ProxyIncident incident;
    incident.context = context;
    incident.profileName = owner.name;
    return incident.message();
}

class AppModelProxyHealthTest : public ::testing::Test {
protected:
    // The recording notifier must be installed before makeModel so the model receives it. Each
    // profile's directory is prepared so its journal can be written. CallsThatChangeNothing calls
    // this again per case to get a fresh model over the same directory.
    void SetUp() override {
        harness_.services.proxyIncidentNotifier = notifier_;
        model_ = harness_.makeModel();
        for (const AppProfile& listed : {dev_, ops_, manual_}) {
            ProfilePreparer(base_.path()).prepare(ProfilePaths(listed.id, base_.path()));
        }
        AppModelAccess::publish(model_->profiles, std::vector<AppProfile>{dev_, ops_, manual_});
        AppModelAccess::publish(model_->proxyConnections, std::vector<VLESSConnection>{berlin_, paris_});
    }

    // The lifecycle service reported a run of `dev` whose sidecar has this health.
    void reportRunning(const VLESSRuntimeHealth& health) {
        // Copies the current map and adds Dev's state, so other profiles' states survive. The
        // model is then told directly, as the lifecycle service would tell it.
        AppModel::Map<ProfileLifecycleViewState> states = model_->profileLifecycleStates();
        states.insert_or_assign(dev_.id, ProfileLifecycleViewState::running(runWith(dev_, health)));
        AppModelAccess::publish(model_->profileLifecycleStates, std::move(states));
        AppModelAccess::applyRuntimeProxyHealth(*model_, dev_.id);
    }
    void setDoNotDisturb(bool enabled) { AppModelAccess::publish(model_->doNotDisturbEnabled, enabled); }

    // The profile's journal once every pending write is done.
    std::vector<Entry> entries(const AppProfile& owner) {
        // Drains both executors until a pass runs nothing, because a step on one may post more
        // work to the other before the journal is written.
        while (harness_.main->drain() + harness_.background->drain() > 0) {
        }
        std::vector<Entry> found;
        for (const ProfileActivityEvent& event : testing::activityJournalEvents(base_.path(), owner.id)) {
            // Every event read from this profile's journal must belong to it.
            EXPECT_EQ(event.profileID, owner.id);
            found.push_back(Entry::of(event));
        }
        return found;
    }
    // nullopt when the map has no entry for the profile.
    std::optional<ProfileProxyHealth> health(const AppProfile& owner) const {
        const auto found = model_->profileProxyHealth().find(owner.id);
        return found == model_->profileProxyHealth().end() ? std::nullopt
                                                           : std::optional(found->second);
    }
    std::chrono::system_clock::time_point now() const { return harness_.clock->now(); }

    testing::TempDirectory base_;
    AppModelHarness harness_{base_.path()};
    std::shared_ptr<RecordingIncidentNotifier> notifier_ = std::make_shared<RecordingIncidentNotifier>();
    std::unique_ptr<AppModel> model_;
    const VLESSConnection berlin_ = connection("Berlin", 1);
    const VLESSConnection paris_ = connection("Paris", 2);
    const AppProfile dev_ = profile("Dev", 1, berlin_.id);
    const AppProfile ops_ = profile("Ops", 2, paris_.id);
    const AppProfile manual_ = profile("Manual", 3, std::nullopt);
};

TEST_F(AppModelProxyHealthTest, ARuntimeFailureIsAnnouncedOnceUntilTheRouteWorksAgain) {
    // The clock stays at t0 until advanced, so incident times read against it.
    const auto t0 = now();
    // Available with nothing announced: the health only.
    reportRunning(VLESSRuntimeHealth::available("198.51.100.1", t0 - 5s));
    EXPECT_EQ(health(dev_), ProfileProxyHealth::available("198.51.100.1", t0 - 5s));
    EXPECT_TRUE(entries(dev_).empty());

    // The health shows the sidecar's check time t0-2s, while the incident below shows the clock's
    // t0.
    reportRunning(VLESSRuntimeHealth::unavailable(t0 - 2s));
    EXPECT_EQ(health(dev_), ProfileProxyHealth::unavailable(kUnavailableReason, t0 - 2s));
    ASSERT_EQ(notifier_->notified.size(), 1U);
    const ProxyIncident first = notifier_->notified[0];
    EXPECT_EQ(model_->proxyIncident(), first);
    EXPECT_EQ(first.context, Context::runtimeUnavailable);
    EXPECT_EQ(first.profileID, dev_.id);
    EXPECT_EQ(first.connectionID, berlin_.id);
    EXPECT_EQ(first.profileName, "Dev");
    EXPECT_EQ(first.proxyName, "Berlin");
    EXPECT_EQ(first.occurredAt, t0);

    // Still unavailable: the health follows the sidecar's latest check, nothing else.
    harness_.clock->advance(2s);
    // Already announced and with the same context: the health moves to t0+1s, and the banner and
    // notifier stay as they were.
    reportRunning(VLESSRuntimeHealth::unavailable(t0 + 1s));
    EXPECT_EQ(health(dev_), ProfileProxyHealth::unavailable(kUnavailableReason, t0 + 1s));
    EXPECT_EQ(model_->proxyIncident(), first);

    // Another context: a new banner in place of this profile's, without a notification.
    harness_.clock->advance(2s);
    // The context changes, so a fresh incident replaces the banner. Its occurredAt is t0+4s after
    // two 2s advances, and no second notification is sent.
    reportRunning(VLESSRuntimeHealth::recoveryRequired(t0 + 3s));
    EXPECT_EQ(health(dev_), ProfileProxyHealth::unavailable(kRecoveryReason, t0 + 3s));
    ASSERT_TRUE(model_->proxyIncident().has_value());
    EXPECT_EQ(model_->proxyIncident()->context, Context::runtimeRecoveryRequired);
    EXPECT_NE(model_->proxyIncident()->id, first.id);
    EXPECT_EQ(model_->proxyIncident()->occurredAt, t0 + 4s);
    EXPECT_EQ(notifier_->notified.size(), 1U);

    harness_.clock->advance(2s);
    // Recovery clears this profile's banner and writes the available-again entry.
    reportRunning(VLESSRuntimeHealth::available("203.0.113.7", t0 + 5s));
    EXPECT_EQ(health(dev_), ProfileProxyHealth::available("203.0.113.7", t0 + 5s));
    EXPECT_FALSE(model_->proxyIncident().has_value());
    // Available again, once.
    reportRunning(VLESSRuntimeHealth::available("203.0.113.7", t0 + 7s));
    EXPECT_EQ(entries(dev_), (std::vector<Entry>{
                                 {Kind::proxyUnavailableWhileRunning, "Berlin",
                                  message(Context::runtimeUnavailable, dev_)},
                                 {Kind::proxyConnectionAvailable, "Berlin", kAvailableAgain},
                             }));
    EXPECT_EQ(notifier_->notified.size(), 1U);
    EXPECT_TRUE(AppModelAccess::notifiedProxyFailures(*model_).empty());

    // A failure after the recovery is a new one.
    reportRunning(VLESSRuntimeHealth::unavailable(t0 + 9s));
    EXPECT_EQ(notifier_->notified.size(), 2U);
    EXPECT_EQ(entries(dev_).size(), 3U);
}

TEST_F(AppModelProxyHealthTest, AnotherProfilesBannerSurvivesThisProfilesRecovery) {
    reportRunning(VLESSRuntimeHealth::unavailable(now()));
    // Ops' launch failure is its first announcement, so it takes the banner from Dev's.
    AppModelAccess::markProxyUnavailable(*model_, ops_, false);
    ASSERT_TRUE(model_->proxyIncident().has_value());
    const ProxyIncident opsIncident = *model_->proxyIncident();
    EXPECT_EQ(opsIncident.profileID, ops_.id);

    // Neither a change of context of this profile nor its recovery touches it.
    reportRunning(VLESSRuntimeHealth::recoveryRequired(now()));
    // Dev's context change and its recovery both leave Ops' banner alone, since the banner belongs
    // to another profile.
    reportRunning(VLESSRuntimeHealth::available("203.0.113.7", now()));
    EXPECT_EQ(model_->proxyIncident(), opsIncident);
    EXPECT_EQ(entries(dev_).size(), 2U);
    // Dev left the set when it recovered; Ops stays in it.
    EXPECT_EQ(AppModelAccess::notifiedProxyFailures(*model_), std::set<Uuid>{ops_.id});
}

// Do Not Disturb silences the banner and the notification, never the journal.
TEST_F(AppModelProxyHealthTest, DoNotDisturbKeepsTheJournalAndRaisesNothingLater) {
    setDoNotDisturb(true);
    // The preflight reason is stored and journaled with the launchFailed text, while Do Not
    // Disturb suppresses the banner and the notification.
    AppModelAccess::markProxyUnavailable(*model_, dev_, false);
    EXPECT_EQ(health(dev_), ProfileProxyHealth::unavailable(kPreflightReason, now()));
    EXPECT_FALSE(model_->proxyIncident().has_value());
    EXPECT_TRUE(notifier_->notified.empty());
    EXPECT_EQ(entries(dev_), (std::vector<Entry>{{Kind::proxyConnectionUnavailable, "Berlin",
                                                  message(Context::launchFailed, dev_)}}));

    // The same failure again, then at run time: announced already.
    AppModelAccess::markProxyUnavailable(*model_, dev_, false);
    // Dev is already in the set, so neither the repeated launch failure nor the runtime report
    // journals anything.
    reportRunning(VLESSRuntimeHealth::unavailable(now()));
    EXPECT_EQ(entries(dev_).size(), 1U);

    // Switched off, the failure stays announced: nothing is raised for it.
    setDoNotDisturb(false);
    // With Do Not Disturb off, the already-announced path only replaces an existing banner of this
    // profile. None exists, so nothing is raised.
    reportRunning(VLESSRuntimeHealth::unavailable(now()));
    reportRunning(VLESSRuntimeHealth::recoveryRequired(now()));
    // The disconnect still overwrites the health, which the last check expects to hold the
    // disconnect reason.
    AppModelAccess::markProxyUnavailable(*model_, dev_, true);
    EXPECT_FALSE(model_->proxyIncident().has_value());
    EXPECT_TRUE(notifier_->notified.empty());
    EXPECT_EQ(entries(dev_).size(), 1U);
    EXPECT_EQ(health(dev_), ProfileProxyHealth::unavailable(kDisconnectedReason, now()));
}

TEST_F(AppModelProxyHealthTest, ARuntimeDisconnectStopsTheProfileBannerAndIsNotRaisedAgain) {
    AppModelAccess::markProxyUnavailable(*model_, dev_, true);
    EXPECT_EQ(health(dev_), ProfileProxyHealth::unavailable(kDisconnectedReason, now()));
    ASSERT_EQ(notifier_->notified.size(), 1U);
    EXPECT_EQ(notifier_->notified[0].context, Context::stopped);
    EXPECT_EQ(model_->proxyIncident(), notifier_->notified[0]);
    EXPECT_EQ(entries(dev_), (std::vector<Entry>{{Kind::proxyDisconnected, "Berlin",
                                                  message(Context::stopped, dev_)}}));

    // The user closes the banner; a later change of context brings nothing back.
    AppModelAccess::publish(model_->proxyIncident, std::optional<ProxyIncident>());
    // A change of context finds no banner of Dev's to replace, so none reappears.
    reportRunning(VLESSRuntimeHealth::recoveryRequired(now()));
    EXPECT_FALSE(model_->proxyIncident().has_value());
    EXPECT_EQ(notifier_->notified.size(), 1U);
    EXPECT_EQ(entries(dev_).size(), 1U);

    // A disconnect after an announced launch failure writes no second entry.
    AppModelAccess::markProxyUnavailable(*model_, ops_, false);
    // Ops is already announced from its launch failure. The disconnect changes only its health,
    // and the banner keeps the launchFailed context.
    AppModelAccess::markProxyUnavailable(*model_, ops_, true);
    EXPECT_EQ(entries(ops_), (std::vector<Entry>{{Kind::proxyConnectionUnavailable, "Paris",
                                                  message(Context::launchFailed, ops_)}}));
    EXPECT_EQ(health(ops_), ProfileProxyHealth::unavailable(kDisconnectedReason, now()));
    EXPECT_EQ(model_->proxyIncident()->context, Context::launchFailed);
    // One notification for Dev's disconnect and one for Ops' launch failure.
    EXPECT_EQ(notifier_->notified.size(), 2U);
}

// A running profile whose connection left the library still gets its banner and entry.
TEST_F(AppModelProxyHealthTest, TheRuntimePathNamesADeletedConnectionMissing) {
    // Berlin leaves the library while Dev still refers to it.
    AppModelAccess::publish(model_->proxyConnections, std::vector<VLESSConnection>{paris_});
    EXPECT_EQ(model_->proxyConnectionName(dev_), "Missing connection");
    EXPECT_EQ(model_->proxyConnectionName(ops_), "Paris");
    EXPECT_EQ(model_->proxyConnectionName(manual_), std::nullopt);
    EXPECT_TRUE(model_->isProxyConnectionMissing(dev_));
    EXPECT_FALSE(model_->isProxyConnectionMissing(ops_));
    EXPECT_FALSE(model_->isProxyConnectionMissing(manual_));

    // Unlike markProxyUnavailable, the runtime path goes on for a missing connection and flags it
    // on the incident.
    reportRunning(VLESSRuntimeHealth::unavailable(now()));
    ASSERT_TRUE(model_->proxyIncident().has_value());
    EXPECT_EQ(model_->proxyIncident()->title(), "Proxy \u201CMissing connection\u201D disconnected");
    // The journal keeps the name; the banner and the notice word the state in the language.
    EXPECT_TRUE(model_->proxyIncident()->connectionMissing);
    // The localized title is compared with a fixed Russian text, since a missing connection makes
    // the banner word the state rather than quote the name.
    EXPECT_EQ(AppLocalization::text(model_->proxyIncident()->titleText(), AppLanguage::russian),
              "\u041F\u0440\u043E\u043A\u0441\u0438 \u043E\u0442\u043A\u043B\u044E\u0447\u0451\u043D: "
              "\u043F\u043E\u0434\u043A\u043B\u044E\u0447\u0435\u043D\u0438\u0435 "
              "\u043E\u0442\u0441\u0443\u0442\u0441\u0442\u0432\u0443\u0435\u0442");
    // The journal keeps the missing-connection name for both the failure and the recovery.
    reportRunning(VLESSRuntimeHealth::available("203.0.113.7", now()));
    EXPECT_EQ(entries(dev_), (std::vector<Entry>{
                                 {Kind::proxyUnavailableWhileRunning, "Missing connection",
                                  message(Context::runtimeUnavailable, dev_)},
                                 {Kind::proxyConnectionAvailable, "Missing connection", kAvailableAgain},
                             }));
}

// Each case leaves every published field, the announcements and the journal alone.
TEST_F(AppModelProxyHealthTest, CallsThatChangeNothing) {
    const ProfileProxyHealth earlier = ProfileProxyHealth::available("198.51.100.1", now() - 1h);
    // Replaces the whole lifecycle map with a single entry, so no other profile's state is
    // present.
    const auto pinState = [this](const AppProfile& owner, ProfileLifecycleViewState state) {
        AppModelAccess::publish(model_->profileLifecycleStates,
                                AppModel::Map<ProfileLifecycleViewState>{{owner.id, std::move(state)}});
    };
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"launch failure of a profile whose connection left the library",
         [this] { AppModelAccess::publish(model_->proxyConnections, std::vector<VLESSConnection>{paris_}); },
         [this] { AppModelAccess::markProxyUnavailable(*model_, dev_, false); }},
        {"launch failure of a profile without a saved connection", [] {},
         [this] { AppModelAccess::markProxyUnavailable(*model_, manual_, false); }},
        {"runtime health of a stopped profile",
         [&] { pinState(dev_, ProfileLifecycleViewState::stopped()); },
         [this] { AppModelAccess::applyRuntimeProxyHealth(*model_, dev_.id); }},
        {"runtime health of a failure without a run",
         [&] {
             // A failure without a run gives runMetadata nothing to read, so the call returns
             // early.
             pinState(dev_, ProfileLifecycleViewState::failed({.message = "failed", .retry = {}, .run = {}}));
         },
         [this] { AppModelAccess::applyRuntimeProxyHealth(*model_, dev_.id); }},
        {"runtime health of a run without a sidecar",
         [&] { pinState(dev_, ProfileLifecycleViewState::running(runWith(dev_, std::nullopt))); },
         [this] { AppModelAccess::applyRuntimeProxyHealth(*model_, dev_.id); }},
        {"runtime health of a profile without a lifecycle state", [] {},
         [this] { AppModelAccess::applyRuntimeProxyHealth(*model_, dev_.id); }},
        {"runtime health of a profile without a saved connection",
         [&] {
             // Manual has no saved connection, so even an unavailable report is ignored before its
             // state is read.
             pinState(manual_, ProfileLifecycleViewState::running(
                                   runWith(manual_, VLESSRuntimeHealth::unavailable(now()))));
         },
         [this] { AppModelAccess::applyRuntimeProxyHealth(*model_, manual_.id); }},
        {"runtime health of a profile no longer listed",
         [&] {
             // The state exists, but the profile list no longer includes Dev, so the lookup fails
             // first.
             pinState(dev_, ProfileLifecycleViewState::running(
                                runWith(dev_, VLESSRuntimeHealth::unavailable(now()))));
             AppModelAccess::publish(model_->profiles, std::vector<AppProfile>{ops_});
         },
         [this] { AppModelAccess::applyRuntimeProxyHealth(*model_, dev_.id); }},
    };
    for (const Case& scenario : cases) {
        SCOPED_TRACE(scenario.name);
        // A fresh model per case, so one case's set or published fields cannot carry into the
        // next.
        SetUp();
        // Dev's earlier health is seeded so each case can show it stays unchanged.
        AppModelAccess::publish(model_->profileProxyHealth, AppModel::Map<ProfileProxyHealth>{{dev_.id, earlier}});
        scenario.arrange();
        int changes = 0;
        // Subscribed only after arranging, so just the changes made by the act are counted.
        const Subscription subscription = model_->subscribe([&changes](AppModelField) { ++changes; });
        scenario.act();
        EXPECT_EQ(changes, 0);
        EXPECT_TRUE(AppModelAccess::notifiedProxyFailures(*model_).empty());
        EXPECT_TRUE(notifier_->notified.empty());
        EXPECT_TRUE(entries(dev_).empty());
        EXPECT_TRUE(entries(manual_).empty());
        // A launch failure with a missing connection returns before setProxyHealth, so even the
        // health keeps its seeded value.
        EXPECT_EQ(health(dev_), earlier);
    }
}

TEST(AppModelRunMetadata, TheRunOfEachLifecycleState) {
    AppProfile owner = profile("Dev", 1, std::nullopt);
    // A run with an unavailable health at the default time point, compared as a whole value.
    const ProfileRunMetadata run = runWith(owner, VLESSRuntimeHealth::unavailable({}));
    using State = ProfileLifecycleViewState;
    struct Case {
        State state;
        bool carriesRun;
    };
    const Case cases[] = {
        {State::running(run), true},
        {State::restoredRunning(run, RestoredProxyStatus::notApplicable), true},
        {State::descendantsRunning(run), true},
        {State::stopping(run), true},
        {State::awaitingConfirmation(run), true},
        {State::confirming(run), true},
        {State::failed({.message = "stop failed", .retry = ProfileLifecycleRetry::stop, .run = run}), true},
        {State::failed({.message = "launch failed", .retry = ProfileLifecycleRetry::launch, .run = {}}), false},
        {State::recoveryRequired("recover"), false},
        {State::statusUnavailable("unknown"), false},
        {State::checking(), false},
        {State::stopped(), false},
        {State::launching(), false},
        {State::recovering(), false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(std::string(caseName(row.state.kind())));
        // States built with a run return that same run, and all others return nullopt.
        EXPECT_EQ(AppModelAccess::runMetadata(row.state),
                  row.carriesRun ? std::optional(run) : std::nullopt);
    }
}

}  // namespace
}  // namespace morvanta
