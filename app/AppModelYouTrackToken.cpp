/*
 * Lets the app model show, save and delete the stored YouTrack token. A save or delete first
 * passes the published-state gate, then publishes saving or deleting. It then asks the lifecycle
 * service for each profile's live status off the main thread, and finally runs the store write
 * inside the coordinator, which decides last. A failed change publishes its error text and
 * re-reads the store, so the shown state follows what is actually stored. A refresh only reads the
 * store, and clears the error only when that read succeeds.
 */
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/AppModel.h"
#include "app/ErrorDescription.h"
#include "core/foundation/ProfilePaths.h"
#include "core/usage/KeychainCredentialStores.h"
#include "core/usage/YouTrackCredentialMutationCoordinator.h"

namespace morvanta {
namespace {

YouTrackIntegrationViewState viewState(YouTrackCredentialStatus status) {
    return status == YouTrackCredentialStatus::configured ? YouTrackIntegrationViewState::configured()
                                                          : YouTrackIntegrationViewState::notConfigured();
}

}  // namespace

bool AppModel::canMutateYouTrackCredential() const {
    assertMainThread();
    // Blocked while the catalog is anything but loaded or any lifecycle operation still holds a
    // token; a loaded catalog with no profiles passes.
    if (catalogState().kind() != CatalogViewState::Case::loaded || !lifecycleTokens_.empty()) {
        return false;
    }
    const Map<ProfileLifecycleViewState>& states = profileLifecycleStates();
    for (const AppProfile& profile : profiles()) {
        // No entry yet reads as checking, which is not stopped.
        const auto state = states.find(profile.id);
        if (state == states.end() || state->second.kind() != ProfileLifecycleViewState::Case::stopped) {
            return false;
        }
    }
    return true;
}

Task<void> AppModel::refreshYouTrackIntegration() {
    assertMainThread();
    auto read = [store = services_.youTrackCredentials] { return store->status(); };
    std::optional<YouTrackCredentialStatus> status;
    std::exception_ptr failure;
    try {
        // The read runs off the main thread; catching everything means a state is always
        // published, even when the store throws.
        status = co_await offload(std::move(read));
    } catch (...) {
        failure = std::current_exception();
    }
    if (status) {
        youTrackIntegrationState.set(viewState(*status));
        youTrackIntegrationError.set(std::nullopt);
    } else {
        // An earlier failed change keeps its text.
        youTrackIntegrationState.set(YouTrackIntegrationViewState::unavailable(errorDescription(failure)));
    }
}

Task<bool> AppModel::saveYouTrackToken(std::string token) {
    // Both entry points share one path; the token is kept exactly as given, with no trimming.
    co_return co_await mutateYouTrackCredential(false, std::move(token));
}

Task<bool> AppModel::deleteYouTrackToken() {
    co_return co_await mutateYouTrackCredential(true, {});
}

Task<bool> AppModel::mutateYouTrackCredential(bool deleting, std::string token) {
    assertMainThread();
    // A refused change publishes only the blocked text, leaves the state as it was and asks for no
    // live status.
    if (!canMutateYouTrackCredential()) {
        youTrackIntegrationError.set(MorvantaCoreError::youTrackCredentialMutationBlocked().what());
        co_return false;
    }
    youTrackIntegrationState.set(deleting ? YouTrackIntegrationViewState::deleting()
                                          : YouTrackIntegrationViewState::saving());
    // The result is not acted on here but handed to the coordinator, so an unsafe status is
    // refused there and still ends in restoreYouTrackState.
    const bool statusIsSafe = co_await freshYouTrackMutationStatusIsSafe();

    // The coordinator decides last: a refused re-check, or another change holding it,
    // throws before the store is touched.
    auto mutate = [coordinator = services_.youTrackCredentialCoordinator, store = services_.youTrackCredentials,
                   statusIsSafe, deleting, token = std::move(token)] {
        // The inner lambda borrows the token held by the outer closure, which outlives the call.
        coordinator->performMutation(statusIsSafe, [&] {
            if (deleting) {
                store->deleteToken();
            } else {
                store->storeToken(token);
            }
        });
    };
    std::exception_ptr failure;
    try {
        co_await offload(std::move(mutate));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await restoreYouTrackState(failure);
        co_return false;
    }
    youTrackIntegrationState.set(deleting ? YouTrackIntegrationViewState::notConfigured()
                                          : YouTrackIntegrationViewState::configured());
    youTrackIntegrationError.set(std::nullopt);
    co_return true;
}

Task<bool> AppModel::freshYouTrackMutationStatusIsSafe() {
    assertMainThread();
    if (catalogState().kind() != CatalogViewState::Case::loaded || !lifecycleTokens_.empty()) {
        co_return false;
    }
    // Paths are built on the main thread from baseDirectory_, so the background job needs nothing
    // from the model.
    std::vector<std::pair<Uuid, ProfilePaths>> targets;
    targets.reserve(profiles().size());
    for (const AppProfile& profile : profiles()) {
        targets.emplace_back(profile.id, ProfilePaths(profile.id, baseDirectory_));
    }
    // The published states may lag the supervisor; only the live status counts here.
    auto check = [lifecycle = services_.lifecycle, targets = std::move(targets)] {
        for (const auto& [profileID, paths] : targets) {
            std::optional<ProcessSnapshot> run;
            try {
                run = lifecycle->status(profileID, paths);
            } catch (...) {
                // A status that cannot be read counts as not stopped, and the walk ends there, so
                // later profiles are never asked.
                return false;
            }
            // No snapshot means no recorded run, which counts as stopped.
            if (run && run->state != ProcessRunState::stoppedConfirmed) {
                return false;
            }
        }
        return true;
    };
    co_return co_await offload(std::move(check));
}

Task<void> AppModel::restoreYouTrackState(std::exception_ptr error) {
    assertMainThread();
    // The error is set before the re-read and kept even when that read succeeds, unlike in a
    // refresh.
    youTrackIntegrationError.set(errorDescription(error));
    auto read = [store = services_.youTrackCredentials] { return store->status(); };
    std::optional<YouTrackCredentialStatus> status;
    std::exception_ptr failure;
    try {
        status = co_await offload(std::move(read));
    } catch (...) {
        failure = std::current_exception();
    }
    // For example, a delete refused because the keychain is unavailable, whose re-read fails the
    // same way, ends as unavailable with that same text.
    youTrackIntegrationState.set(status ? viewState(*status)
                                        : YouTrackIntegrationViewState::unavailable(errorDescription(failure)));
}

}  // namespace morvanta
