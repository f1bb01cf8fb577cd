/*
 * Tests for the periodic status refresh, driven through a harness whose main and background
 * executors only run when drained. The fixture replaces the lifecycle service with one that
 * records each observe and status call and answers from per-profile scripts. It also replaces the
 * incident notifier with one that records what it is told. Tests seed the model's published maps
 * and revision table through AppModelAccess, start a refresh, and can change state between the
 * main-thread half and the background job. Then they check which profiles were queried and which
 * state, message, revision, health, incident and journal entry each one ends with.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/AppModel.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/ProfilePaths.h"
#include "core/foundation/ProfilePreparer.h"
#include "testing/TempDirectory.h"
#include "testing/app/ActivityJournalReading.h"
#include "testing/app/AppModelAccess.h"
#include "testing/app/AppModelHarness.h"
#include "testing/app/CatalogDoubles.h"
#include "testing/app/NotifierDoubles.h"
#include "testing/app/ProfileFixtures.h"

namespace morvanta {
namespace {

using namespace std::chrono_literals;
using State = ProfileLifecycleViewState;
using Resolution = testing::AppModelAccess::LifecycleStatusResolution;
using testing::AppModelAccess;
using testing::AppModelHarness;
using testing::ObservingLifecycleService;
using testing::RecordingIncidentNotifier;
using testing::SequentialUuidSource;

// The text of the disconnect error; a disconnect resolution publishes it both as the profile's
// message and inside the unavailable state or health it sets.
const std::string kDisconnected = MorvantaCoreError::proxyDisconnected().what();
// A message seeded before a refresh, so an expectation can tell whether the refresh cleared it,
// kept it or replaced it.
constexpr char kEarlierMessage[] = "Stop failed: the group did not end in time.";

// The n seeds the profile and spaces creation times one second apart; a connection ID links the
// profile to a saved proxy, which only the incident tests give.
AppProfile profile(const std::string& name, std::uint64_t n, std::optional<Uuid> connection = std::nullopt) {
    AppProfile value = testing::namedProfile(name, n);
    value.proxyConnectionID = connection;
    value.createdAt = testing::FakeClock::defaultStart + std::chrono::seconds(n);
    return value;
}

// Connection IDs start from 2000 + n, apart from the run IDs that runOf and snapshotOf take from
// 3000 + n.
VLESSConnection connection(const std::string& name, std::uint64_t n) {
    return VLESSConnection(SequentialUuidSource::nth(2000 + n), name, testing::FakeClock::defaultStart,
                           testing::FakeClock::defaultStart, VLESSConnectionTransport::realityTCP);
}

// Every field but the pid is fixed and the group equals the pid, so two identities built from the
// same pid compare equal.
LiveProcessIdentity identity(std::int32_t pid) {
    return LiveProcessIdentity{.pid = pid, .group = pid, .uid = 1000, .startSeconds = 7, .startMicroseconds = 0,
                               .executable = "/bin/app", .bootSessionID = "boot"};
}

// Uses the same numbering as snapshotOf: for n = 7, the run ID is the 3007th sequential ID and the
// root pid is 4007, so an expected run lines up with the snapshot of the same n.
ProfileRunMetadata runOf(const AppProfile& owner, std::uint64_t n) {
    ProfileRunMetadata run;
    run.profileID = owner.id;
    run.runID = SequentialUuidSource::nth(3000 + n);
    run.rootPID = static_cast<std::int32_t>(4000 + n);
    run.startedAt = testing::FakeClock::defaultStart;
    return run;
}

// What the supervisor reports for a run of `owner`, its root identity included.
ProcessSnapshot snapshotOf(const AppProfile& owner, std::uint64_t n, ProcessRunState state) {
    // Every optional field is filled, so a state built from this snapshot shows whether the
    // refresh kept or dropped each part.
    ProcessSnapshot snapshot;
    snapshot.profileID = owner.id;
    snapshot.runID = SequentialUuidSource::nth(3000 + n);
    snapshot.rootPID = static_cast<std::int32_t>(4000 + n);
    snapshot.processGroupID = snapshot.rootPID;
    snapshot.state = state;
    snapshot.startedAt = testing::FakeClock::defaultStart;
    snapshot.exitCode = 3;
    snapshot.logURL = "/logs/launch.jsonl";
    snapshot.continuityWarning = "Keep Morvanta open.";
    snapshot.vlessHealth = VLESSRuntimeHealth::unavailable(testing::FakeClock::defaultStart);
    snapshot.rootIdentity = identity(snapshot.rootPID);
    return snapshot;
}

// The state a plain status query of a lost restored route shows: the snapshot's run with
// no route and no identities.
State shownWithoutIdentities(const ProcessSnapshot& snapshot) {
    // Only the observed root identity is cleared here; the expectations compare whole states, so
    // any other field the refresh leaves set must match this one.
    State state = makeLifecycleState(snapshot);
    if (ProfileRunMetadata* run = state.run()) {
        run->observedRootIdentity.reset();
    }
    return state;
}

// Absent keys come back as nullopt, so an expectation can tell an erased entry from a kept one.
template <typename Value>
std::optional<Value> entry(const std::map<Uuid, Value>& map, const Uuid& id) {
    const auto found = map.find(id);
    return found == map.end() ? std::nullopt : std::optional<Value>(found->second);
}

// A loaded model over an observing lifecycle service and a recording incident notifier;
// the profiles' trees exist, so the journal entries the refresh causes are real files.
class AppModelStatusRefreshTest : public ::testing::Test {
protected:
    // Services are swapped before makeModel because the model takes its services at construction.
    // The catalog is published as loaded because the refresh returns at once otherwise, and Berlin
    // is published so an incident can name its proxy.
    void SetUp() override {
        harness_.services.lifecycle = lifecycle_;
        harness_.services.proxyIncidentNotifier = notifier_;
        model_ = harness_.makeModel();
        AppModelAccess::publish(model_->proxyConnections, std::vector<VLESSConnection>{berlin_});
        AppModelAccess::publish(model_->catalogState, CatalogViewState::loaded());
    }
    // Each profile's tree is prepared under the temporary base before publishing, so the journal
    // entries a disconnect writes land in real files.
    void list(const std::vector<AppProfile>& profiles) {
        for (const AppProfile& listed : profiles) {
            ProfilePreparer(base_.path()).prepare(ProfilePaths(listed.id, base_.path()));
        }
        AppModelAccess::publish(model_->profiles, profiles);
    }
    // Copies the field's whole map, edits one key, and publishes the map back, as the model's own
    // modify calls do.
    template <typename T>
    void setEntry(ModelOwnedField<AppModel::Map<T>>& field, const Uuid& id, T value) {
        AppModel::Map<T> map = field();
        map.insert_or_assign(id, std::move(value));
        AppModelAccess::publish(field, std::move(map));
    }
    // Writes the revision table directly, with no publication, standing in for a result that
    // another pass applied or a load recorded.
    void setRevision(const AppProfile& owner, std::uint64_t revision) {
        AppModelAccess::lifecycleRevisions(*model_).insert_or_assign(owner.id, revision);
    }
    std::optional<std::uint64_t> revision(const AppProfile& owner) const {
        return entry(AppModelAccess::lifecycleRevisions(*model_), owner.id);
    }
    std::optional<State> state(const AppProfile& owner) const {
        return entry(model_->profileLifecycleStates(), owner.id);
    }
    std::optional<std::string> message(const AppProfile& owner) const {
        return entry(model_->profileLifecycleMessages(), owner.id);
    }
    // Profile IDs in the order the service was asked to observe them, across every pass since the
    // fixture was built.
    std::vector<Uuid> observed() const {
        std::vector<Uuid> ids;
        for (const ObservingLifecycleService::Observation& observation : lifecycle_->observations()) {
            ids.push_back(observation.profileID);
        }
        return ids;
    }

    // Starts a refresh and runs it up to its background job.
    void beginRefresh() {
        // Draining only the main executor runs the coroutine up to its offload, leaving the status
        // job queued on the background executor.
        AppModelAccess::startStatusRefresh(*model_);
        // A test may change revisions, tokens or the profile list here, and the job's result then
        // meets that state when it applies.
        harness_.main->drain();
    }
    void settle() {
        // Loops until both executors report no work. A finished background job posts back to main,
        // and the main half may queue further jobs, such as the traffic pass.
        while (harness_.background->drain() + harness_.main->drain() > 0) {
        }
    }
    void refresh() {
        beginRefresh();
        settle();
    }

    testing::TempDirectory base_;
    AppModelHarness harness_{base_.path()};
    std::shared_ptr<ObservingLifecycleService> lifecycle_ = std::make_shared<ObservingLifecycleService>();
    std::shared_ptr<RecordingIncidentNotifier> notifier_ = std::make_shared<RecordingIncidentNotifier>();
    std::unique_ptr<AppModel> model_;
    const VLESSConnection berlin_ = connection("Berlin", 1);
};

// Each catalog state other than loaded must make the refresh return before it reads any profile.
TEST_F(AppModelStatusRefreshTest, WithTheCatalogNotLoadedNothingHappensAtAll) {
    const AppProfile dev = profile("Dev", 1, berlin_.id);
    list({dev});
    setEntry(model_->profileLifecycleMessages, dev.id, std::string(kEarlierMessage));
    setEntry(model_->profileUsageStates, dev.id,
             CodexProfileUsageAvailability::unavailable(CodexUsageUnavailableReason::connectionFailed));
    setRevision(dev, 4);
    for (const CatalogViewState& catalog :
         {CatalogViewState::idle(), CatalogViewState::loading(), CatalogViewState::failed("unreadable")}) {
        SCOPED_TRACE(static_cast<int>(catalog.kind()));
        AppModelAccess::publish(model_->catalogState, catalog);
        // The traffic token is captured so the test can prove the traffic pass never ran; the
        // refresh only reaches that pass after applying results.
        const Uuid trafficToken = AppModelAccess::trafficRefreshToken(*model_);
        std::vector<AppModelField> changed;
        const Subscription subscription =
            model_->subscribe([&changed](AppModelField field) { changed.push_back(field); });

        beginRefresh();
        // The early return comes before any offload, so no background job is ever queued.
        EXPECT_EQ(harness_.background->due(), 0U) << "no status job";
        settle();

        // No query, no publication (not even of the usage rows a sync would rewrite), no
        // traffic pass, no revision moved.
        EXPECT_TRUE(lifecycle_->observations().empty());
        // The subscription sees every published field, including the usage rows a usage sync would
        // rewrite, so an empty list means nothing was published.
        EXPECT_TRUE(changed.empty());
        EXPECT_EQ(AppModelAccess::trafficRefreshToken(*model_), trafficToken);
        EXPECT_EQ(revision(dev), 4U);
        EXPECT_EQ(message(dev), kEarlierMessage);
    }
}

// Busy has an operation token, Pinned a review pin, and Broken a failed state. Fresh and Known are
// idle; Known starts at revision 4.
TEST_F(AppModelStatusRefreshTest, ProfilesBusyPinnedOrFailedAreNeverQueried) {
    const AppProfile busy = profile("Busy", 1);
    const AppProfile pinned = profile("Pinned", 2);
    const AppProfile broken = profile("Broken", 3);
    const AppProfile fresh = profile("Fresh", 4);
    const AppProfile known = profile("Known", 5);
    list({busy, pinned, broken, fresh, known});

    // The operation puts a token in lifecycleTokens_, which both the candidate filter and the
    // apply loop check.
    const AppModelAccess::LifecycleOperation operation = AppModelAccess::beginLifecycleOperation(*model_, busy.id);
    setEntry(model_->profileLifecycleStates, busy.id, State::launching());
    // The review hook stores the state in qaLifecycleOverrides_ as well as publishing it, and the
    // override is what keeps the profile out of the refresh.
    model_->configureQALifecycleState(pinned.id, State::running(runOf(pinned, 2)));
    const State failure = State::failed({kEarlierMessage, ProfileLifecycleRetry::launch, std::nullopt});
    setEntry(model_->profileLifecycleStates, broken.id, failure);
    setEntry(model_->profileLifecycleMessages, broken.id, std::string(kEarlierMessage));
    setEntry(model_->profileLifecycleStates, known.id, State::stopped());
    setEntry(model_->profileLifecycleMessages, known.id, std::string(kEarlierMessage));
    // Two passes move Known from 4 to 5 and then 6. Fresh has no entry, so it is read as 0 and
    // goes to 1 and then 2.
    setRevision(known, 4);
    // What the service would say of each, were it asked.
    for (const AppProfile& each : {busy, pinned, broken}) {
        lifecycle_->answer(each.id, State::stopped());
    }
    lifecycle_->answer(known.id, State::running(runOf(known, 5)));
    const Uuid trafficToken = AppModelAccess::trafficRefreshToken(*model_);

    refresh();
    // Broken's failed state is still the one shown after the first pass, so the filter skips it on
    // the second pass too.
    refresh();  // a failure shown stays shown, refresh after refresh

    // Only the idle ones, in display order, under the model's base directory.
    EXPECT_EQ(observed(), (std::vector<Uuid>{fresh.id, known.id, fresh.id, known.id}));
    for (const ObservingLifecycleService::Observation& observation : lifecycle_->observations()) {
        EXPECT_EQ(observation.paths, ProfilePaths(observation.profileID, base_.path()));
    }
    EXPECT_EQ(state(busy), State::launching());
    // The skipped busy profile keeps the revision its operation recorded.
    EXPECT_EQ(revision(busy), operation.revision);
    EXPECT_EQ(state(pinned), State::running(runOf(pinned, 2)));
    EXPECT_EQ(state(broken), failure);
    EXPECT_EQ(message(broken), kEarlierMessage);
    // An applied result raises the revision from the one it was taken at (absent: 0) and
    // clears the message.
    EXPECT_EQ(state(fresh), State::stopped());
    EXPECT_EQ(revision(fresh), 2U);
    EXPECT_EQ(state(known), State::running(runOf(known, 5)));
    EXPECT_EQ(revision(known), 6U);
    EXPECT_EQ(message(known), std::nullopt);
    // Traffic followed the refresh.
    EXPECT_NE(AppModelAccess::trafficRefreshToken(*model_), trafficToken);
}

// All three profiles start stopped at revision 4, with a running answer scripted for each.
TEST_F(AppModelStatusRefreshTest, AResultThatLostTheRaceIsDroppedWhileTheOthersApply) {
    const AppProfile moved = profile("Moved", 1);
    const AppProfile claimed = profile("Claimed", 2);
    const AppProfile steady = profile("Steady", 3);
    list({moved, claimed, steady});
    for (const AppProfile& each : {moved, claimed, steady}) {
        setEntry(model_->profileLifecycleStates, each.id, State::stopped());
        setRevision(each, 4);
        lifecycle_->answer(each.id, State::running(runOf(each, 7)));
    }

    beginRefresh();
    // While the statuses are read: another pass applied a result for one profile, and a
    // launch began on another.
    setRevision(moved, 5);
    // The new token makes the apply loop skip Claimed, whatever its revision.
    const AppModelAccess::LifecycleOperation launch = AppModelAccess::beginLifecycleOperation(*model_, claimed.id);
    setEntry(model_->profileLifecycleStates, claimed.id, State::launching());
    settle();

    // All three were queried, because the changes came after the candidates were chosen.
    EXPECT_EQ(observed(), (std::vector<Uuid>{moved.id, claimed.id, steady.id}));
    EXPECT_EQ(state(moved), State::stopped());
    EXPECT_EQ(revision(moved), 5U);
    EXPECT_EQ(state(claimed), State::launching());
    EXPECT_EQ(revision(claimed), launch.revision);
    EXPECT_EQ(AppModelAccess::lifecycleTokens(*model_).at(claimed.id), launch.token);
    EXPECT_EQ(state(steady), State::running(runOf(steady, 7)));
    // Only Steady applied, and its revision went from 4 to 5.
    EXPECT_EQ(revision(steady), 5U);
}

// Each case scripts either a state or an error for observe, and for disconnects what the plain
// status query answers. Together the cases cover every mapping to a shown state and message.
TEST_F(AppModelStatusRefreshTest, EachObservationBecomesTheStateAndMessageShown) {
    const std::string recovery = MorvantaCoreError::profileRecoveryRequired(SequentialUuidSource::nth(1003)).what();
    const std::string lost = MorvantaCoreError::processIdentityLost(SequentialUuidSource::nth(1004)).what();
    const std::string mismatch = MorvantaCoreError::runIdentityMismatch().what();
    const std::string xray = MorvantaCoreError::xrayUnavailable().what();
    struct Case {
        std::string name;
        std::variant<State, MorvantaCoreError> observation;
        // What a plain status query answers after a disconnect; unset: not asked.
        std::optional<std::variant<std::optional<ProcessSnapshot>, MorvantaCoreError>> status;
        State expectedState;
        std::optional<std::string> expectedMessage;
    };
    std::vector<AppProfile> listed;
    // Profile n sits at index n - 1, and the snapshots below use the same n, so each snapshot's
    // run belongs to the profile at that index.
    for (std::uint64_t n = 1; n <= 11; ++n) {
        listed.push_back(profile("Case " + std::to_string(n), n));
    }
    const ProcessSnapshot running = snapshotOf(listed[6], 7, ProcessRunState::running);
    const ProcessSnapshot descendants = snapshotOf(listed[7], 8, ProcessRunState::rootExitedDescendantsRunning);
    const ProcessSnapshot confirmed = snapshotOf(listed[8], 9, ProcessRunState::stoppedConfirmed);
    // Recovery-required, identity-lost and run-mismatch errors all become recoveryRequired with
    // the error's text, while other errors become statusUnavailable. A disconnect whose status
    // query finds no run, or fails, also becomes statusUnavailable with the disconnect text.
    const std::vector<Case> cases = {
        {"running", State::running(runOf(listed[0], 1)), std::nullopt, State::running(runOf(listed[0], 1)),
         std::nullopt},
        {"restored", State::restoredRunning(runOf(listed[1], 2), RestoredProxyStatus::available), std::nullopt,
         State::restoredRunning(runOf(listed[1], 2), RestoredProxyStatus::available), std::nullopt},
        {"recovery required", MorvantaCoreError::profileRecoveryRequired(listed[2].id), std::nullopt,
         State::recoveryRequired(recovery), std::nullopt},
        {"identity lost", MorvantaCoreError::processIdentityLost(listed[3].id), std::nullopt,
         State::recoveryRequired(lost), std::nullopt},
        {"run mismatch", MorvantaCoreError::runIdentityMismatch(), std::nullopt, State::recoveryRequired(mismatch),
         std::nullopt},
        {"another failure", MorvantaCoreError::xrayUnavailable(), std::nullopt, State::statusUnavailable(xray),
         std::nullopt},
        {"disconnected, still running", MorvantaCoreError::proxyDisconnected(), running,
         shownWithoutIdentities(running), kDisconnected},
        {"disconnected, descendants left", MorvantaCoreError::proxyDisconnected(), descendants,
         shownWithoutIdentities(descendants), kDisconnected},
        {"disconnected, run confirmed stopped", MorvantaCoreError::proxyDisconnected(), confirmed, State::stopped(),
         kDisconnected},
        {"disconnected, no run known", MorvantaCoreError::proxyDisconnected(), std::optional<ProcessSnapshot>(),
         State::statusUnavailable(kDisconnected), kDisconnected},
        {"disconnected, status failed", MorvantaCoreError::proxyDisconnected(), MorvantaCoreError::xrayUnavailable(),
         State::statusUnavailable(kDisconnected), kDisconnected},
    };
    // The cases and profiles are matched by index, so their counts must agree.
    ASSERT_EQ(cases.size(), listed.size());
    list(listed);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Uuid& id = listed[i].id;
        setEntry(model_->profileLifecycleMessages, id, std::string(kEarlierMessage));
        if (const auto* answer = std::get_if<State>(&cases[i].observation)) {
            lifecycle_->answer(id, *answer);
        } else {
            lifecycle_->fail(id, std::get<MorvantaCoreError>(cases[i].observation));
        }
        // An unset status means no answer is scripted; only the disconnect cases set one, and only
        // they should be asked.
        if (cases[i].status) {
            if (const auto* run = std::get_if<std::optional<ProcessSnapshot>>(&*cases[i].status)) {
                lifecycle_->answerStatus(id, *run);
            } else {
                lifecycle_->failStatus(id, std::get<MorvantaCoreError>(*cases[i].status));
            }
        }
    }

    refresh();

    std::vector<Uuid> queried;
    for (const ObservingLifecycleService::Observation& request : lifecycle_->statusRequests()) {
        queried.push_back(request.profileID);
    }
    // The plain query runs only in the fallback after a disconnect, in list order.
    EXPECT_EQ(queried, (std::vector<Uuid>{listed[6].id, listed[7].id, listed[8].id, listed[9].id, listed[10].id}))
        << "a plain status query only after a disconnect";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(state(listed[i]), cases[i].expectedState);
        // Every non-disconnect case clears the seeded message; each disconnect case replaces it
        // with the disconnect text.
        EXPECT_EQ(message(listed[i]), cases[i].expectedMessage);
    }
    // None of these profiles has a saved connection: no incident.
    EXPECT_TRUE(notifier_->notified.empty());
}

// A restored running profile with a saved connection reports a disconnect twice, two seconds
// apart.
TEST_F(AppModelStatusRefreshTest, ADisconnectedRouteRaisesItsIncidentOnceAndStopsNothing) {
    const AppProfile dev = profile("Dev", 1, berlin_.id);
    list({dev});
    setEntry(model_->profileLifecycleStates, dev.id,
             State::restoredRunning(runOf(dev, 1), RestoredProxyStatus::available));
    lifecycle_->fail(dev.id, MorvantaCoreError::proxyDisconnected());
    ProcessSnapshot run = snapshotOf(dev, 1, ProcessRunState::running);
    run.vlessHealth.reset();
    lifecycle_->answerStatus(dev.id, run);

    refresh();
    // Advancing the clock lets the health check show it carries the second pass's time rather than
    // the first.
    harness_.clock->advance(2s);
    refresh();

    EXPECT_EQ(state(dev), shownWithoutIdentities(run));
    EXPECT_EQ(message(dev), kDisconnected);
    // The service was only asked to look: one observation and one status query a pass.
    EXPECT_EQ(lifecycle_->observations().size(), 2U);
    EXPECT_EQ(lifecycle_->statusRequests().size(), 2U);
    // Health carries the latest check; the incident was raised and journalled once.
    EXPECT_EQ(entry(model_->profileProxyHealth(), dev.id),
              ProfileProxyHealth::unavailable(kDisconnected, harness_.clock->now()));
    // Both passes saw the disconnect, but the notifier and the journal each record it once.
    ASSERT_EQ(notifier_->notified.size(), 1U);
    const ProxyIncident& incident = notifier_->notified.front();
    // The expectation is the stopped context, although the shown state still holds the running
    // snapshot.
    EXPECT_EQ(incident.context, ProxyIncident::Context::stopped);
    EXPECT_EQ(incident.profileID, dev.id);
    EXPECT_EQ(incident.proxyName, "Berlin");
    EXPECT_EQ(model_->proxyIncident(), incident);
    const std::vector<ProfileActivityEvent> journal = testing::activityJournalEvents(base_.path(), dev.id);
    ASSERT_EQ(journal.size(), 1U);
    EXPECT_EQ(journal.front().kind, ProfileActivityKind::proxyDisconnected);
    EXPECT_EQ(journal.front().proxyName, "Berlin");
    EXPECT_EQ(journal.front().detail, incident.message());
}

// Dev reports a disconnect with no known run; Ops is listed but scripts nothing.
TEST_F(AppModelStatusRefreshTest, ADisconnectForAProfileNoLongerListedRaisesNoIncident) {
    const AppProfile dev = profile("Dev", 1, berlin_.id);
    const AppProfile ops = profile("Ops", 2, berlin_.id);
    list({dev, ops});
    lifecycle_->fail(dev.id, MorvantaCoreError::proxyDisconnected());
    lifecycle_->answerStatus(dev.id, std::nullopt);

    beginRefresh();
    // A catalog publication drops the profile while its status is read.
    AppModelAccess::publish(model_->profiles, std::vector<AppProfile>{ops});
    settle();

    // The state and message are still published for the unlisted profile; only the incident side
    // is skipped.
    EXPECT_EQ(state(dev), State::statusUnavailable(kDisconnected));
    EXPECT_EQ(message(dev), kDisconnected);
    EXPECT_EQ(model_->proxyIncident(), std::nullopt);
    EXPECT_TRUE(notifier_->notified.empty());
    EXPECT_TRUE(AppModelAccess::notifiedProxyFailures(*model_).empty());
    EXPECT_EQ(entry(model_->profileProxyHealth(), dev.id), std::nullopt);
    EXPECT_TRUE(testing::activityJournalEvents(base_.path(), dev.id).empty());
}

// Calls applyStatusResolution directly, so the clearMessage flag can be set either way.
TEST_F(AppModelStatusRefreshTest, OnlyADisconnectOverridesAMessageTheCallerKeeps) {
    const AppProfile dev = profile("Dev", 1);
    list({dev});
    struct Case {
        std::string name;
        Resolution resolution;
        bool clearMessage;
        State expectedState;
        std::optional<std::string> expectedMessage;
    };
    const State running = State::running(runOf(dev, 1));
    // Recovery and unavailable resolutions ignore the state they carry and build their own from
    // the message. Only a disconnect writes its message whatever the flag says.
    const std::vector<Case> cases = {
        {"state, cleared", {Resolution::Case::state, running, {}}, true, running, std::nullopt},
        {"state, kept", {Resolution::Case::state, running, {}}, false, running, kEarlierMessage},
        {"recovery, kept", {Resolution::Case::recovery, State::stopped(), "needs recovery"}, false,
         State::recoveryRequired("needs recovery"), kEarlierMessage},
        {"unavailable, cleared", {Resolution::Case::unavailable, State::stopped(), "no answer"}, true,
         State::statusUnavailable("no answer"), std::nullopt},
        {"disconnect, kept", {Resolution::Case::proxyDisconnected, running, kDisconnected}, false, running,
         kDisconnected},
        {"disconnect, cleared", {Resolution::Case::proxyDisconnected, running, kDisconnected}, true, running,
         kDisconnected},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // The message is reseeded for each case, since an earlier case may have cleared it.
        setEntry(model_->profileLifecycleMessages, dev.id, std::string(kEarlierMessage));
        AppModelAccess::applyStatusResolution(*model_, each.resolution, dev.id, each.clearMessage);
        EXPECT_EQ(state(dev), each.expectedState);
        EXPECT_EQ(message(dev), each.expectedMessage);
    }
}

}  // namespace
}  // namespace morvanta
