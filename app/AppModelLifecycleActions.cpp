/*
 * Runs a profile's stop, confirmation or stale-lease recovery from the main thread, with the
 * blocking lifecycle-service call moved to a background task through offload.
 * performLifecycleAction finds the profile, works out the action its current state offers, and
 * dispatches; stop and confirm both go through endRun, while recovery has its own path. Each path
 * does nothing if the profile already holds a lifecycle token. Otherwise it begins an operation,
 * publishes an in-progress view state, clears the profile's message, and offloads the work. endRun
 * passes the result to completeLifecycleOperation, while recoverProfile checks the token and
 * revision itself before it publishes anything.
 */
#include <exception>
#include <memory>
#include <utility>

#include "app/AppModel.h"
#include "app/ErrorDescription.h"
#include "core/foundation/ProfilePaths.h"

namespace morvanta {
namespace {

// Long enough for a well-behaved group to leave after its signal; the supervisor keeps
// polling the group for this long.
constexpr double kStopTimeoutSeconds = 5;

}  // namespace

Task<> AppModel::performLifecycleAction(Uuid profileID) {
    assertMainThread();
    std::optional<AppProfile> profile;
    // A linear scan that copies the matching entry, so moving it into a handler later leaves the
    // published list untouched.
    for (const AppProfile& listed : profiles()) {
        if (listed.id == profileID) {
            profile = listed;
            break;
        }
    }
    // An identifier that is not listed ends the request silently, with no state change and no
    // service call.
    if (!profile) {
        co_return;
    }
    // The action that applies now, not the one the view showed.
    const std::optional<ProfileLifecycleAction> action = lifecycleAction(*profile);
    if (!action) {
        co_return;
    }
    switch (*action) {
        case ProfileLifecycleAction::stop:
            co_await stopProfile(std::move(*profile));
            break;
        case ProfileLifecycleAction::confirm:
            co_await confirmProfile(std::move(*profile));
            break;
        case ProfileLifecycleAction::recover:
            co_await recoverProfile(std::move(*profile));
            break;
        case ProfileLifecycleAction::launch:
            co_await launchProfile(std::move(*profile), false);
            break;
    }
}

// Stop and confirm share endRun; the action argument picks the view state, the run lookup and the
// service call.
Task<> AppModel::stopProfile(AppProfile profile) { return endRun(std::move(profile), ProfileLifecycleAction::stop); }

Task<> AppModel::confirmProfile(AppProfile profile) {
    return endRun(std::move(profile), ProfileLifecycleAction::confirm);
}

Task<> AppModel::endRun(AppProfile profile, ProfileLifecycleAction action) {
    assertMainThread();
    // Rejects a second request while an operation holds the profile's token, and rejects a state
    // that no longer offers this action. For example, a repeated stop tap during stopping is a
    // no-op.
    if (lifecycleTokens_.contains(profile.id) || lifecycleAction(profile) != action) {
        co_return;
    }
    // Taken now: a later state must not redirect the confirmation to another run.
    const std::optional<ProfileRunMetadata> run = runMetadata(profile.id, action);
    if (!run) {
        co_return;
    }
    // The token and revision returned here are what the completion compares against to tell
    // whether another operation has since taken the profile over.
    const LifecycleOperation operation = beginLifecycleOperation(profile.id);
    profileLifecycleStates.modify([&](Map<ProfileLifecycleViewState>& states) {
        states.insert_or_assign(profile.id, action == ProfileLifecycleAction::stop
                                                ? ProfileLifecycleViewState::stopping(*run)
                                                : ProfileLifecycleViewState::confirming(*run));
    });
    profileLifecycleMessages.modify([&](Map<std::string>& messages) { messages.erase(profile.id); });

    // Captures only copies of the service handle, the identifiers, the paths and the run ID, so
    // the background task never reads AppModel state.
    auto work = [lifecycle = services_.lifecycle, profileID = profile.id,
                 paths = ProfilePaths(profile.id, baseDirectory_), action, runID = run->runID] {
        try {
            LifecycleActionExecution execution;
            execution.snapshot = action == ProfileLifecycleAction::stop
                                     ? lifecycle->stop(profileID, paths, kStopTimeoutSeconds)
                                     : lifecycle->confirmCompletion(profileID, runID, paths);
            return execution;
        } catch (...) {
            // A thrown error becomes a failed execution built on the background thread, with the
            // service and paths at hand so the failure can be checked against the service's status
            // there.
            return failedExecution(*lifecycle, profileID, paths, std::current_exception());
        }
    };
    const LifecycleActionExecution execution = co_await offload(std::move(work));

    // The run ended whether or not this result is still current, so its bridge goes too.
    if (execution.kind == LifecycleActionExecution::Case::success) {
        // Checked before completeLifecycleOperation, so the bridge stops even when that completion
        // turns out to be stale.
        stopClaudeBrowserBridge(profile.id);
    }
    completeLifecycleOperation(operation, profile.id, action, run, execution);
}

Task<> AppModel::recoverProfile(AppProfile profile) {
    assertMainThread();
    // Same guard as endRun. Recovery needs no run metadata, so none is looked up.
    if (lifecycleTokens_.contains(profile.id) || lifecycleAction(profile) != ProfileLifecycleAction::recover) {
        co_return;
    }
    const LifecycleOperation operation = beginLifecycleOperation(profile.id);
    profileLifecycleStates.modify([&](Map<ProfileLifecycleViewState>& states) {
        states.insert_or_assign(profile.id, ProfileLifecycleViewState::recovering());
    });
    profileLifecycleMessages.modify([&](Map<std::string>& messages) { messages.erase(profile.id); });

    auto work = [lifecycle = services_.lifecycle, profileID = profile.id,
                 paths = ProfilePaths(profile.id, baseDirectory_)]() -> std::exception_ptr {
        try {
            lifecycle->recoverStaleLease(profileID, paths);
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    };
    const std::exception_ptr error = co_await offload(std::move(work));

    const auto token = lifecycleTokens_.find(profile.id);
    const auto revision = lifecycleRevisions_.find(profile.id);
    // If another operation replaced the token or moved the revision, nothing is published, the
    // token is left in place and usage monitors are not re-synced.
    if (token == lifecycleTokens_.end() || token->second != operation.token || revision == lifecycleRevisions_.end() ||
        revision->second != operation.revision) {
        co_return;
    }
    lifecycleTokens_.erase(token);
    // Bumping past the operation's revision makes any completion still holding this operation
    // count as stale.
    revision->second = operation.revision + 1;

    if (!error) {
        stopClaudeBrowserBridge(profile.id);
        profileLifecycleStates.modify([&](Map<ProfileLifecycleViewState>& states) {
            states.insert_or_assign(profile.id, ProfileLifecycleViewState::stopped());
        });
        profileLifecycleMessages.modify([&](Map<std::string>& messages) { messages.erase(profile.id); });
        // Success also clears the app-wide alert, even one that another action raised.
        actionError.set(std::nullopt);
    } else {
        // The same text goes to the view state, the profile's message and the app-wide alert.
        const std::string message = errorDescription(error);
        profileLifecycleStates.modify([&](Map<ProfileLifecycleViewState>& states) {
            states.insert_or_assign(profile.id, ProfileLifecycleViewState::recoveryRequired(message));
        });
        profileLifecycleMessages.modify(
            [&](Map<std::string>& messages) { messages.insert_or_assign(profile.id, message); });
        actionError.set(message);
    }
    // Runs after either outcome, but only for a current result.
    syncUsageMonitors();
}

// A profile with no bridge is a no-op.
void AppModel::stopClaudeBrowserBridge(const Uuid& profileID) {
    assertMainThread();
    const auto found = claudeBrowserBridges_.find(profileID);
    if (found == claudeBrowserBridges_.end()) {
        return;
    }
    // The bridge is taken out of the map before stop() runs, and the local pointer keeps it alive
    // through the call.
    const std::shared_ptr<ClaudeBrowserBridge> bridge = std::move(found->second);
    claudeBrowserBridges_.erase(found);
    bridge->stop();
}

}  // namespace morvanta
