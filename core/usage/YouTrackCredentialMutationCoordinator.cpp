/*
 * Keeps the gate's state under one mutex: launch tickets and active run ids are sets, and a flag
 * marks a mutation in progress. Each operation either updates that state at once or throws the
 * blocked error without waiting.
 */
#include "core/usage/YouTrackCredentialMutationCoordinator.h"

namespace morvanta {

YouTrackCredentialMutationCoordinator& YouTrackCredentialMutationCoordinator::shared() {
    // A function-local static is initialised exactly once, even when first reached from several
    // threads at the same time.
    static YouTrackCredentialMutationCoordinator instance;
    return instance;
}

Uuid YouTrackCredentialMutationCoordinator::beginLaunch() {
    const std::lock_guard lock(mutex_);
    if (mutationInProgress_) {
        throw MorvantaCoreError::youTrackCredentialMutationBlocked();
    }
    Uuid ticket = Uuid::random();
    launchTickets_.insert(ticket);
    return ticket;
}

void YouTrackCredentialMutationCoordinator::finishLaunch(const Uuid& ticket,
                                                         const std::optional<Uuid>& activeProfileID) {
    const std::lock_guard lock(mutex_);
    launchTickets_.erase(ticket);
    if (activeProfileID) {
        // A set, so recording the same profile twice leaves one entry, and one finishRun() clears
        // it.
        activeRuns_.insert(*activeProfileID);
    }
}

void YouTrackCredentialMutationCoordinator::finishRun(const Uuid& profileID) {
    const std::lock_guard lock(mutex_);
    activeRuns_.erase(profileID);
}

void YouTrackCredentialMutationCoordinator::enterMutation(bool statusIsSafe) {
    const std::lock_guard lock(mutex_);
    if (!statusIsSafe || mutationInProgress_ || !launchTickets_.empty() || !activeRuns_.empty()) {
        throw MorvantaCoreError::youTrackCredentialMutationBlocked();
    }
    mutationInProgress_ = true;
}

// noexcept because MutationExit's destructor calls it, possibly while the body's exception is
// unwinding.
void YouTrackCredentialMutationCoordinator::leaveMutation() noexcept {
    const std::lock_guard lock(mutex_);
    mutationInProgress_ = false;
}

}  // namespace morvanta
