/*
 * Tests traffic observation with a scripted observer whose answers are keyed by run id. The
 * fixture publishes three profiles and a loaded catalog: Dev and Ops have proxy connections, Plain
 * has none. beginPass runs a pass up to its offload so a test can change model state in the middle
 * of it. finishPass then drains both executors until neither has work left.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/AppModel.h"
#include "testing/TempDirectory.h"
#include "testing/app/AppModelAccess.h"
#include "testing/app/AppModelHarness.h"
#include "testing/app/ProfileFixtures.h"

namespace morvanta {
namespace {

using namespace std::chrono_literals;
using testing::AppModelAccess;
using testing::AppModelHarness;
using testing::SequentialUuidSource;

// All observable runs share this loopback SOCKS5 configuration. Their routes differ only in the
// generation.
const ProfileProxyConfiguration kSidecarProxy(ProfileProxyScheme::socks5, "127.0.0.1", 41080);

// Answers by run: seen, not seen, or cannot tell (throws). Counts the observations per run.
class ScriptedTrafficObserver final : public ProfileTrafficObserving {
public:
    // A run with no answer, or with an empty answer, throws. observeTraffic turns that into
    // unavailable. Every call is counted against its run id.
    bool observe(const ProfileTrafficObservationContext& context) const override {
        ++calls[context.runID];
        const auto answer = answers.find(context.runID);
        if (answer == answers.end() || !answer->second) {
            throw ProfileTrafficObservationError::evidenceUnavailable();
        }
        return *answer->second;
    }
    std::map<Uuid, std::optional<bool>> answers;
    // The counter is mutable because observe is const.
    mutable std::map<Uuid, int> calls;
};

// A profile built with vless set gets proxyConnectionID nth(2000 + n). Otherwise it has no
// connection.
AppProfile profile(const std::string& name, std::uint64_t n, bool vless) {
    AppProfile value = testing::namedProfile(name, n);
    if (vless) {
        value.proxyConnectionID = SequentialUuidSource::nth(2000 + n);
    }
    return value;
}

LiveProcessIdentity identity(std::int32_t pid) {
    return LiveProcessIdentity{.pid = pid, .group = pid, .uid = 1000, .startSeconds = 7, .startMicroseconds = 0,
                               .executable = "/bin/app", .bootSessionID = "boot"};
}

// A run of `owner` with everything observation needs.
ProfileRunMetadata observableRun(const AppProfile& owner, std::uint64_t n) {
    ProfileRunMetadata run;
    run.profileID = owner.id;
    run.runID = SequentialUuidSource::nth(3000 + n);
    run.rootPID = static_cast<std::int32_t>(4000 + n);
    run.usageRoute = ProfileUsageRoute::proxy(kSidecarProxy, SequentialUuidSource::nth(5000 + n));
    run.observedRootIdentity = identity(run.rootPID);
    run.xrayIdentity = identity(run.rootPID + 1);
    return run;
}

class AppModelTrafficTest : public ::testing::Test {
protected:
    // The observer is installed before makeModel so that the model's services hold it.
    void SetUp() override {
        harness_.services.trafficObserver = observer_;
        model_ = harness_.makeModel();
        AppModelAccess::publish(model_->profiles, std::vector<AppProfile>{dev_, ops_, plain_});
        AppModelAccess::publish(model_->catalogState, CatalogViewState::loaded());
    }
    // The map is copied and updated, so the other profiles' lifecycle states survive.
    void setState(const AppProfile& owner, const ProfileLifecycleViewState& state) {
        AppModel::Map<ProfileLifecycleViewState> states = model_->profileLifecycleStates();
        states.insert_or_assign(owner.id, state);
        AppModelAccess::publish(model_->profileLifecycleStates, std::move(states));
    }
    // This marks the profile as running with the given metadata and scripts what the observer
    // answers for that run.
    void run(const AppProfile& owner, const ProfileRunMetadata& metadata, std::optional<bool> answer) {
        setState(owner, ProfileLifecycleViewState::running(metadata));
        observer_->answers.insert_or_assign(metadata.runID, answer);
    }
    // Starts a pass and runs it up to its background work.
    void beginPass() {
        AppModelAccess::startTrafficRefresh(*model_);
        harness_.main->drain();
    }
    void finishPass() {
        // A main drain can queue background work and the reverse, so the loop repeats until both
        // drains run nothing.
        while (harness_.background->drain() + harness_.main->drain() > 0) {
        }
    }
    void pass() {
        beginPass();
        finishPass();
    }
    ProfileTrafficState state(const AppProfile& owner) const { return model_->trafficState(owner); }
    std::chrono::system_clock::time_point now() const { return harness_.clock->now(); }

    testing::TempDirectory base_;
    AppModelHarness harness_{base_.path()};
    std::shared_ptr<ScriptedTrafficObserver> observer_ = std::make_shared<ScriptedTrafficObserver>();
    std::unique_ptr<AppModel> model_;
    const AppProfile dev_ = profile("Dev", 1, true);
    const AppProfile ops_ = profile("Ops", 2, true);
    const AppProfile plain_ = profile("Plain", 3, false);
};

// Each case publishes a fresh lifecycle map and reads trafficState with no pass run, so no context
// is recorded. The last case shows that a computable context still reads unavailable until a pass
// records it.
TEST_F(AppModelTrafficTest, WithoutARecordedContextTheChipFallsBack) {
    ProfileRunMetadata withoutXray = observableRun(ops_, 2);
    withoutXray.xrayIdentity.reset();
    ProfileRunMetadata withoutGeneration = observableRun(ops_, 2);
    withoutGeneration.usageRoute = ProfileUsageRoute::proxy(kSidecarProxy);
    struct Case {
        std::string name;
        AppProfile profile;
        std::optional<ProfileLifecycleViewState> state;
        ProfileTrafficState expected;
    };
    const std::vector<Case> cases = {
        {"stopped VLESS profile", dev_, ProfileLifecycleViewState::stopped(), ProfileTrafficState::notObserved()},
        {"VLESS profile without a state", dev_, std::nullopt, ProfileTrafficState::notObserved()},
        {"stopped profile without a connection", plain_, ProfileLifecycleViewState::stopped(),
         ProfileTrafficState::unavailable()},
        {"running profile without a connection", plain_, ProfileLifecycleViewState::running(observableRun(plain_, 3)),
         ProfileTrafficState::unavailable()},
        {"running without the Xray identity", ops_, ProfileLifecycleViewState::running(withoutXray),
         ProfileTrafficState::unavailable()},
        {"running without a sidecar generation", ops_, ProfileLifecycleViewState::running(withoutGeneration),
         ProfileTrafficState::unavailable()},
        {"descendants of a run", ops_, ProfileLifecycleViewState::descendantsRunning(observableRun(ops_, 2)),
         ProfileTrafficState::unavailable()},
        {"context computed, not recorded yet", ops_, ProfileLifecycleViewState::running(observableRun(ops_, 2)),
         ProfileTrafficState::unavailable()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppModel::Map<ProfileLifecycleViewState> states;
        if (c.state) {
            states.insert_or_assign(c.profile.id, *c.state);
        }
        AppModelAccess::publish(model_->profileLifecycleStates, std::move(states));
        EXPECT_EQ(state(c.profile), c.expected);
    }

    // Once a pass records the context, the chip reads notObserved until a test succeeds.
    beginPass();
    EXPECT_EQ(state(ops_), ProfileTrafficState::notObserved());
    EXPECT_EQ(model_->profileTrafficStates().at(dev_.id), ProfileTrafficState::notObserved());
    EXPECT_EQ(model_->profileTrafficStates().at(plain_.id), ProfileTrafficState::unavailable());
    finishPass();
}

// In the first pass Dev is observed at seenAt and Ops throws, giving unavailable. After two
// seconds Dev is skipped, its call count staying at 1, while Ops is tested again, now answers
// false and becomes notObserved.
TEST_F(AppModelTrafficTest, AnObservedContextIsNotTestedAgainAndErrorsStayPerProfile) {
    const ProfileRunMetadata devRun = observableRun(dev_, 1);
    const ProfileRunMetadata opsRun = observableRun(ops_, 2);
    run(dev_, devRun, true);
    run(ops_, opsRun, std::nullopt);  // the observer cannot tell
    const auto seenAt = now();
    pass();
    EXPECT_EQ(state(dev_), ProfileTrafficState::observed(seenAt));
    EXPECT_EQ(state(ops_), ProfileTrafficState::unavailable());

    // Dev stays observed with its first time; ops is tested on every pass.
    harness_.clock->advance(2s);
    observer_->answers.insert_or_assign(opsRun.runID, false);
    pass();
    EXPECT_EQ(observer_->calls[devRun.runID], 1);
    EXPECT_EQ(observer_->calls[opsRun.runID], 2);
    EXPECT_EQ(state(dev_), ProfileTrafficState::observed(seenAt));
    EXPECT_EQ(state(ops_), ProfileTrafficState::notObserved());

    // A new run is a new context: back to notObserved, tested again.
    const ProfileRunMetadata nextRun = observableRun(dev_, 9);
    run(dev_, nextRun, false);
    beginPass();
    EXPECT_EQ(state(dev_), ProfileTrafficState::notObserved());
    finishPass();
    EXPECT_EQ(observer_->calls[nextRun.runID], 1);
}

TEST_F(AppModelTrafficTest, ResultsOfAPassThatNoLongerAppliesAreDropped) {
    const ProfileRunMetadata devRun = observableRun(dev_, 1);
    const ProfileRunMetadata opsRun = observableRun(ops_, 2);
    struct Case {
        std::string name;
        std::function<void()> duringPass;
        // The entries published for dev and ops; none: no entry.
        std::optional<ProfileTrafficState> dev;
        std::optional<ProfileTrafficState> ops;
    };
    // Case by case: invalidating Ops replaces the token, so nothing is published, Dev keeps the
    // notObserved set at the start of the pass and Ops has no entry. A new run for Dev makes only
    // Dev's result stale. Removing Dev from the list skips only Dev's result. now() is read when
    // the table is built, and the clock does not move.
    const std::vector<Case> cases = {
        {"a lifecycle operation begins: the whole pass goes",
         [&] { AppModelAccess::invalidateTrafficObservation(*model_, ops_.id); },
         ProfileTrafficState::notObserved(), std::nullopt},
        {"a new run of one profile: only its result goes",
         [&] { setState(dev_, ProfileLifecycleViewState::running(observableRun(dev_, 7))); },
         ProfileTrafficState::notObserved(), ProfileTrafficState::observed(now())},
        {"one profile leaves the list: only its result goes",
         [&] { AppModelAccess::publish(model_->profiles, std::vector<AppProfile>{ops_, plain_}); },
         ProfileTrafficState::notObserved(), ProfileTrafficState::observed(now())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new model, so no entry or token carries over from the previous
        // case.
        model_ = harness_.makeModel();
        AppModelAccess::publish(model_->profiles, std::vector<AppProfile>{dev_, ops_, plain_});
        AppModelAccess::publish(model_->catalogState, CatalogViewState::loaded());
        run(dev_, devRun, true);
        run(ops_, opsRun, true);
        beginPass();
        c.duringPass();
        finishPass();
        const auto published = [&](const AppProfile& owner) -> std::optional<ProfileTrafficState> {
            const auto found = model_->profileTrafficStates().find(owner.id);
            return found == model_->profileTrafficStates().end() ? std::nullopt : std::optional(found->second);
        };
        EXPECT_EQ(published(dev_), c.dev);
        EXPECT_EQ(published(ops_), c.ops);
    }
}

// After invalidation the token changes, and Dev's context and entry are gone, so a running Dev
// reads unavailable. When the catalog is idle, loading or failed, a pass leaves the token, the
// states and the empty context map unchanged.
TEST_F(AppModelTrafficTest, InvalidationClearsTheProfileAndNothingRunsBeforeTheCatalogLoads) {
    run(dev_, observableRun(dev_, 1), true);
    pass();
    ASSERT_TRUE(model_->profileTrafficStates().at(dev_.id).isObserved());
    const Uuid before = AppModelAccess::trafficRefreshToken(*model_);
    AppModelAccess::invalidateTrafficObservation(*model_, dev_.id);
    EXPECT_NE(AppModelAccess::trafficRefreshToken(*model_), before);
    EXPECT_FALSE(AppModelAccess::trafficContexts(*model_).contains(dev_.id));
    EXPECT_FALSE(model_->profileTrafficStates().contains(dev_.id));
    EXPECT_EQ(state(dev_), ProfileTrafficState::unavailable()) << "running, but no context recorded";

    for (const CatalogViewState& catalog : {CatalogViewState::idle(), CatalogViewState::loading(),
                                            CatalogViewState::failed("unreadable")}) {
        AppModelAccess::publish(model_->catalogState, catalog);
        const Uuid token = AppModelAccess::trafficRefreshToken(*model_);
        const auto states = model_->profileTrafficStates();
        pass();
        EXPECT_EQ(AppModelAccess::trafficRefreshToken(*model_), token);
        EXPECT_EQ(model_->profileTrafficStates(), states);
        EXPECT_TRUE(AppModelAccess::trafficContexts(*model_).empty());
    }
}

}  // namespace
}  // namespace morvanta
