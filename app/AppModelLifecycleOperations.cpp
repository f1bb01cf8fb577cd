/*
 * Carries a profile lifecycle action from its start to a published result on the main thread.
 * beginLifecycleOperation stamps the profile with a fresh token and a higher revision. The
 * action's outcome, built elsewhere or by failedExecution, comes back to
 * completeLifecycleOperation, which publishes it only while both still match, so a later begin
 * makes any earlier operation stale. A success is checked against the profile, the expected run
 * and the state expectedSnapshotState names, and a failure goes through applyActionFailure, which
 * merges it with a status re-query classified by resolveStatusQuery. runMetadata reads back the
 * run that a stop or confirm should target, including a run kept in a failed state for a retry.
 */
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "app/AppModel.h"
#include "app/ErrorDescription.h"
#include "core/foundation/MorvantaCoreError.h"

namespace morvanta {
namespace {

using Case = ProfileLifecycleViewState::Case;

// The snapshot state a successful operation of each kind must report.
ProcessRunState expectedSnapshotState(ProfileLifecycleAction kind) {
    // A launch or a recover counts as successful only when the service reports the run as running,
    // so both fall through to that return.
    switch (kind) {
        case ProfileLifecycleAction::stop:
            return ProcessRunState::managedGroupStoppedAwaitingConfirmation;
        case ProfileLifecycleAction::confirm:
            return ProcessRunState::stoppedConfirmed;
        case ProfileLifecycleAction::launch:
        case ProfileLifecycleAction::recover:
            break;
    }
    return ProcessRunState::running;
}

// Errors that say the application bundle can no longer be trusted: the installation is
// marked unavailable and a launch is not offered again.
bool invalidatesInstallation(const std::exception_ptr& error) {
    // The error is rethrown only to learn its type. Any exception that is not a MorvantaCoreError,
    // and any core error kind outside this list, leaves the installation as it is.
    try {
        std::rethrow_exception(error);
    } catch (const MorvantaCoreError& coreError) {
        using Error = MorvantaCoreError::Case;
        switch (coreError.kind()) {
            case Error::bundleNotFound:
            case Error::invalidInfoPlist:
            case Error::missingBundleVersion:
            case Error::unsupportedBundleIdentifier:
            case Error::untrustedCodeSignature:
            case Error::missingExecutable:
            case Error::missingBackend:
            case Error::unsafeBundleMember:
            case Error::bundleMemberNotExecutable:
            case Error::architectureInspectionFailed:
            case Error::unverifiedVersion:
            case Error::installationChanged:
                return true;
            default:
                return false;
        }
    } catch (...) {
        return false;
    }
}

}  // namespace

// Builds the failed outcome and re-queries the service for the profile's status straight away, so
// applyActionFailure has the real state to merge the failure into. A status query that throws is
// folded into the reconciliation and does not escape from here.
AppModel::LifecycleActionExecution AppModel::failedExecution(ProfileLifecycleServicing& lifecycle,
                                                             const Uuid& profileID, const ProfilePaths& paths,
                                                             const std::exception_ptr& error) {
    LifecycleActionExecution execution;
    execution.kind = LifecycleActionExecution::Case::failed;
    execution.failure = {errorDescription(error), invalidatesInstallation(error), sealFinding(error)};
    execution.reconciliation = resolveLifecycleStatus(lifecycle, profileID, paths);
    return execution;
}

// Reads the published message map. A profile with no entry has no message.
std::optional<std::string> AppModel::lifecycleMessage(const AppProfile& profile) const {
    assertMainThread();
    const auto found = profileLifecycleMessages().find(profile.id);
    return found == profileLifecycleMessages().end() ? std::nullopt : std::optional(found->second);
}

// A seal finding is shown only while the message it was stored with is still the published one.
// Once another message replaces it, or the message is cleared, this returns nothing, even though
// the finding may still be stored.
std::optional<SealFinding> AppModel::lifecycleSealFinding(const AppProfile& profile) const {
    assertMainThread();
    const auto message = profileLifecycleMessages().find(profile.id);
    const auto seal = lifecycleSealFindings_.find(profile.id);
    if (message == profileLifecycleMessages().end() || seal == lifecycleSealFindings_.end() ||
        message->second != seal->second.message) {
        return std::nullopt;
    }
    return seal->second.finding;
}

AppModel::LifecycleOperation AppModel::beginLifecycleOperation(const Uuid& profileID) {
    assertMainThread();
    invalidateTrafficObservation(profileID);
    const Uuid token = freshIdentifier();
    // Unsigned arithmetic wraps at the top of the range, as the revision must.
    const auto stored = lifecycleRevisions_.find(profileID);
    // The first operation on a profile gets revision 1, and a stored 4 gives 5. The token and the
    // revision both replace whatever an earlier, unfinished operation left.
    const std::uint64_t revision = (stored == lifecycleRevisions_.end() ? 0 : stored->second) + 1;
    lifecycleRevisions_.insert_or_assign(profileID, revision);
    lifecycleTokens_.insert_or_assign(profileID, token);
    return {token, revision};
}

// Publishes an operation's result only if it is still the profile's latest operation: its token is
// still stored and its revision matches.
void AppModel::completeLifecycleOperation(const LifecycleOperation& operation, const Uuid& profileID,
                                          ProfileLifecycleAction kind,
                                          const std::optional<ProfileRunMetadata>& expectedRun,
                                          const LifecycleActionExecution& execution) {
    assertMainThread();
    const auto token = lifecycleTokens_.find(profileID);
    const auto revision = lifecycleRevisions_.find(profileID);
    const bool current = token != lifecycleTokens_.end() && token->second == operation.token &&
                         revision != lifecycleRevisions_.end() && revision->second == operation.revision;
    if (current) {
        // Erasing the token and moving the revision one past the operation's makes this operation,
        // and any copy of it, stale at once. For example, an operation with revision 5 leaves 6
        // behind, so a second completion carrying 5 publishes nothing, and the next begin hands
        // out 7.
        lifecycleTokens_.erase(token);
        revision->second = operation.revision + 1;

        const auto publish = [this, &profileID](const ProfileLifecycleViewState& state,
                                                const std::optional<std::string>& message) {
            // When the message is missing, the profile's entry is erased, which also hides any
            // kept seal finding from lifecycleSealFinding.
            profileLifecycleStates.modify([&](Map<ProfileLifecycleViewState>& states) {
                states.insert_or_assign(profileID, state);
            });
            profileLifecycleMessages.modify([&](Map<std::string>& messages) {
                if (message) {
                    messages.insert_or_assign(profileID, *message);
                } else {
                    messages.erase(profileID);
                }
            });
        };
        const auto markInstallationUnavailable = [this, &profileID](const std::string& message,
                                                                    const std::optional<SealFinding>& seal) {
            profileInstallationStates.modify([&](Map<InstallationViewState>& states) {
                states.insert_or_assign(profileID, InstallationViewState::unavailable(message, seal));
            });
        };
        // Kept with the failure's own text: a message published in its place drops it.
        const auto keepSealFinding = [this, &profileID](const std::string& message,
                                                        const std::optional<SealFinding>& seal) {
            if (seal) {
                lifecycleSealFindings_.insert_or_assign(profileID, LifecycleSealFinding{message, *seal});
            } else {
                lifecycleSealFindings_.erase(profileID);
            }
        };

        switch (execution.kind) {
            case LifecycleActionExecution::Case::success: {
                // A success is expected to carry a snapshot. It is dereferenced here without a
                // check.
                const ProcessSnapshot& snapshot = *execution.snapshot;
                // The checks run from the most serious down. A snapshot of another profile, or of
                // a run other than the one acted on, needs recovery before the state itself is
                // compared.
                if (snapshot.profileID != profileID) {
                    const std::string message = MorvantaCoreError::profileIdentifierMismatch().what();
                    publish(ProfileLifecycleViewState::recoveryRequired(message), message);
                } else if (expectedRun && snapshot.runID != expectedRun->runID) {
                    const std::string message = MorvantaCoreError::runIdentityMismatch().what();
                    publish(ProfileLifecycleViewState::recoveryRequired(message), message);
                } else if (snapshot.state == expectedSnapshotState(kind)) {
                    // A success clears the message. Runtime proxy health is refreshed here only
                    // for the state just published.
                    publish(makeLifecycleState(snapshot), std::nullopt);
                    applyRuntimeProxyHealth(profileID);
                } else {
                    const std::string message = "Lifecycle service returned an unexpected " +
                                                std::string(toRaw(snapshot.state)) + " state.";
                    publish(ProfileLifecycleViewState::statusUnavailable(message), message);
                }
                break;
            }
            case LifecycleActionExecution::Case::preflightFailed:
                // A preflight failure marks the installation unavailable and publishes a failed
                // state with no retry and no run.
                markInstallationUnavailable(execution.preflightMessage, execution.preflightSeal);
                keepSealFinding(execution.preflightMessage, execution.preflightSeal);
                publish(ProfileLifecycleViewState::failed({execution.preflightMessage, std::nullopt, std::nullopt}),
                        execution.preflightMessage);
                break;
            case LifecycleActionExecution::Case::failed:
                // Only an error that invalidates the installation marks it unavailable. The same
                // flag withholds the launch retry that applyActionFailure would otherwise offer.
                if (execution.failure.invalidatesInstallation) {
                    markInstallationUnavailable(execution.failure.message, execution.failure.seal);
                }
                keepSealFinding(execution.failure.message, execution.failure.seal);
                applyActionFailure(execution.failure.message, execution.reconciliation, profileID, kind, expectedRun,
                                   !execution.failure.invalidatesInstallation);
                break;
        }
    }
    // A stale result still re-syncs: the operation that took over may have left the
    // monitors behind the published states.
    syncUsageMonitors();
}

// Merges a failed action with the status found afterwards. The reconciled state is published, and
// it becomes a retryable failed state where the action can be tried again on the same run. The
// message always starts with the action's failure, and any reconciliation text follows after a
// space.
void AppModel::applyActionFailure(const std::string& actionMessage, const LifecycleStatusResolution& reconciliation,
                                  const Uuid& profileID, ProfileLifecycleAction kind,
                                  const std::optional<ProfileRunMetadata>& expectedRun, bool allowLaunchRetry) {
    assertMainThread();
    const auto publish = [this, &profileID](ProfileLifecycleViewState state, std::string message) {
        profileLifecycleStates.modify([&](Map<ProfileLifecycleViewState>& states) {
            states.insert_or_assign(profileID, std::move(state));
        });
        profileLifecycleMessages.modify([&](Map<std::string>& messages) {
            messages.insert_or_assign(profileID, std::move(message));
        });
    };

    using Resolution = LifecycleStatusResolution::Case;
    switch (reconciliation.kind) {
        case Resolution::state: {
            const ProfileLifecycleViewState& found = reconciliation.state;
            const std::optional<ProfileRunMetadata> run = runMetadata(found);
            // This check applies only when both the expected run and the found run are known. A
            // found state without a run, or an action without an expected run, goes on to the
            // per-action handling below.
            if (expectedRun && run && run->runID != expectedRun->runID) {
                // Another run took the profile's place: recovery, not a retry, and the
                // health of a run nobody asked about stays as it was.
                const std::string mismatch = MorvantaCoreError::runIdentityMismatch().what();
                publish(ProfileLifecycleViewState::recoveryRequired(mismatch), actionMessage + " " + mismatch);
                return;
            }
            ProfileLifecycleViewState state = found;
            // Only a state the action could be retried from becomes a failed state: a launch that
            // left the profile stopped, a stop that left the run running or with descendants
            // running, or a confirm still awaiting confirmation. Any other found state is
            // published as it is, with the action's message.
            switch (kind) {
                case ProfileLifecycleAction::launch:
                    if (found.kind() == Case::stopped) {
                        std::optional<ProfileLifecycleRetry> retry;
                        if (allowLaunchRetry) {
                            retry = ProfileLifecycleRetry::launch;
                        }
                        state = ProfileLifecycleViewState::failed({actionMessage, retry, std::nullopt});
                    }
                    break;
                case ProfileLifecycleAction::stop:
                    if (run && (found.kind() == Case::running || found.kind() == Case::descendantsRunning)) {
                        // The run is kept in the failed state so that runMetadata can give it back
                        // to a stop retry.
                        state = ProfileLifecycleViewState::failed({actionMessage, ProfileLifecycleRetry::stop, run});
                    }
                    break;
                case ProfileLifecycleAction::confirm:
                    if (run && found.kind() == Case::awaitingConfirmation) {
                        state = ProfileLifecycleViewState::failed({actionMessage, ProfileLifecycleRetry::confirm, run});
                    }
                    break;
                case ProfileLifecycleAction::recover:
                    break;
            }
            publish(std::move(state), actionMessage);
            break;
        }
        // The recovery and unavailable cases carry only a placeholder stopped state, which is
        // never published. Only their message is read.
        case Resolution::recovery:
            publish(ProfileLifecycleViewState::recoveryRequired(reconciliation.message),
                    actionMessage + " " + reconciliation.message);
            break;
        case Resolution::unavailable: {
            const std::string message = actionMessage + " Status reconciliation failed: " + reconciliation.message;
            publish(ProfileLifecycleViewState::statusUnavailable(message), message);
            break;
        }
        // This state is the second query's answer, or statusUnavailable when that query failed or
        // found no snapshot.
        case Resolution::proxyDisconnected:
            publish(reconciliation.state, actionMessage + " " + reconciliation.message);
            break;
    }
    applyRuntimeProxyHealth(profileID);
}

// Finds the run that a stop or confirm should target from the published state: the live run while
// the state shows one, or the run that a failed state kept for that same retry. For example, a
// failed state with retry stop gives its run to a stop but nothing to a confirm. Launch and
// recover have no target run.
std::optional<ProfileRunMetadata> AppModel::runMetadata(const Uuid& profileID, ProfileLifecycleAction action) const {
    assertMainThread();
    const auto stored = profileLifecycleStates().find(profileID);
    if (stored == profileLifecycleStates().end()) {
        return std::nullopt;
    }
    const ProfileLifecycleViewState& state = stored->second;
    const ProfileLifecycleFailure* failure = state.failure();
    switch (action) {
        case ProfileLifecycleAction::stop:
            if (state.kind() == Case::running || state.kind() == Case::descendantsRunning) {
                return *state.run();
            }
            if (failure && failure->retry == ProfileLifecycleRetry::stop) {
                return failure->run;
            }
            return std::nullopt;
        case ProfileLifecycleAction::confirm:
            if (state.kind() == Case::awaitingConfirmation) {
                return *state.run();
            }
            if (failure && failure->retry == ProfileLifecycleRetry::confirm) {
                return failure->run;
            }
            return std::nullopt;
        case ProfileLifecycleAction::launch:
        case ProfileLifecycleAction::recover:
            break;
    }
    return std::nullopt;
}

// Runs the status query and classifies how it ended. Only a proxy disconnect gets a second query,
// and a failure of that second query is ignored.
AppModel::LifecycleStatusResolution AppModel::resolveStatusQuery(
    const std::function<ProfileLifecycleViewState()>& query,
    const std::function<std::optional<ProfileLifecycleViewState>()>& queryAfterDisconnect) {
    using Resolution = LifecycleStatusResolution::Case;
    try {
        return {Resolution::state, query(), {}};
    } catch (const MorvantaCoreError& error) {
        if (error.kind() == MorvantaCoreError::Case::proxyDisconnected) {
            const std::string message = error.what();
            ProfileLifecycleViewState state = ProfileLifecycleViewState::statusUnavailable(message);
            try {
                if (std::optional<ProfileLifecycleViewState> second = queryAfterDisconnect()) {
                    state = std::move(*second);
                }
            } catch (...) {
                // The first error's text already says what happened.
            }
            return {Resolution::proxyDisconnected, std::move(state), message};
        }
        // A recovery error keeps its own text as the message. Every other failure, core or not,
        // becomes unavailable.
        if (isLifecycleRecoveryError(error)) {
            return {Resolution::recovery, ProfileLifecycleViewState::stopped(), error.what()};
        }
        return {Resolution::unavailable, ProfileLifecycleViewState::stopped(), error.what()};
    } catch (...) {
        return {Resolution::unavailable, ProfileLifecycleViewState::stopped(),
                errorDescription(std::current_exception())};
    }
}

AppModel::LifecycleStatusResolution AppModel::resolveLifecycleStatus(ProfileLifecycleServicing& lifecycle,
                                                                     const Uuid& profileID,
                                                                     const ProfilePaths& paths) {
    // The first query hands the status, present or not, to makeLifecycleState. The second query
    // reports a state only when a snapshot came back, so an empty answer after a disconnect leaves
    // statusUnavailable in place.
    return resolveStatusQuery(
        [&] { return makeLifecycleState(lifecycle.status(profileID, paths)); },
        [&]() -> std::optional<ProfileLifecycleViewState> {
            if (const std::optional<ProcessSnapshot> second = lifecycle.status(profileID, paths)) {
                return makeLifecycleState(second);
            }
            return std::nullopt;
        });
}

}  // namespace morvanta
