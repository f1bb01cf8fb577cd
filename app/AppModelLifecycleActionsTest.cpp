/*
 * Tests drive AppModel's lifecycle actions through a harness that has separate main and background
 * queues, a ScriptedLifecycleService that replays queued answers and logs calls, and
 * AppModelAccess for private state. perform starts an action and drains only the main queue, so a
 * test can inspect the in-progress state and interfere before the background call runs; finish
 * then drains both queues to completion. Fixture identifiers come from fixed SequentialUuidSource
 * offsets, so run n of a profile always yields the same run ID and PID in its metadata and in its
 * service snapshot. Table-driven tests rebuild the model for each case so tokens and states don't
 * leak between cases.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/AppModel.h"
#include "core/adapters/CodexLaunchAdapter.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/ProfilePaths.h"
#include "testing/TempDirectory.h"
#include "testing/app/AppModelAccess.h"
#include "testing/app/AppModelHarness.h"
#include "testing/app/LifecycleDoubles.h"
#include "testing/app/ProfileFixtures.h"

namespace morvanta {
namespace {

using namespace std::chrono_literals;
using Action = ProfileLifecycleAction;
using State = ProfileLifecycleViewState;
using testing::AppModelAccess;
using testing::AppModelHarness;
using testing::ScriptedLifecycleService;
using testing::SequentialUuidSource;
using Execution = AppModelAccess::LifecycleActionExecution;
using Resolution = AppModelAccess::LifecycleStatusResolution;

// Text the model reports when a service answer names a run other than the one awaited; the cases
// compare it verbatim.
constexpr char kMismatch[] = "Run identifier does not match the supervised run.";
// Text the model reports when a status query says the proxy disconnected; expected messages append
// it after the thrown error's text.
constexpr char kDisconnected[] = "Proxy disconnected. The managed Codex profile is being stopped.";

// Codex-adapter profile whose proxy connection ID is nth(2000 + n), so it stays distinct from run
// identifiers.
AppProfile profile(const std::string& name, std::uint64_t n) {
    AppProfile value = testing::namedProfile(name, n);
    value.adapterIdentifier = std::string(CodexLaunchAdapter::adapterIdentifier);
    value.proxyConnectionID = SequentialUuidSource::nth(2000 + n);
    return value;
}

// Run n has runID nth(3000 + n) and rootPID 4000 + n. For example, run(dev_, 1) has nth(3001) and
// PID 4001, the same pair snapshot(dev_, 1, …) reports, so the model sees the same run.
ProfileRunMetadata run(const AppProfile& owner, std::uint64_t n) {
    ProfileRunMetadata value;
    value.profileID = owner.id;
    value.runID = SequentialUuidSource::nth(3000 + n);
    value.rootPID = static_cast<std::int32_t>(4000 + n);
    value.startedAt = testing::FakeClock::defaultStart;
    return value;
}

// What the service reports for run `n` of `owner`; its sidecar reports the route working.
ProcessSnapshot snapshot(const AppProfile& owner, std::uint64_t n, ProcessRunState state) {
    ProcessSnapshot value;
    value.profileID = owner.id;
    value.runID = SequentialUuidSource::nth(3000 + n);
    value.rootPID = static_cast<std::int32_t>(4000 + n);
    // The process group is led by the root process, so its ID equals the root PID.
    value.processGroupID = value.rootPID;
    value.state = state;
    value.startedAt = testing::FakeClock::defaultStart;
    value.vlessHealth = VLESSRuntimeHealth::available("198.51.100.7", testing::FakeClock::defaultStart);
    return value;
}

class AppModelLifecycleActionsTest : public ::testing::Test {
protected:
    // The scripted service is installed before makeModel so the model is built with it; both
    // profiles are then listed.
    void SetUp() override {
        harness_.services.lifecycle = service_;
        model_ = harness_.makeModel();
        AppModelAccess::publish(model_->profiles, std::vector<AppProfile>{dev_, other_});
    }

    void setState(const AppProfile& owner, State state) {
        AppModelAccess::publishEntry(model_->profileLifecycleStates, owner.id, std::move(state));
    }
    void setMessage(const AppProfile& owner, std::string message) {
        AppModelAccess::publishEntry(model_->profileLifecycleMessages, owner.id, std::move(message));
    }
    [[nodiscard]] std::optional<State> state(const AppProfile& owner) const {
        return AppModelAccess::entry(model_->profileLifecycleStates, owner.id);
    }
    // Starts the profile's action and runs the main thread up to its background call.
    void perform(const AppProfile& owner) {
        // Only the main queue is drained, so the action stops at its offloaded call and the test
        // can inspect the in-progress state.
        AppModelAccess::startWorkflow(*model_, model_->performLifecycleAction(owner.id));
        harness_.main->drain();
    }
    void finish() {
        // Each pass drains both queues; the loop ends on the first pass that ran nothing, since
        // background completions queue main-thread continuations and the reverse.
        while (harness_.background->drain() + harness_.main->drain() > 0) {
        }
    }
    // Whether the usage monitors were re-synced: `other_` runs without a verified
    // installation, which a sync publishes as an unavailable usage row.
    [[nodiscard]] bool usageResynced() const { return model_->profileUsageStates().contains(other_.id); }
    // The path string the scripted service records for a call, used to check which profile
    // directory the action passed.
    [[nodiscard]] std::string directory(const AppProfile& owner) const {
        return ProfilePaths(owner.id, base_.path()).root.string();
    }

    // Declared before harness_ because members are built in declaration order, and the harness is
    // built from this directory's path.
    testing::TempDirectory base_;
    AppModelHarness harness_{base_.path()};
    std::shared_ptr<ScriptedLifecycleService> service_ = std::make_shared<ScriptedLifecycleService>();
    std::unique_ptr<AppModel> model_;
    const AppProfile dev_ = profile("Dev", 1);
    const AppProfile other_ = profile("Other", 2);
};

TEST_F(AppModelLifecycleActionsTest, AStopWaitsForTheServiceThenAwaitsConfirmation) {
    // other_ is running too, so a later usage sync has a row to publish for it.
    setState(dev_, State::running(run(dev_, 1)));
    setState(other_, State::running(run(other_, 1)));
    // A stale message that starting the stop must clear.
    setMessage(dev_, "An earlier failure.");
    service_->queueStop(snapshot(dev_, 1, ProcessRunState::managedGroupStoppedAwaitingConfirmation));

    perform(dev_);
    EXPECT_EQ(state(dev_), State::stopping(run(dev_, 1)));
    EXPECT_EQ(model_->lifecycleMessage(dev_), std::nullopt);
    // The token is held for the whole offloaded call, which is what makes the repeated request
    // below a no-op.
    EXPECT_TRUE(AppModelAccess::lifecycleTokens(*model_).contains(dev_.id));
    // A second request while the stop runs changes nothing.
    perform(dev_);

    finish();
    ASSERT_EQ(service_->calls().size(), 1U);
    // Stop sends no run ID, the 5-second timeout and the profile's directory.
    EXPECT_EQ(service_->calls()[0],
              (ScriptedLifecycleService::Call{"stop", dev_.id, std::nullopt, 5.0, directory(dev_)}));
    EXPECT_EQ(state(dev_)->kind(), State::Case::awaitingConfirmation);
    EXPECT_EQ(state(dev_)->run()->runID, run(dev_, 1).runID);
    EXPECT_FALSE(AppModelAccess::lifecycleTokens(*model_).contains(dev_.id));
    // One full operation, a begin and its completion, leaves the revision at 2.
    EXPECT_EQ(AppModelAccess::lifecycleRevisions(*model_).at(dev_.id), 2U);
    // The completed run's sidecar health is published, and the monitors re-synced.
    EXPECT_TRUE(model_->profileProxyHealth().contains(dev_.id));
    EXPECT_TRUE(usageResynced());
}

TEST_F(AppModelLifecycleActionsTest, AConfirmationSendsTheRunTakenWhenItStarted) {
    setState(dev_, State::awaitingConfirmation(run(dev_, 1)));
    // The confirm call answers with a confirmed stop of run 1, which the model publishes as
    // stopped.
    service_->queueConfirm(snapshot(dev_, 1, ProcessRunState::stoppedConfirmed));

    perform(dev_);
    EXPECT_EQ(state(dev_), State::confirming(run(dev_, 1)));
    // A later state names another run; the call still names the first.
    setState(dev_, State::awaitingConfirmation(run(dev_, 2)));
    finish();

    ASSERT_EQ(service_->calls().size(), 1U);
    EXPECT_EQ(service_->calls()[0],
              (ScriptedLifecycleService::Call{"confirm", dev_.id, run(dev_, 1).runID, std::nullopt, directory(dev_)}));
    // The confirmation completes against run 1 even though the state changed meanwhile.
    EXPECT_EQ(state(dev_), State::stopped());
}

TEST_F(AppModelLifecycleActionsTest, RequestsWithoutARunOrWhileBusyChangeNothing) {
    // A stop retry that names no run, so there is nothing to stop.
    ProfileLifecycleFailure retryWithoutRun{"Stop failed.", ProfileLifecycleRetry::stop, std::nullopt};
    const struct {
        const char* name;
        std::optional<State> state;
        bool busy;
    } cases[] = {
        {"restored running offers no action", State::restoredRunning(run(dev_, 1), RestoredProxyStatus::notApplicable), false},
        {"a stop retry without a run", State::failed(retryWithoutRun), false},
        {"stopping already", State::stopping(run(dev_, 1)), false},
        {"an operation in flight", State::running(run(dev_, 1)), true},
        {"recovery while busy", State::recoveryRequired("Lease left behind."), true},
        {"no state at all", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh model for each case. The service is shared, so any call made in any case fails
        // the check below.
        model_ = harness_.makeModel();
        AppModelAccess::publish(model_->profiles, std::vector<AppProfile>{dev_, other_});
        if (c.state) {
            setState(dev_, *c.state);
        }
        setMessage(dev_, "Kept.");
        if (c.busy) {
            // A token with no real operation behind it, so the profile looks busy.
            AppModelAccess::lifecycleTokens(*model_).insert_or_assign(dev_.id, SequentialUuidSource::nth(9000));
        }
        // The whole state map is captured, so a change to any profile's entry fails the test.
        const auto states = model_->profileLifecycleStates();
        perform(dev_);
        finish();
        EXPECT_EQ(model_->profileLifecycleStates(), states);
        // The message survives because every case returns before the message is cleared.
        EXPECT_EQ(model_->lifecycleMessage(dev_), "Kept.");
        EXPECT_TRUE(service_->calls().empty());
    }
    // An identifier that is not listed.
    AppModelAccess::startWorkflow(*model_, model_->performLifecycleAction(SequentialUuidSource::nth(7777)));
    finish();
    EXPECT_TRUE(service_->calls().empty());
}

TEST_F(AppModelLifecycleActionsTest, AFailedOperationIsPublishedFromItsReconciliation) {
    const std::string timedOut = MorvantaCoreError::stopTimedOut(dev_.id).what();
    const std::string notReady = MorvantaCoreError::completionNotReady().what();
    const std::string missing = MorvantaCoreError::missingExecutable("Codex").what();
    const MorvantaCoreError statusFailure = MorvantaCoreError::profileConfigurationUnavailable("no journal");
    const std::string statusText = statusFailure.what();
    const std::string lost = MorvantaCoreError::processIdentityLost(dev_.id).what();
    const auto stoppedRun = [&](std::uint64_t n) {
        return std::optional(snapshot(dev_, n, ProcessRunState::managedGroupStoppedAwaitingConfirmation));
    };
    const auto runningRun = [&](std::uint64_t n) {
        return std::optional(snapshot(dev_, n, ProcessRunState::running));
    };
    using Status = ScriptedLifecycleService::StatusOutcome;
    // Each case gives the action, the service's answer (a thrown error or a snapshot), the queued
    // status results, and the expected published state, message, proxy health and installation
    // state.
    const struct {
        const char* name;
        Action action;
        ScriptedLifecycleService::SnapshotOutcome answer;
        std::vector<Status> statuses;
        State expectedState;
        std::string expectedMessage;
        bool healthPublished;
        bool installationUnavailable;
    } cases[] = {
        {"a stop that threw while the run still runs", Action::stop, MorvantaCoreError::stopTimedOut(dev_.id),
         {runningRun(1)},
         State::failed({timedOut, ProfileLifecycleRetry::stop, makeLifecycleState(runningRun(1)).run()[0]}),
         timedOut, true, false},
        {"a stop that threw after the group left", Action::stop, MorvantaCoreError::stopTimedOut(dev_.id),
         {stoppedRun(1)}, makeLifecycleState(stoppedRun(1)), timedOut, true, false},
        {"a confirm that finds another run", Action::confirm, MorvantaCoreError::completionNotReady(),
         {runningRun(2)}, State::recoveryRequired(kMismatch), notReady + " " + kMismatch, false, false},
        {"a confirm that finds the run still stopped", Action::confirm, MorvantaCoreError::completionNotReady(),
         {stoppedRun(1)},
         State::failed({notReady, ProfileLifecycleRetry::confirm, makeLifecycleState(stoppedRun(1)).run()[0]}),
         notReady, true, false},
        {"a failing status query", Action::stop, MorvantaCoreError::stopTimedOut(dev_.id), {statusFailure},
         State::statusUnavailable(timedOut + " Status reconciliation failed: " + statusText),
         timedOut + " Status reconciliation failed: " + statusText, false, false},
        {"a status query that needs recovery", Action::stop, MorvantaCoreError::stopTimedOut(dev_.id),
         {MorvantaCoreError::processIdentityLost(dev_.id)}, State::recoveryRequired(lost), timedOut + " " + lost, false,
         false},
        {"a disconnected proxy, then the run", Action::stop, MorvantaCoreError::stopTimedOut(dev_.id),
         {MorvantaCoreError::proxyDisconnected(), runningRun(1)}, makeLifecycleState(runningRun(1)),
         timedOut + " " + kDisconnected, true, false},
        {"a disconnected proxy, then another failure", Action::stop, MorvantaCoreError::stopTimedOut(dev_.id),
         {MorvantaCoreError::proxyDisconnected(), statusFailure}, State::statusUnavailable(kDisconnected),
         timedOut + " " + kDisconnected, false, false},
        {"a bundle error marks the installation", Action::stop, MorvantaCoreError::missingExecutable("Codex"),
         {std::optional<ProcessSnapshot>()}, State::stopped(), missing, false, true},
        {"a snapshot of another profile", Action::stop,
         snapshot(other_, 1, ProcessRunState::managedGroupStoppedAwaitingConfirmation), {},
         State::recoveryRequired(MorvantaCoreError::profileIdentifierMismatch().what()),
         MorvantaCoreError::profileIdentifierMismatch().what(), false, false},
        {"a confirmed stop of another run", Action::confirm, snapshot(dev_, 2, ProcessRunState::stoppedConfirmed),
         {}, State::recoveryRequired(kMismatch), kMismatch, false, false},
        {"a stop that leaves the group running", Action::stop, snapshot(dev_, 1, ProcessRunState::running), {},
         State::statusUnavailable("Lifecycle service returned an unexpected running state."),
         "Lifecycle service returned an unexpected running state.", false, false},
        {"a stop that leaves descendants", Action::stop,
         snapshot(dev_, 1, ProcessRunState::rootExitedDescendantsRunning), {},
         State::statusUnavailable("Lifecycle service returned an unexpected rootExitedDescendantsRunning state."),
         "Lifecycle service returned an unexpected rootExitedDescendantsRunning state.", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new service for each case, so its queues and call log start empty.
        service_ = std::make_shared<ScriptedLifecycleService>();
        harness_.services.lifecycle = service_;
        model_ = harness_.makeModel();
        AppModelAccess::publish(model_->profiles, std::vector<AppProfile>{dev_, other_});
        // Running offers stop and awaiting confirmation offers confirm, so the case's action is
        // the one dispatched.
        setState(dev_, c.action == Action::stop ? State::running(run(dev_, 1))
                                                : State::awaitingConfirmation(run(dev_, 1)));
        if (c.action == Action::stop) {
            service_->queueStop(c.answer);
        } else {
            service_->queueConfirm(c.answer);
        }
        for (const Status& status : c.statuses) {
            service_->queueStatus(status);
        }

        perform(dev_);
        finish();

        EXPECT_EQ(state(dev_), c.expectedState);
        EXPECT_EQ(model_->lifecycleMessage(dev_), c.expectedMessage);
        EXPECT_EQ(model_->profileProxyHealth().contains(dev_.id), c.healthPublished);
        const auto installation = model_->profileInstallationStates().find(dev_.id);
        if (c.installationUnavailable) {
            ASSERT_NE(installation, model_->profileInstallationStates().end());
            EXPECT_EQ(installation->second, InstallationViewState::unavailable(missing));
        } else {
            EXPECT_EQ(installation, model_->profileInstallationStates().end());
        }
        // One call for the action plus one per queued status, so each queued status answer was
        // consumed. Cases that reject a returned snapshot queue none and make no status query.
        EXPECT_EQ(service_->calls().size(), 1 + c.statuses.size());
        // The token is released whichever way the operation failed.
        EXPECT_FALSE(AppModelAccess::lifecycleTokens(*model_).contains(dev_.id));
    }
}

TEST_F(AppModelLifecycleActionsTest, AStaleCompletionPublishesNothingButResyncsUsage) {
    setState(dev_, State::running(run(dev_, 1)));
    setState(other_, State::running(run(other_, 1)));
    service_->queueStop(snapshot(dev_, 1, ProcessRunState::managedGroupStoppedAwaitingConfirmation));
    // Only the main queue has run, so the stop is still pending when the token is replaced.
    perform(dev_);
    // Another operation takes the profile over while the stop runs.
    AppModelAccess::lifecycleTokens(*model_).insert_or_assign(dev_.id, SequentialUuidSource::nth(9000));
    // The usage row for other_ is absent before the stop finishes.
    ASSERT_FALSE(usageResynced());

    finish();
    // The stale completion leaves the stopping state and the foreign token as they were, and
    // publishes no proxy health, but the usage monitors are still re-synced.
    EXPECT_EQ(state(dev_), State::stopping(run(dev_, 1)));
    EXPECT_EQ(AppModelAccess::lifecycleTokens(*model_).at(dev_.id), SequentialUuidSource::nth(9000));
    EXPECT_FALSE(model_->profileProxyHealth().contains(dev_.id));
    EXPECT_TRUE(usageResynced());
}

// The run is over even when its result no longer applies, so its link relay goes too.
TEST_F(AppModelLifecycleActionsTest, ASuccessfulStopEndsTheBridgeEvenWhenItsResultIsStale) {
    testing::TempDirectory sockets;
    // A real bridge whose socket lives in a temporary directory, so its removal can be observed.
    auto bridge = std::make_shared<ClaudeBrowserBridge>(
        dev_.id, base_.path() / "shim.js", std::nullopt,
        [](const Uuid&, const std::string&) { return ClaudeBrowserBridgeDecision::handled; },
        ClaudeBrowserBridge::Options{.socketDirectory = sockets.path().string()});
    const std::filesystem::path socket = bridge->start().socketPath;
    AppModelAccess::claudeBrowserBridges(*model_).insert_or_assign(dev_.id, bridge);
    setState(dev_, State::running(run(dev_, 1)));
    service_->queueStop(snapshot(dev_, 1, ProcessRunState::managedGroupStoppedAwaitingConfirmation));

    perform(dev_);
    // Replacing the token makes the stop's completion stale.
    AppModelAccess::lifecycleTokens(*model_).insert_or_assign(dev_.id, SequentialUuidSource::nth(9000));
    ASSERT_TRUE(std::filesystem::exists(socket));
    finish();

    EXPECT_EQ(state(dev_), State::stopping(run(dev_, 1)));
    EXPECT_FALSE(AppModelAccess::claudeBrowserBridges(*model_).contains(dev_.id));
    // The socket is gone, which shows that stop() ran on the bridge.
    EXPECT_FALSE(std::filesystem::exists(socket));
}

TEST_F(AppModelLifecycleActionsTest, RecoveryPublishesItsOwnOutcome) {
    const std::string notReady = MorvantaCoreError::profileRecoveryRequired(dev_.id).what();
    const struct {
        const char* name;
        ScriptedLifecycleService::RecoverOutcome outcome;
        bool stale;
        State expectedState;
        std::optional<std::string> expectedMessage;
        std::optional<std::string> expectedAlert;
        bool resynced;
    } cases[] = {
        {"success clears an unrelated alert", std::nullopt, false, State::stopped(), std::nullopt, std::nullopt, true},
        {"failure raises the alert", MorvantaCoreError::profileRecoveryRequired(dev_.id), false,
         State::recoveryRequired(notReady), notReady, notReady, true},
        {"a stale success changes nothing", std::nullopt, true, State::recovering(), "Lease left behind.",
         "Unrelated.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model_ = harness_.makeModel();
        AppModelAccess::publish(model_->profiles, std::vector<AppProfile>{dev_, other_});
        setState(dev_, State::recoveryRequired("Lease left behind."));
        setState(other_, State::running(run(other_, 1)));
        setMessage(dev_, "Lease left behind.");
        AppModelAccess::publish(model_->actionError, std::optional<std::string>("Unrelated."));
        // Outcomes are queued on the shared service, one per case, and each recovery consumes one.
        service_->queueRecover(c.outcome);

        perform(dev_);
        EXPECT_EQ(state(dev_), State::recovering());
        EXPECT_EQ(model_->lifecycleMessage(dev_), std::nullopt);
        // Reset after the begin cleared it, so the outcome's effect on the message can be seen:
        // success clears it, failure replaces it, a stale result leaves it.
        setMessage(dev_, "Lease left behind.");
        if (c.stale) {
            // A begin and end of another operation moved the revision on.
            ++AppModelAccess::lifecycleRevisions(*model_).at(dev_.id);
        }
        finish();

        EXPECT_EQ(state(dev_), c.expectedState);
        EXPECT_EQ(model_->lifecycleMessage(dev_), c.expectedMessage);
        EXPECT_EQ(model_->actionError(), c.expectedAlert);
        EXPECT_EQ(usageResynced(), c.resynced);
        // Only the stale case keeps its token, because recoverProfile returns before erasing it.
        EXPECT_EQ(AppModelAccess::lifecycleTokens(*model_).contains(dev_.id), c.stale);
    }
}

TEST_F(AppModelLifecycleActionsTest, RunsAreFoundOnlyForTheActionTheyAwait) {
    const ProfileRunMetadata first = run(dev_, 1);
    const struct {
        const char* name;
        State state;
        std::optional<ProfileRunMetadata> forStop;
        std::optional<ProfileRunMetadata> forConfirm;
    } cases[] = {
        {"running", State::running(first), first, std::nullopt},
        {"descendants running", State::descendantsRunning(first), first, std::nullopt},
        {"awaiting confirmation", State::awaitingConfirmation(first), std::nullopt, first},
        {"a stop retry", State::failed({"x", ProfileLifecycleRetry::stop, first}), first, std::nullopt},
        {"a confirm retry", State::failed({"x", ProfileLifecycleRetry::confirm, first}), std::nullopt, first},
        {"a launch retry", State::failed({"x", ProfileLifecycleRetry::launch, first}), std::nullopt, std::nullopt},
        {"restored running", State::restoredRunning(first, RestoredProxyStatus::notApplicable), std::nullopt, std::nullopt},
        {"stopping", State::stopping(first), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setState(dev_, c.state);
        // Stop finds the run of running, descendants-running and stop-retry states; confirm finds
        // it only when awaiting confirmation or retrying a confirm.
        EXPECT_EQ(AppModelAccess::runMetadata(*model_, dev_.id, Action::stop), c.forStop);
        EXPECT_EQ(AppModelAccess::runMetadata(*model_, dev_.id, Action::confirm), c.forConfirm);
        // Launch and recover never look up a run.
        EXPECT_EQ(AppModelAccess::runMetadata(*model_, dev_.id, Action::launch), std::nullopt);
        EXPECT_EQ(AppModelAccess::runMetadata(*model_, dev_.id, Action::recover), std::nullopt);
    }
    // other_ has no state in this test, so there is no run for any action.
    EXPECT_EQ(AppModelAccess::runMetadata(*model_, other_.id, Action::stop), std::nullopt);
}

TEST_F(AppModelLifecycleActionsTest, LaunchFailuresDecideRetryAndInstallation) {
    const std::string changed = MorvantaCoreError::installationChanged().what();
    const std::string refused = "The proxy connection could not be verified. Codex was not launched.";
    const auto failedWith = [](std::string message, bool invalidates, Resolution reconciliation) {
        Execution execution;
        execution.kind = Execution::Case::failed;
        // The second field marks a failure that invalidates the installation; such a failure
        // offers no launch retry and publishes the installation as unavailable.
        execution.failure = {std::move(message), invalidates, std::nullopt};
        execution.reconciliation = std::move(reconciliation);
        return execution;
    };
    Execution preflight;
    preflight.kind = Execution::Case::preflightFailed;
    preflight.preflightMessage = changed;
    // Reconciliation results: one finds the profile stopped, the other finds run 1 running.
    const Resolution foundStopped{Resolution::Case::state, State::stopped(), {}};
    const Resolution foundRunning{Resolution::Case::state, State::running(run(dev_, 1)), {}};
    const struct {
        const char* name;
        Execution execution;
        State expectedState;
        bool installationUnavailable;
    } cases[] = {
        {"a preflight failure", preflight, State::failed({changed, std::nullopt, std::nullopt}), true},
        {"a bundle error, found stopped", failedWith(changed, true, foundStopped),
         State::failed({changed, std::nullopt, std::nullopt}), true},
        {"a service error, found stopped", failedWith(refused, false, foundStopped),
         State::failed({refused, ProfileLifecycleRetry::launch, std::nullopt}), false},
        {"a service error, found running", failedWith(refused, false, foundRunning), State::running(run(dev_, 1)),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model_ = harness_.makeModel();
        AppModelAccess::publish(model_->profiles, std::vector<AppProfile>{dev_, other_});
        // Begun before completing, so the completion counts as current and publishes.
        const auto operation = AppModelAccess::beginLifecycleOperation(*model_, dev_.id);
        setState(dev_, State::launching());
        // Called directly with a crafted execution, with no service call and no run metadata.
        AppModelAccess::completeLifecycleOperation(*model_, operation, dev_.id, Action::launch, std::nullopt,
                                                   c.execution);
        EXPECT_EQ(state(dev_), c.expectedState);
        // A preflight failure carries its text in preflightMessage, while other failures carry it
        // in failure.message. In both cases the published message equals that text, even when
        // reconciliation finds the run running.
        const std::string& message = c.execution.kind == Execution::Case::preflightFailed
                                         ? c.execution.preflightMessage
                                         : c.execution.failure.message;
        EXPECT_EQ(model_->lifecycleMessage(dev_), message);
        EXPECT_EQ(model_->profileInstallationStates().contains(dev_.id), c.installationUnavailable);
    }
}

}  // namespace
}  // namespace morvanta
