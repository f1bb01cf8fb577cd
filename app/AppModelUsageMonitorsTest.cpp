/*
 * Tests monitor reconciliation and event handling on an `AppModel` whose usage client is scripted:
 * every stream the model opens is a channel the test feeds or finishes by hand. Streams are read
 * on a real background thread, and monitors resume on the harness's main queue with a fake clock.
 * The fixture publishes four profiles, each with a verified installation: one on the system route,
 * one with a manual proxy, one bound to a proxy connection, and one non-Codex. Each test sets
 * lifecycle states, reconciles, then pumps main-thread work until the expected row or stream state
 * appears. Every wait is bounded by `kEventWaitLimit`, so a hang fails the test instead of
 * blocking it.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/AppModel.h"
#include "core/adapters/ClaudeLaunchAdapter.h"
#include "core/adapters/CodexLaunchAdapter.h"
#include "core/foundation/ProfilePaths.h"
#include "testing/ProcessInspection.h"
#include "testing/TempDirectory.h"
#include "testing/app/AppModelAccess.h"
#include "testing/app/AppModelHarness.h"
#include "testing/app/NotifierDoubles.h"
#include "testing/app/ProfileFixtures.h"
#include "testing/app/ProfileWorkflowWorld.h"

namespace morvanta {
namespace {

using namespace std::chrono_literals;
using Availability = CodexProfileUsageAvailability;
using Reason = CodexUsageUnavailableReason;
using testing::AppModelAccess;
using testing::AppModelHarness;
using testing::FixedInspector;
using testing::RecordingResetNotifier;
using testing::SequentialUuidSource;

// One stream the model asked for, and the channel the test feeds it through.
struct OpenedStream {
    // Identifies which profile a stream belongs to, since streams open on the background thread in
    // no fixed order.
    std::filesystem::path codexHome;
    std::optional<ProfileProxyConfiguration> proxy;
    std::shared_ptr<CodexUsageEventChannel> channel;
    std::function<void()> checkInstallation;
};

// A usage client whose streams the test drives: each call opens a channel that stays open
// until the test (or the model, by stopping the stream) finishes it.
class ScriptedUsageClient final : public CodexUsageStreaming {
public:
    // Finishing every channel lets a background reader blocked in `next()` return before the
    // client goes away.
    ~ScriptedUsageClient() override { finishAll(); }

    std::unique_ptr<CodexUsageEventStream> events(CodexUsageSource source) const override {
        auto channel = std::make_shared<CodexUsageEventChannel>();
        {
            const std::lock_guard lock(mutex_);
            // Records the source's proxy and installation check so tests can inspect what the
            // model asked for.
            opened_.push_back({source.paths.codexHome(), source.proxy, channel, source.checkInstallation});
            // After `finishAll`, new streams end at once, so reconnects during teardown cannot
            // block.
            if (closed_) {
                channel->finish();
            }
        }
        changed_.notify_all();
        // The stop callback finishes the channel, which is how a cancelled monitor shows up as
        // `ended()`.
        return std::make_unique<CodexUsageEventStream>(channel, [channel] { channel->finish(); });
    }

    // Waits (bounded, for a background thread) until `count` streams were opened.
    bool waitForStreams(std::size_t count) const {
        std::unique_lock lock(mutex_);
        // Returns false on timeout, for `ASSERT_TRUE` to fail on.
        return changed_.wait_for(lock, testing::kEventWaitLimit, [&] { return opened_.size() >= count; });
    }
    [[nodiscard]] std::size_t count() const {
        const std::lock_guard lock(mutex_);
        return opened_.size();
    }
    [[nodiscard]] OpenedStream stream(std::size_t index) const {
        const std::lock_guard lock(mutex_);
        // `at` throws if the index is beyond the streams opened so far.
        return opened_.at(index);
    }
    // Ends every stream, and every later one at once.
    void finishAll() const {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        for (const OpenedStream& stream : opened_) {
            stream.channel->finish();
        }
    }

private:
    // Mutable because the streaming interface's `events` is const.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable std::vector<OpenedStream> opened_;
    mutable bool closed_ = false;
};

// Verified by default, and equal to what `FixedInspector` answers at first, so the installation
// check passes until the test changes the answer.
CodexInstallation installation(CodexCompatibilityStatus status = CodexCompatibilityStatus::verified) {
    CodexInstallation value;
    value.bundleURL = "/Applications/Codex.app";
    value.backendURL = "/Applications/Codex.app/Contents/Resources/codex";
    value.compatibilityStatus = status;
    return value;
}

// The adapter defaults to Codex; any other adapter makes the profile one that has no usage
// monitor.
AppProfile profile(const std::string& name, std::uint64_t n, std::string_view adapter = CodexLaunchAdapter::adapterIdentifier) {
    AppProfile value = testing::namedProfile(name, n);
    value.adapterIdentifier = std::string(adapter);
    return value;
}

const ProfileProxyConfiguration kManualProxy(ProfileProxyScheme::http, "10.0.0.8", 3128);
const ProfileProxyConfiguration kSidecarProxy(ProfileProxyScheme::socks5, "127.0.0.1", 41080);
const Uuid kGeneration = SequentialUuidSource::nth(5000);

// `n` offsets runID and rootPID, so `run(plain_, 1)` and `run(plain_, 9)` give different contexts
// and force a restart. The default unavailable route does not matter for profiles whose route
// comes from the profile itself.
ProfileRunMetadata run(const AppProfile& owner, std::uint64_t n, ProfileUsageRoute route = ProfileUsageRoute::unavailable(),
                       std::optional<VLESSRuntimeHealth> health = std::nullopt) {
    ProfileRunMetadata value;
    value.profileID = owner.id;
    value.runID = SequentialUuidSource::nth(3000 + n);
    value.rootPID = static_cast<std::int32_t>(4000 + n);
    value.startedAt = testing::FakeClock::defaultStart;
    value.usageRoute = std::move(route);
    value.vlessHealth = std::move(health);
    return value;
}

// One bucket with one primary window; the `second` argument sets the snapshot time, so equal
// arguments give equal snapshots and different ones never compare equal.
CodexUsageSnapshot snapshot(std::int64_t usedPercent, int second, std::optional<std::string> account = "acct-1") {
    CodexRateLimitBucket bucket{.id = "codex", .name = std::nullopt,
                                .primary = CodexUsageWindow::make(usedPercent, 300, std::nullopt), .secondary = std::nullopt};
    return CodexUsageSnapshot(std::move(account), {bucket}, std::nullopt,
                              testing::FakeClock::defaultStart + std::chrono::seconds(second));
}

class AppModelUsageMonitorsTest : public ::testing::Test {
protected:
    // Services are installed before the model is built, and the background executor is replaced
    // with a thread executor so stream reads run truly in parallel.
    void SetUp() override {
        harness_.services.usageClient = client_;
        harness_.services.inspector = inspector_;
        harness_.services.usageResetNotifier = notifier_;
        AppModelEnvironment environment = harness_.environment();
        environment.background = background_;
        model_ = std::make_unique<AppModel>(environment, base_.path(), false, harness_.services);
        AppModelAccess::publish(model_->profiles, std::vector<AppProfile>{plain_, manual_, vless_, claude_});
        AppModel::Map<InstallationViewState> installations;
        for (const AppProfile& listed : {plain_, manual_, vless_, claude_}) {
            installations.insert_or_assign(listed.id, InstallationViewState::available(installation()));
        }
        AppModelAccess::publish(model_->profileInstallationStates, std::move(installations));
    }
    // The model goes first so its monitors end; then finishing the streams releases any blocked
    // background reader, and the executor must drain within the limit.
    void TearDown() override {
        model_.reset();
        client_->finishAll();
        EXPECT_TRUE(background_->waitUntilIdle(testing::kEventWaitLimit));
    }

    // `std::nullopt` removes the profile's lifecycle entry, which makes the profile inactive.
    void setState(const AppProfile& owner, std::optional<ProfileLifecycleViewState> state) {
        AppModel::Map<ProfileLifecycleViewState> states = model_->profileLifecycleStates();
        if (state) {
            states.insert_or_assign(owner.id, *state);
        } else {
            states.erase(owner.id);
        }
        AppModelAccess::publish(model_->profileLifecycleStates, std::move(states));
    }
    void setInstallation(const AppProfile& owner, std::optional<InstallationViewState> state) {
        AppModel::Map<InstallationViewState> states = model_->profileInstallationStates();
        if (state) {
            states.insert_or_assign(owner.id, *state);
        } else {
            states.erase(owner.id);
        }
        AppModelAccess::publish(model_->profileInstallationStates, std::move(states));
    }
    // Reconciliation is private, so it is reached through the access helper.
    void sync() { AppModelAccess::syncUsageMonitors(*model_); }

    // Runs main-thread work, waiting for the background threads between drains, until
    // `done` holds (bounded; the outcome, never the time, is what is checked).
    bool pumpUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + testing::kEventWaitLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            harness_.main->drain();
            if (done()) {
                return true;
            }
            harness_.main->waitForDue(50ms);
        }
        return false;
    }
    // Runs the started monitors until `count` streams in all are open.
    void openStreams(std::size_t count) {
        // Draining first lets started workflows run and post their stream jobs before the wait.
        harness_.main->drain();
        ASSERT_TRUE(client_->waitForStreams(count));
    }
    std::optional<Availability> usage(const AppProfile& owner) const {
        const auto found = model_->profileUsageStates().find(owner.id);
        return found == model_->profileUsageStates().end() ? std::nullopt : std::optional(found->second);
    }
    bool showsUsage(const AppProfile& owner, const Availability& expected) {
        return pumpUntil([&] { return usage(owner) == expected; });
    }
    // The same path the model hands the client, so streams can be matched to profiles.
    std::filesystem::path homeOf(const AppProfile& owner) const { return ProfilePaths(owner.id, base_.path()).codexHome(); }

    // Declared before `harness_`, which is built from its path; members initialise in declaration
    // order.
    testing::TempDirectory base_;
    AppModelHarness harness_{base_.path()};
    std::shared_ptr<ThreadBackgroundExecutor> background_ = std::make_shared<ThreadBackgroundExecutor>();
    std::shared_ptr<ScriptedUsageClient> client_ = std::make_shared<ScriptedUsageClient>();
    std::shared_ptr<RecordingResetNotifier> notifier_ = std::make_shared<RecordingResetNotifier>();
    std::shared_ptr<FixedInspector> inspector_ = std::make_shared<FixedInspector>(installation());
    std::unique_ptr<AppModel> model_;
    const AppProfile plain_ = profile("Plain", 1);
    // A manual proxy gives this profile a proxy route taken from the profile itself.
    const AppProfile manual_ = [] {
        AppProfile value = profile("Manual", 2);
        value.proxy = kManualProxy;
        return value;
    }();
    // A connection-bound profile, monitored only if its run's route is a proxy route with a
    // generation.
    const AppProfile vless_ = [] {
        AppProfile value = profile("Tunnel", 3);
        value.proxyConnectionID = SequentialUuidSource::nth(2001);
        return value;
    }();
    // An active non-Codex profile gets a routeUnverified row, not a monitor.
    const AppProfile claude_ = profile("Claude", 4, ClaudeLaunchAdapter::adapterIdentifier);
};

TEST_F(AppModelUsageMonitorsTest, ReconciliationGivesEachActiveProfileAMonitorOrItsReason) {
    // Outcomes: Claude gets no context (routeUnverified); Manual has no installation
    // (unsupportedProtocol); Plain gets a monitor and the connectionFailed placeholder; the
    // stopped Tunnel profile gets no row.
    setState(plain_, ProfileLifecycleViewState::running(run(plain_, 1)));
    setState(claude_, ProfileLifecycleViewState::running(run(claude_, 4)));
    setState(manual_, ProfileLifecycleViewState::running(run(manual_, 2)));
    setInstallation(manual_, std::nullopt);  // absent reads as loading
    setState(vless_, ProfileLifecycleViewState::stopped());
    sync();

    EXPECT_EQ(usage(claude_), Availability::unavailable(Reason::routeUnverified));
    EXPECT_EQ(usage(manual_), Availability::unavailable(Reason::unsupportedProtocol));
    EXPECT_EQ(usage(plain_), Availability::unavailable(Reason::connectionFailed));
    EXPECT_EQ(usage(vless_), std::nullopt);
    EXPECT_EQ(AppModelAccess::usageTaskCount(*model_), 1U);
    EXPECT_TRUE(AppModelAccess::hasUsageTask(*model_, plain_.id));

    // The installation in every other unsupported form.
    for (const InstallationViewState& state :
         {InstallationViewState::loading(), InstallationViewState::unavailable("gone"),
          InstallationViewState::available(installation(CodexCompatibilityStatus::unverifiedVersion))}) {
        // None of these installation states is approved, so each gives unsupportedProtocol and no
        // task.
        setInstallation(manual_, state);
        sync();
        EXPECT_EQ(usage(manual_), Availability::unavailable(Reason::unsupportedProtocol));
        EXPECT_FALSE(AppModelAccess::hasUsageTask(*model_, manual_.id));
    }

    // The menu bar lists every active profile with an entry, in catalog order; usage
    // applies to the Codex profiles only, whatever their reason.
    std::vector<std::pair<Uuid, bool>> listed;
    for (const ProfileMenuUsage& row : model_->menuBarProfiles()) {
        listed.emplace_back(row.id, row.usageApplies);
    }
    // Tunnel is absent because it is stopped; the order follows the catalog, not the order of
    // `setState` calls.
    EXPECT_EQ(listed, (std::vector<std::pair<Uuid, bool>>{{plain_.id, true}, {manual_.id, true}, {claude_.id, false}}));

    // Reconciling again with nothing changed starts nothing.
    openStreams(1);
    const AppModel::Map<Uuid> tokens = AppModelAccess::usageTokens(*model_);
    // Equal contexts cancel nothing, and an existing task starts nothing, so tokens and the stream
    // count stay the same.
    sync();
    harness_.main->drain();
    EXPECT_EQ(AppModelAccess::usageTokens(*model_), tokens);
    EXPECT_EQ(AppModelAccess::usageTaskCount(*model_), 1U);
    EXPECT_EQ(client_->count(), 1U);

    // A profile that stops loses token, task, context and row.
    setState(plain_, ProfileLifecycleViewState::stopped());
    sync();
    EXPECT_FALSE(AppModelAccess::hasUsageTask(*model_, plain_.id));
    EXPECT_FALSE(AppModelAccess::usageTokens(*model_).contains(plain_.id));
    EXPECT_EQ(AppModelAccess::usageContextRoute(*model_, plain_.id), std::nullopt);
    EXPECT_EQ(usage(plain_), std::nullopt);
    // The cancel reaches the background reader through the stream's stop callback.
    EXPECT_TRUE(pumpUntil([&] { return client_->stream(0).channel->ended(); }))
        << "cancelling the monitor stops its stream";
}

TEST_F(AppModelUsageMonitorsTest, EachMonitorReadsThroughTheRouteItsRunUses) {
    setState(plain_, ProfileLifecycleViewState::running(run(plain_, 1)));
    setState(manual_, ProfileLifecycleViewState::running(run(manual_, 2)));
    // A VLESS run whose route carries no generation gets no monitor.
    setState(vless_, ProfileLifecycleViewState::running(run(vless_, 3, ProfileUsageRoute::proxy(kSidecarProxy))));
    sync();
    EXPECT_EQ(usage(vless_), Availability::unavailable(Reason::routeUnverified));
    openStreams(2);

    // Adding the generation changes the route and yields a context, so this reconciliation starts
    // a third stream.
    setState(vless_, ProfileLifecycleViewState::running(
                         run(vless_, 3, ProfileUsageRoute::proxy(kSidecarProxy, kGeneration))));
    sync();
    openStreams(3);

    // Keyed by Codex home, because the order in which streams open across threads is not fixed.
    std::map<std::filesystem::path, std::optional<ProfileProxyConfiguration>> proxies;
    for (std::size_t i = 0; i < 3; ++i) {
        proxies.insert_or_assign(client_->stream(i).codexHome, client_->stream(i).proxy);
    }
    EXPECT_EQ(proxies.at(homeOf(plain_)), std::nullopt);
    EXPECT_EQ(proxies.at(homeOf(manual_)), kManualProxy);
    EXPECT_EQ(proxies.at(homeOf(vless_)), kSidecarProxy);
    EXPECT_EQ(AppModelAccess::usageContextRoute(*model_, vless_.id),
              ProfileUsageRoute::proxy(kSidecarProxy, kGeneration));
}

TEST_F(AppModelUsageMonitorsTest, AVLESSRunIsMonitoredOnlyWhileItsRouteIsHealthyAndConfirmed) {
    const ProfileUsageRoute route = ProfileUsageRoute::proxy(kSidecarProxy, kGeneration);
    const auto t0 = testing::FakeClock::defaultStart;
    struct Case {
        std::string name;
        ProfileLifecycleViewState state;
        bool monitored;
    };
    // The cases run in order on one profile. Each reconciliation cancels or starts the monitor, so
    // "health available again" brings it back and the last case, a run owned by Plain, takes it
    // away again.
    const std::vector<Case> cases = {
        {"health unavailable", ProfileLifecycleViewState::running(run(vless_, 3, route, VLESSRuntimeHealth::unavailable(t0))), false},
        {"recovery required", ProfileLifecycleViewState::running(run(vless_, 3, route, VLESSRuntimeHealth::recoveryRequired(t0))), false},
        {"restored, unverified", ProfileLifecycleViewState::restoredRunning(run(vless_, 3, route), RestoredProxyStatus::unverified), false},
        {"restored, unavailable", ProfileLifecycleViewState::restoredRunning(run(vless_, 3, route), RestoredProxyStatus::unavailable), false},
        {"health available again", ProfileLifecycleViewState::running(run(vless_, 3, route, VLESSRuntimeHealth::available("203.0.113.9", t0))), true},
        {"a run of another profile", ProfileLifecycleViewState::running(run(plain_, 3, route)), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setState(vless_, c.state);
        sync();
        EXPECT_EQ(AppModelAccess::hasUsageTask(*model_, vless_.id), c.monitored);
        if (!c.monitored) {
            EXPECT_EQ(usage(vless_), Availability::unavailable(Reason::routeUnverified));
        }
    }
}

// The client checks the bundle just before it starts the backend: the installation the
// monitor was started for passes; a changed or no longer approved one fails as a launch
// does, with the core's installationChanged.
TEST_F(AppModelUsageMonitorsTest, TheBackendStartsOnlyFromTheInstallationTheMonitorWasStartedFor) {
    setState(plain_, ProfileLifecycleViewState::running(run(plain_, 1)));
    sync();
    openStreams(1);
    const std::function<void()> check = client_->stream(0).checkInstallation;
    ASSERT_TRUE(check);
    // The installation is unchanged since the start, so the check passes.
    EXPECT_NO_THROW(check());

    CodexInstallation rebuilt = installation();
    // A different build version alone makes the inspected installation unequal.
    rebuilt.buildVersion = "2";
    for (const CodexInstallation& changed :
         {rebuilt, installation(CodexCompatibilityStatus::unverifiedVersion)}) {
        inspector_->answer(changed);
        try {
            check();
            ADD_FAILURE() << "a changed installation passed";
        } catch (const MorvantaCoreError& error) {
            EXPECT_EQ(error.kind(), MorvantaCoreError::Case::installationChanged);
            EXPECT_EQ(error.errorDescription(), "The Codex installation changed after the launch plan was created.");
        }
    }
    // One inspection per call: the passing one and the two failing ones, each for the bundle path.
    EXPECT_EQ(inspector_->requests(), std::vector<std::string>(3, installation().bundleURL.string()));
}

TEST_F(AppModelUsageMonitorsTest, ANewRunRestartsTheMonitorInTheSameReconciliation) {
    setState(plain_, ProfileLifecycleViewState::running(run(plain_, 1)));
    sync();
    openStreams(1);
    client_->stream(0).channel->yield(CodexUsageMonitorEvent::snapshotEvent(snapshot(40, 1)));
    ASSERT_TRUE(showsUsage(plain_, Availability::available(snapshot(40, 1))));
    const Uuid oldToken = AppModelAccess::usageTokens(*model_).at(plain_.id);

    // A new run changes the context. The same reconciliation cancels the old monitor, which erases
    // its row, then starts a new one with the connectionFailed placeholder.
    setState(plain_, ProfileLifecycleViewState::running(run(plain_, 9)));
    sync();
    EXPECT_TRUE(AppModelAccess::hasUsageTask(*model_, plain_.id));
    EXPECT_NE(AppModelAccess::usageTokens(*model_).at(plain_.id), oldToken);
    EXPECT_EQ(usage(plain_), Availability::unavailable(Reason::connectionFailed));
    openStreams(2);
    EXPECT_TRUE(pumpUntil([&] { return client_->stream(0).channel->ended(); }));

    // The new monitor's first snapshot replaces the row.
    client_->stream(1).channel->yield(CodexUsageMonitorEvent::snapshotEvent(snapshot(41, 2)));
    EXPECT_TRUE(showsUsage(plain_, Availability::available(snapshot(41, 2))));
}

TEST_F(AppModelUsageMonitorsTest, EventsMoveTheRowAsTheMonitorReports) {
    setState(plain_, ProfileLifecycleViewState::running(run(plain_, 1)));
    setState(manual_, ProfileLifecycleViewState::running(run(manual_, 2)));
    sync();
    openStreams(2);
    const auto streamOf = [&](const AppProfile& owner) {
        // Searches until the owner's stream is found; both streams are already open here.
        for (std::size_t i = 0;; ++i) {
            if (client_->stream(i).codexHome == homeOf(owner)) {
                return client_->stream(i).channel;
            }
        }
    };
    // After a snapshot, a failure shows the snapshot as stale; without one, the reason.
    streamOf(plain_)->yield(CodexUsageMonitorEvent::snapshotEvent(snapshot(40, 1)));
    ASSERT_TRUE(showsUsage(plain_, Availability::available(snapshot(40, 1))));
    streamOf(plain_)->yield(CodexUsageMonitorEvent::unavailable(Reason::authenticationRequired));
    // Plain had a snapshot, so the failure shows it stale; Manual had none, so it shows the reason
    // itself.
    EXPECT_TRUE(showsUsage(plain_, Availability::stale(snapshot(40, 1))));
    streamOf(manual_)->yield(CodexUsageMonitorEvent::unavailable(Reason::authenticationRequired));
    EXPECT_TRUE(showsUsage(manual_, Availability::unavailable(Reason::authenticationRequired)));

    // A stream that ends with no snapshot: connectionFailed, and a new stream exactly 5 s on.
    const std::size_t before = client_->count();
    streamOf(manual_)->finish();
    ASSERT_TRUE(showsUsage(manual_, Availability::unavailable(Reason::connectionFailed)));
    // One scheduled item is the reconnect pause that started after the stream ended.
    ASSERT_TRUE(pumpUntil([&] { return harness_.main->scheduled() == 1; }));
    // One millisecond short of the 5 s pause, nothing reopens.
    harness_.clock->advance(4999ms);
    harness_.main->drain();
    EXPECT_EQ(harness_.main->scheduled(), 1U) << "the pause is not over yet";
    EXPECT_EQ(client_->count(), before);
    harness_.clock->advance(1ms);
    openStreams(before + 1);
    EXPECT_EQ(client_->stream(before).codexHome, homeOf(manual_));
}

TEST_F(AppModelUsageMonitorsTest, EventsOfACancelledOrStoppingMonitorChangeNothing) {
    setState(plain_, ProfileLifecycleViewState::running(run(plain_, 1)));
    sync();
    openStreams(1);
    client_->stream(0).channel->yield(CodexUsageMonitorEvent::snapshotEvent(snapshot(40, 1)));
    ASSERT_TRUE(showsUsage(plain_, Availability::available(snapshot(40, 1))));
    const Uuid token = AppModelAccess::usageTokens(*model_).at(plain_.id);

    // Stopping: the monitor still runs, but what it says is dropped.
    setState(plain_, ProfileLifecycleViewState::stopping(run(plain_, 1)));
    client_->stream(0).channel->yield(CodexUsageMonitorEvent::unavailable(Reason::invalidResponse));
    client_->stream(0).channel->yield(CodexUsageMonitorEvent::snapshotEvent(snapshot(50, 2)));
    client_->stream(0).channel->yield(CodexUsageMonitorEvent::disconnected());
    client_->stream(0).channel->finish();
    // The end of the stream is the last thing the monitor sees before its pause.
    ASSERT_TRUE(pumpUntil([&] { return harness_.main->scheduled() == 1; }));
    EXPECT_EQ(usage(plain_), Availability::available(snapshot(40, 1)));

    // A token that is not the current one: an event queued before a refresh.
    setState(plain_, ProfileLifecycleViewState::running(run(plain_, 1)));
    // Back to running so only the token differs; the refresh replaces it, so the old token is
    // rejected.
    model_->refreshUsage();
    AppModelAccess::applyUsageEvent(*model_, CodexUsageMonitorEvent::snapshotEvent(snapshot(60, 3)), plain_.id, token);
    EXPECT_EQ(usage(plain_), Availability::available(snapshot(40, 1)));

    // An event queued on the channel when the monitor is cancelled is never applied.
    openStreams(2);
    client_->stream(1).channel->yield(CodexUsageMonitorEvent::snapshotEvent(snapshot(70, 4)));
    // The resumption is posted but not yet drained when the monitor is cancelled; once drained,
    // the coroutine sees the cancel and returns without applying the event.
    harness_.main->waitForDue(testing::kEventWaitLimit);  // the event is queued and its resumption posted
    setState(plain_, ProfileLifecycleViewState::running(run(plain_, 2)));
    sync();  // a new run: the old monitor goes
    harness_.main->drain();
    // The cancel erased the row, and the new run's monitor set the placeholder.
    EXPECT_EQ(usage(plain_), Availability::unavailable(Reason::connectionFailed));
}

TEST_F(AppModelUsageMonitorsTest, RefreshRestartsEveryMonitorAndKeepsTheRows) {
    setState(plain_, ProfileLifecycleViewState::running(run(plain_, 1)));
    setState(manual_, ProfileLifecycleViewState::running(run(manual_, 2)));
    sync();
    openStreams(2);
    for (std::size_t i = 0; i < 2; ++i) {
        client_->stream(i).channel->yield(CodexUsageMonitorEvent::snapshotEvent(snapshot(30, 1)));
    }
    ASSERT_TRUE(pumpUntil([&] {
        return usage(plain_) == Availability::available(snapshot(30, 1)) &&
               usage(manual_) == Availability::available(snapshot(30, 1));
    }));
    const AppModel::Map<Availability> rows = model_->profileUsageStates();
    const AppModel::Map<Uuid> tokens = AppModelAccess::usageTokens(*model_);

    model_->refreshUsage();
    // The rows are unchanged straight after the refresh, before any new monitor reports.
    EXPECT_EQ(model_->profileUsageStates(), rows);
    EXPECT_EQ(AppModelAccess::usageTaskCount(*model_), 2U);
    EXPECT_EQ(AppModelAccess::usageContextCount(*model_), 2U);
    for (const AppProfile& owner : {plain_, manual_}) {
        EXPECT_NE(AppModelAccess::usageTokens(*model_).at(owner.id), tokens.at(owner.id));
    }
    // Two old streams plus two new ones; the old ones end through their stop callbacks.
    openStreams(4);
    EXPECT_TRUE(pumpUntil([&] { return client_->stream(0).channel->ended() && client_->stream(1).channel->ended(); }))
        << "both old streams are stopped";
    EXPECT_EQ(model_->profileUsageStates(), rows);
}

TEST_F(AppModelUsageMonitorsTest, AResetIsAnnouncedOnlyWithAlertsOnAndDoNotDisturbOff) {
    struct Case {
        std::string name;
        bool alerts;
        bool doNotDisturb;
        bool announced;
    };
    const std::vector<Case> cases = {
        {"alerts on", true, false, true},
        {"do not disturb", true, true, false},
        {"alerts off", false, false, false},
    };
    int second = 0;
    std::size_t streams = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppModelAccess::publish(model_->usageResetNotificationsEnabled, c.alerts);
        AppModelAccess::publish(model_->doNotDisturbEnabled, c.doNotDisturb);
        AppModelAccess::publish(model_->usageResetNotice, std::optional<UsageResetNotice>());
        notifier_->notified.clear();
        // A new run for each case gives a fresh monitor and a cleared baseline, so cases do not
        // affect each other.
        setState(plain_, ProfileLifecycleViewState::running(run(plain_, static_cast<std::uint64_t>(10 + second))));
        sync();
        openStreams(++streams);
        const auto channel = client_->stream(streams - 1).channel;
        channel->yield(CodexUsageMonitorEvent::snapshotEvent(snapshot(90, ++second)));
        // A drop in usage between two snapshots is what the reset detector reports as a reset
        // window.
        channel->yield(CodexUsageMonitorEvent::snapshotEvent(snapshot(2, ++second)));
        ASSERT_TRUE(showsUsage(plain_, Availability::available(snapshot(2, second))));
        // The window the detector reports for the drop from the first snapshot to the second.
        const std::vector<CodexUsageResetWindow> windows = {CodexUsageResetWindow{300, 98}};
        ASSERT_EQ(model_->usageResetNotice().has_value(), c.announced);
        ASSERT_EQ(notifier_->notified.size(), c.announced ? 1U : 0U);
        if (c.announced) {
            EXPECT_EQ(model_->usageResetNotice()->profileName, "Plain");
            EXPECT_EQ(model_->usageResetNotice()->windows, windows);
            EXPECT_EQ(notifier_->notified.front(), *model_->usageResetNotice());
        }

        // The baseline moved either way: switching alerts back on brings nothing back.
        AppModelAccess::publish(model_->doNotDisturbEnabled, false);
        AppModelAccess::publish(model_->usageResetNotificationsEnabled, true);
        // A small rise after the drop reports no new reset, so even with alerts back on nothing
        // more is announced.
        channel->yield(CodexUsageMonitorEvent::snapshotEvent(snapshot(3, ++second)));
        ASSERT_TRUE(showsUsage(plain_, Availability::available(snapshot(3, second))));
        EXPECT_EQ(notifier_->notified.size(), c.announced ? 1U : 0U);
    }
}

TEST_F(AppModelUsageMonitorsTest, ProfilesSharingAnAccountAreMarked) {
    const AppProfile other = profile("Other", 5);
    AppModelAccess::publish(model_->profiles, std::vector<AppProfile>{plain_, manual_, other, claude_});
    // The new profile needs its own approved installation, or it would get unsupportedProtocol and
    // no monitor.
    setInstallation(other, InstallationViewState::available(installation()));
    for (const AppProfile& owner : {plain_, manual_, other}) {
        setState(owner, ProfileLifecycleViewState::running(run(owner, 1)));
    }
    setState(claude_, ProfileLifecycleViewState::running(run(claude_, 1)));
    sync();
    openStreams(3);
    const std::map<std::filesystem::path, std::optional<std::string>> accounts = {
        {homeOf(plain_), "acct-shared"}, {homeOf(manual_), "acct-shared"}, {homeOf(other), std::nullopt}};
    for (std::size_t i = 0; i < 3; ++i) {
        client_->stream(i).channel->yield(
            CodexUsageMonitorEvent::snapshotEvent(snapshot(20, 1, accounts.at(client_->stream(i).codexHome))));
    }
    ASSERT_TRUE(pumpUntil([&] {
        return usage(plain_)->snapshot() && usage(manual_)->snapshot() && usage(other)->snapshot();
    }));
    EXPECT_EQ(model_->sharedUsageAccountProfileIDs(), (std::set<Uuid>{plain_.id, manual_.id}));
    std::vector<std::string> names;
    for (const ProfileMenuUsage& row : model_->menuBarProfiles()) {
        names.push_back(row.fullName);
    }
    // Claude is listed with its routeUnverified row although no monitor runs for it.
    EXPECT_EQ(names, (std::vector<std::string>{"Plain", "Manual", "Other", "Claude"}));
}

TEST_F(AppModelUsageMonitorsTest, AReleasedModelEndsItsMonitorsAtTheirNextWakeUp) {
    setState(plain_, ProfileLifecycleViewState::running(run(plain_, 1)));
    sync();
    openStreams(1);
    model_.reset();
    // The event wakes the monitor; with the model gone its frame and channel go, and the
    // channel's end stops the stream.
    client_->stream(0).channel->yield(CodexUsageMonitorEvent::snapshotEvent(snapshot(40, 1)));
    EXPECT_TRUE(pumpUntil([&] { return client_->stream(0).channel->ended(); }));
    // Well past the reconnect pause: no new stream opens and nothing stays scheduled, so no
    // monitor outlived the model.
    harness_.clock->advance(1min);
    harness_.main->drain();
    EXPECT_EQ(client_->count(), 1U);
    EXPECT_EQ(harness_.main->scheduled(), 0U);
}

}  // namespace
}  // namespace morvanta
