/*
 * Implements the view state's accessors, the case names, the conversion from a supervisor snapshot
 * to a view state, and the test that sorts status-query errors into recovery errors. run() finds a
 * run in any alternative that has a member named run, so it stays correct as cases change. The
 * non-const run() reuses the const one, and the exception_ptr form of the error test hands a
 * std::exception to the reference form.
 */
#include "app/ProfileLifecycleViewState.h"

#include <utility>

#include "core/foundation/MorvantaCoreError.h"

namespace morvanta {

std::string_view toRaw(ProfileLifecycleRetry retry) noexcept {
    return kProfileLifecycleRetryTable.toRaw(retry);
}

std::optional<ProfileLifecycleRetry> profileLifecycleRetryFromRaw(std::string_view raw) noexcept {
    return kProfileLifecycleRetryTable.fromRaw(raw);
}

const ProfileRunMetadata* ProfileLifecycleViewState::run() const noexcept {
    const ProfileRunMetadata* found = nullptr;
    std::visit(
        [&found](const auto& state) {
            // Only alternatives with a direct run member match. Failed keeps its run inside
            // failure, so run() returns null for it.
            if constexpr (requires { state.run; }) {
                found = &state.run;
            }
        },
        value_);
    return found;
}

ProfileRunMetadata* ProfileLifecycleViewState::run() noexcept {
    // Casting away const is sound here, because this overload is called only on a non-const
    // object.
    return const_cast<ProfileRunMetadata*>(std::as_const(*this).run());
}

const ProfileLifecycleFailure* ProfileLifecycleViewState::failure() const noexcept {
    const auto* failed = std::get_if<Failed>(&value_);
    // get_if returns null for every other alternative, so there is no need to check kind() first.
    return failed == nullptr ? nullptr : &failed->failure;
}

std::string_view caseName(ProfileLifecycleViewState::Case kind) noexcept {
    using Case = ProfileLifecycleViewState::Case;
    switch (kind) {
        case Case::running: return "running";
        case Case::restoredRunning: return "restoredRunning";
        case Case::descendantsRunning: return "descendantsRunning";
        case Case::stopping: return "stopping";
        case Case::awaitingConfirmation: return "awaitingConfirmation";
        case Case::confirming: return "confirming";
        case Case::recoveryRequired: return "recoveryRequired";
        case Case::statusUnavailable: return "statusUnavailable";
        case Case::failed: return "failed";
        case Case::checking: return "checking";
        case Case::stopped: return "stopped";
        case Case::launching: return "launching";
        case Case::recovering: return "recovering";
    }
    // Reached only for a value outside the enumerators, which gives an empty name.
    return {};
}

// No snapshot, or a confirmed stop, gives stopped. Otherwise the run is copied from the snapshot,
// and fields the snapshot lacks get their empty defaults.
ProfileLifecycleViewState makeLifecycleState(const std::optional<ProcessSnapshot>& snapshot) {
    if (!snapshot) {
        return ProfileLifecycleViewState::stopped();
    }
    ProfileRunMetadata run{
        .profileID = snapshot->profileID,
        .runID = snapshot->runID,
        .rootPID = snapshot->rootPID,
        .startedAt = snapshot->startedAt,
        .logURL = snapshot->logURL,
        .exitCode = snapshot->exitCode,
        .terminationSignal = snapshot->terminationSignal,
        .continuityWarning = snapshot->continuityWarning,
        .vlessHealth = snapshot->vlessHealth,
        .usageRoute = ProfileUsageRoute::unavailable(),
        .legacyProxyIdentity = std::nullopt,
        .observedRootIdentity = snapshot->rootIdentity,
        .xrayIdentity = std::nullopt,
    };
    switch (snapshot->state) {
        case ProcessRunState::running:
            return ProfileLifecycleViewState::running(std::move(run));
        case ProcessRunState::rootExitedDescendantsRunning:
            return ProfileLifecycleViewState::descendantsRunning(std::move(run));
        case ProcessRunState::managedGroupStoppedAwaitingConfirmation:
            return ProfileLifecycleViewState::awaitingConfirmation(std::move(run));
        case ProcessRunState::stoppedConfirmed:
            break;
    }
    return ProfileLifecycleViewState::stopped();
}

bool isLifecycleRecoveryError(const std::exception& error) noexcept {
    // Errors that are not core errors are never recovery errors.
    const auto* core = dynamic_cast<const MorvantaCoreError*>(&error);
    if (core == nullptr) {
        return false;
    }
    using Case = MorvantaCoreError::Case;
    switch (core->kind()) {
        case Case::runIdentityMismatch:
        case Case::processIdentityLost:
        case Case::profileRecoveryRequired:
            return true;
        default:
            return false;
    }
}

// A null pointer, or any thrown value that is not a std::exception, gives false. Every exception
// is caught here, so the function stays noexcept.
bool isLifecycleRecoveryError(const std::exception_ptr& error) noexcept {
    if (!error) {
        return false;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        return isLifecycleRecoveryError(thrown);
    } catch (...) {
        return false;
    }
}

}  // namespace morvanta
