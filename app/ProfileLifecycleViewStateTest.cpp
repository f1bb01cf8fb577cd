/*
 * Tests how a lifecycle view state is built from an optional process snapshot, how two view states
 * compare, which errors count as needing recovery, and how retry actions are spelled. fullSnapshot
 * gives every snapshot field a distinct non-default value, so a field dropped or swapped on its
 * way into the run metadata breaks an equality check. Most tests are tables walked in one loop,
 * and each expectation streams the row's run state or index so a failure names the entry that
 * broke.
 */
#include "app/ProfileLifecycleViewState.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

#include "core/foundation/MorvantaCoreError.h"

namespace morvanta {
namespace {

using namespace std::chrono_literals;
using State = ProfileLifecycleViewState;

// Only the pid is set and the other fields keep their defaults, so identity(1) and identity(2)
// differ by pid alone.
LiveProcessIdentity identity(std::int32_t pid) {
    LiveProcessIdentity value;
    value.pid = pid;
    return value;
}

// Each field holds a value unlike its default: exit code 3, signal 15, a log path, a warning,
// health checked five seconds after start, and a root identity whose pid matches rootPID 4242.
// Random UUIDs keep the profile and run IDs apart, so swapping them would show.
ProcessSnapshot fullSnapshot(ProcessRunState state) {
    ProcessSnapshot snapshot;
    snapshot.profileID = Uuid::random();
    snapshot.runID = Uuid::random();
    snapshot.rootPID = 4242;
    snapshot.processGroupID = 4242;
    snapshot.state = state;
    snapshot.startedAt = std::chrono::system_clock::time_point(1'700'000'000s);
    snapshot.exitCode = 3;
    snapshot.terminationSignal = 15;
    snapshot.logURL = "/tmp/base/profile/logs/launch.log";
    snapshot.continuityWarning = "The proxy may stop with Morvanta.";
    snapshot.vlessHealth = VLESSRuntimeHealth::unavailable(snapshot.startedAt + 5s);
    snapshot.rootIdentity = identity(4242);
    return snapshot;
}

// No snapshot and stoppedConfirmed both give stopped; each of the other three run states maps to
// its own case.
TEST(MakeLifecycleState, ChoosesTheCaseFromTheRunState) {
    struct Row {
        std::optional<ProcessRunState> runState;  // none: no snapshot
        State::Case expected;
    };
    const std::vector<Row> rows = {
        {std::nullopt, State::Case::stopped},
        {ProcessRunState::running, State::Case::running},
        {ProcessRunState::rootExitedDescendantsRunning, State::Case::descendantsRunning},
        {ProcessRunState::managedGroupStoppedAwaitingConfirmation,
         State::Case::awaitingConfirmation},
        {ProcessRunState::stoppedConfirmed, State::Case::stopped},
    };
    for (const Row& row : rows) {
        const std::optional<ProcessSnapshot> snapshot =
            row.runState ? std::optional(fullSnapshot(*row.runState)) : std::nullopt;
        const State state = makeLifecycleState(snapshot);
        // Comparing through caseName makes a failure print readable case names, and the streamed
        // text names the row.
        EXPECT_EQ(caseName(state.kind()), caseName(row.expected))
            << (row.runState ? toRaw(*row.runState) : "no snapshot");
        // A stopped state keeps no run, even when the snapshot had one.
        EXPECT_EQ(state.run() != nullptr, row.expected != State::Case::stopped);
    }
}

// Run facts copied from a running snapshot must match field by field. Fields the snapshot does not
// supply stay empty: usage route unavailable, and no legacy proxy or xray identity. processGroupID
// and the run state are not carried into the metadata.
TEST(MakeLifecycleState, CopiesTheRunFactsAndLeavesTheServiceRefinementsEmpty) {
    const ProcessSnapshot snapshot = fullSnapshot(ProcessRunState::running);
    const State state = makeLifecycleState(snapshot);
    ASSERT_NE(state.run(), nullptr);
    const ProfileRunMetadata expected{
        .profileID = snapshot.profileID,
        .runID = snapshot.runID,
        .rootPID = 4242,
        .startedAt = snapshot.startedAt,
        .logURL = snapshot.logURL,
        .exitCode = 3,
        .terminationSignal = 15,
        .continuityWarning = snapshot.continuityWarning,
        .vlessHealth = snapshot.vlessHealth,
        .usageRoute = ProfileUsageRoute::unavailable(),
        .legacyProxyIdentity = std::nullopt,
        .observedRootIdentity = identity(4242),
        .xrayIdentity = std::nullopt,
    };
    EXPECT_EQ(*state.run(), expected);
    // The built state also equals State::running of the same metadata, so both the case and the
    // payload agree.
    EXPECT_EQ(state, State::running(expected));
}

TEST(ProfileLifecycleViewStateEquality, ComparesCasePayloadAndEveryMetadataField) {
    const ProfileRunMetadata base = *makeLifecycleState(fullSnapshot(ProcessRunState::running)).run();
    // Each lambda changes exactly one of the thirteen metadata fields, so an equality operator
    // that ignores any one field fails with that field's index.
    const std::vector<std::function<void(ProfileRunMetadata&)>> changes = {
        [](ProfileRunMetadata& m) { m.profileID = Uuid::random(); },
        [](ProfileRunMetadata& m) { m.runID = Uuid::random(); },
        [](ProfileRunMetadata& m) { m.rootPID += 1; },
        [](ProfileRunMetadata& m) { m.startedAt += 1us; },
        [](ProfileRunMetadata& m) { m.logURL = "/tmp/other.log"; },
        [](ProfileRunMetadata& m) { m.exitCode.reset(); },
        [](ProfileRunMetadata& m) { m.terminationSignal = 9; },
        [](ProfileRunMetadata& m) { m.continuityWarning.reset(); },
        [](ProfileRunMetadata& m) {
            // checkedAt is kept and only the health kind changes, from unavailable to
            // recoveryRequired, so the difference cannot come from the timestamp.
            m.vlessHealth = VLESSRuntimeHealth::recoveryRequired(m.vlessHealth->checkedAt());
        },
        [](ProfileRunMetadata& m) { m.usageRoute = ProfileUsageRoute::system(); },
        [](ProfileRunMetadata& m) {
            m.legacyProxyIdentity = LegacyProxyIdentity{identity(1), identity(2)};
        },
        [](ProfileRunMetadata& m) { m.observedRootIdentity = identity(7); },
        [](ProfileRunMetadata& m) { m.xrayIdentity = identity(8); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        // Each change starts from a fresh copy of base, so only one field ever differs.
        ProfileRunMetadata changed = base;
        changes[i](changed);
        EXPECT_NE(State::running(changed), State::running(base)) << "field " << i;
    }
    // The same run under another case, or another restored proxy status, differs too.
    EXPECT_NE(State::running(base), State::stopping(base));
    EXPECT_NE(State::restoredRunning(base, RestoredProxyStatus::available),
              State::restoredRunning(base, RestoredProxyStatus::unverified));
    // The same message under two different cases must not compare equal: the case is part of
    // equality, not only the payload.
    EXPECT_NE(State::recoveryRequired("a"), State::statusUnavailable("a"));
    // These two failed states differ only in the attached run, base in one and an empty run in the
    // other.
    EXPECT_NE(State::failed({.message = "x", .retry = ProfileLifecycleRetry::stop, .run = base}),
              State::failed({.message = "x", .retry = ProfileLifecycleRetry::stop, .run = {}}));
    EXPECT_EQ(State::running(base), State::running(base));
    // A profile without an entry reads as checking.
    EXPECT_EQ(State(), State::checking());
}

// Only runIdentityMismatch, processIdentityLost and profileRecoveryRequired are recovery errors.
// Other core errors, a runtime_error worded like a recovery message, a thrown int and a null
// pointer all give false, so message text alone never makes an error a recovery error.
TEST(IsLifecycleRecoveryError, HoldsForExactlyTheThreeIdentityCases) {
    const Uuid profile = Uuid::random();
    struct Row {
        std::exception_ptr error;
        bool expected;
    };
    const std::vector<Row> rows = {
        {std::make_exception_ptr(MorvantaCoreError::runIdentityMismatch()), true},
        {std::make_exception_ptr(MorvantaCoreError::processIdentityLost(profile)), true},
        {std::make_exception_ptr(MorvantaCoreError::profileRecoveryRequired(profile)), true},
        {std::make_exception_ptr(MorvantaCoreError::notRunning(profile)), false},
        {std::make_exception_ptr(MorvantaCoreError::stopTimedOut(profile)), false},
        {std::make_exception_ptr(MorvantaCoreError::completionNotReady()), false},
        {std::make_exception_ptr(MorvantaCoreError::alreadyRunning(profile)), false},
        {std::make_exception_ptr(std::runtime_error("Profile requires recovery before launch.")),
         false},
        {std::make_exception_ptr(42), false},
        {nullptr, false},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(isLifecycleRecoveryError(rows[i].error), rows[i].expected) << "row " << i;
    }
    // The overload taking an exception object gives the same answers; a logic_error whose text
    // names a recovery case is still false.
    EXPECT_TRUE(isLifecycleRecoveryError(MorvantaCoreError::runIdentityMismatch()));
    EXPECT_FALSE(isLifecycleRecoveryError(std::logic_error("processIdentityLost")));
}

// The raw values are the lowercase action words, and parsing is case-sensitive: "Confirm" parses
// to nullopt.
TEST(ProfileLifecycleRetry, RawValuesAreTheActionWords) {
    EXPECT_EQ(toRaw(ProfileLifecycleRetry::launch), "launch");
    EXPECT_EQ(toRaw(ProfileLifecycleRetry::stop), "stop");
    EXPECT_EQ(toRaw(ProfileLifecycleRetry::confirm), "confirm");
    EXPECT_EQ(profileLifecycleRetryFromRaw("confirm"), ProfileLifecycleRetry::confirm);
    EXPECT_EQ(profileLifecycleRetryFromRaw("Confirm"), std::nullopt);
}

}  // namespace
}  // namespace morvanta
