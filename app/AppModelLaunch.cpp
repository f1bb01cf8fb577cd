/*
 * Launches a profile in steps that a per-profile operation token guards. launchProfile first
 * checks on the main thread that the profile may launch and that its installation is available. It
 * then publishes launching, yields, and checks again that nothing changed. Next it starts the
 * Claude browser bridge when the adapter needs one and offloads a job that inspects the bundle
 * again and calls the lifecycle service, with or without the VLESS connection. If the token is no
 * longer current, abandonLaunch drops it and bumps the profile's revision, and the launch gives
 * up. Once the operation completes, the outcome of a launch that used a connection updates proxy
 * health and may offer a direct launch.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/AppModel.h"
#include "app/ErrorDescription.h"
#include "core/foundation/ManagedApplicationSupport.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/ProfilePaths.h"
#include "core/foundation/SecureFileSystem.h"

namespace morvanta {
namespace {

using Case = ProfileLifecycleViewState::Case;

// The browser shim Claude desktop runs instead of a browser, inside its own bundle.
constexpr char kClaudeBrowserShim[] = "Contents/Resources/claude-browser-shim.js";

// The inspector of the profile's kind of application; Codex for anything unknown.
std::shared_ptr<const CodexInspecting> inspectorFor(const AppModelServices& services, const AppProfile& profile) {
    // The switch covers the four ProfileDraft applications. Codex falls through to the shared
    // inspector below.
    switch (ProfileDraft::applicationFor(profile.adapterIdentifier)) {
        case ProfileDraft::Application::claude:
            return services.claudeInspector;
        case ProfileDraft::Application::zcode:
            return services.zcodeInspector;
        case ProfileDraft::Application::chrome:
            return services.chromeInspector;
        case ProfileDraft::Application::codex:
            break;
    }
    return services.inspector;
}

}  // namespace

bool AppModel::isProxyLaunchFailure(std::string_view message) {
    // Built once, on the first call. A failure counts as a proxy failure only if its message
    // exactly equals one of these descriptions, so rewording any of these errors changes what is
    // classed here.
    static const std::array<std::string, 5> failures{
        MorvantaCoreError::xrayUnavailable().errorDescription(),
        MorvantaCoreError::proxyPreflightFailed().errorDescription(),
        MorvantaCoreError::proxyConnectionNotFound().errorDescription(),
        MorvantaCoreError::invalidVLESSConfiguration().errorDescription(),
        MorvantaCoreError::proxyConnectionStorageFailed("Proxy connection storage is unavailable or unsafe.")
            .errorDescription(),
    };
    return std::find(failures.begin(), failures.end(), message) != failures.end();
}

bool AppModel::abandonLaunch(const LifecycleOperation& operation, const Uuid& profileID) {
    assertMainThread();
    const auto token = lifecycleTokens_.find(profileID);
    // A newer operation's token is left in place, so a stale launch cannot abandon the operation
    // that replaced it. This returns true only for the current token.
    if (token == lifecycleTokens_.end() || token->second != operation.token) {
        return false;
    }
    lifecycleTokens_.erase(token);
    // Unsigned arithmetic wraps, and an absent revision counts as 0.
    ++lifecycleRevisions_[profileID];
    return true;
}

Task<> AppModel::launchProfile(AppProfile profile, bool forceSystemRoute, CancellationToken cancellation) {
    assertMainThread();
    using Execution = LifecycleActionExecution;
    // A profile being deleted, or deleted but still listed, is never launched.
    if (lifecycleTokens_.contains(profile.id) || savingProfileID_ == profile.id ||
        isLaunchBlockedByDeletion(profile.id) || lifecycleAction(profile) != ProfileLifecycleAction::launch) {
        co_return;
    }
    // Returns before anything is published, so an unavailable installation leaves the card's state
    // untouched.
    const InstallationViewState installed = compatibility(profile);
    if (installed.kind() != InstallationViewState::Case::available) {
        co_return;
    }
    const CodexInstallation expected = *installed.installation();
    // Kept so that a launch abandoned before the service call can put back the state it replaced.
    const ProfileLifecycleViewState previous = lifecycleState(profile);
    // The link the launch reads; a failure speaks for it only while it is still the saved one.
    const std::uint64_t linkRevision = profile.proxyConnectionID ? proxyLinkRevision(*profile.proxyConnectionID) : 0;
    const LifecycleOperation operation = beginLifecycleOperation(profile.id);
    const auto publishState = [this, &profile](ProfileLifecycleViewState state) {
        profileLifecycleStates.modify([&](Map<ProfileLifecycleViewState>& states) {
            states.insert_or_assign(profile.id, std::move(state));
        });
    };
    publishState(ProfileLifecycleViewState::launching());

    // Whatever was queued before runs first: an edit or another operation may change the
    // picture the launch was decided on.
    co_await yieldToMain();

    const std::vector<AppProfile>& listed = profiles();
    const auto found = std::find_if(listed.begin(), listed.end(),
                                    [&profile](const AppProfile& each) { return each.id == profile.id; });
    const auto token = lifecycleTokens_.find(profile.id);
    // For example, an edit during the yield makes the listed profile differ from this copy, so the
    // launch is abandoned. previous is republished only while the state still reads launching, so
    // a state another operation published is kept.
    if (token == lifecycleTokens_.end() || token->second != operation.token || found == listed.end() ||
        !(*found == profile) || lifecycleState(profile).kind() != Case::launching) {
        if (abandonLaunch(operation, profile.id) && lifecycleState(profile).kind() == Case::launching) {
            publishState(previous);
        }
        co_return;
    }
    // A message left by an earlier failure goes before the new attempt.
    profileLifecycleMessages.modify([&](Map<std::string>& messages) { messages.erase(profile.id); });

    ProfileLifecycleServicing::ManagedEnvironment managedEnvironment;
    std::optional<std::string> bridgeFailure;
    try {
        managedEnvironment = prepareClaudeBrowserBridge(profile, expected);
    } catch (...) {
        bridgeFailure = errorDescription(std::current_exception());
    }
    // The token is dropped before the failed state is published. The failure offers launch as its
    // retry.
    if (bridgeFailure) {
        abandonLaunch(operation, profile.id);
        publishState(ProfileLifecycleViewState::failed({*bridgeFailure, ProfileLifecycleRetry::launch, std::nullopt}));
        profileLifecycleMessages.modify(
            [&](Map<std::string>& messages) { messages.insert_or_assign(profile.id, *bridgeFailure); });
        co_return;
    }

    // The job owns copies and shared services only. It checks for cancellation before and
    // after the bundle inspection and after the bundle check; once the lifecycle service is
    // called, the launch runs to its end.
    auto work = [inspector = inspectorFor(services_, profile), expected, profile, forceSystemRoute,
                 repository = proxyRepository_, lifecycle = services_.lifecycle,
                 paths = ProfilePaths(profile.id, baseDirectory_), managedEnvironment, cancellation]() {
        const auto preflightFailed = [](std::string message, std::optional<SealFinding> seal = std::nullopt) {
            Execution execution;
            execution.kind = Execution::Case::preflightFailed;
            execution.preflightMessage = std::move(message);
            execution.preflightSeal = std::move(seal);
            return execution;
        };
        if (cancellation.isCancelled()) {
            return preflightFailed(CancellationError().what());
        }
        CodexInstallation fresh;
        try {
            fresh = inspector->inspect(expected.bundleURL);
        } catch (...) {
            // The seal finding travels with the message, so the failed state can carry it.
            return preflightFailed(errorDescription(std::current_exception()), sealFinding(std::current_exception()));
        }
        if (cancellation.isCancelled()) {
            return preflightFailed(CancellationError().what());
        }
        // The bundle changed, or stopped being approved, between the main-thread check and this
        // inspection.
        if (!(fresh == expected) || !isLaunchApproved(fresh.compatibilityStatus)) {
            return preflightFailed(MorvantaCoreError::installationChanged().errorDescription());
        }
        try {
            if (cancellation.isCancelled()) {
                throw CancellationError();
            }
            Execution execution;
            if (profile.proxyConnectionID && !forceSystemRoute) {
                const VLESSRealityConfiguration configuration = repository->configuration(*profile.proxyConnectionID);
                execution.snapshot = lifecycle->launchVLESSWithManagedEnvironment(
                    profile.id, fresh, paths, *profile.proxyConnectionID, configuration, profile.environmentVariables,
                    profile.launchArguments, managedEnvironment);
            } else {
                execution.snapshot = lifecycle->launchWithManagedEnvironment(
                    profile.id, fresh, paths, forceSystemRoute ? std::nullopt : profile.proxy,
                    profile.environmentVariables, profile.launchArguments, managedEnvironment);
            }
            return execution;
        } catch (...) {
            return failedExecution(*lifecycle, profile.id, paths, std::current_exception());
        }
    };
    const Execution execution = co_await offload(std::move(work));

    // Only a cancellation that stopped the job before the service call restores the earlier state
    // silently. A launch that reached the service completes normally even if cancellation came
    // later.
    if (cancellation.isCancelled() && execution.kind == Execution::Case::preflightFailed) {
        stopClaudeBrowserBridge(profile.id);
        if (abandonLaunch(operation, profile.id)) {
            publishState(previous);
        }
        co_return;
    }
    // Any launch that did not succeed stops the bridge it prepared, since no process will use it.
    if (execution.kind != Execution::Case::success) {
        stopClaudeBrowserBridge(profile.id);
    }
    completeLifecycleOperation(operation, profile.id, ProfileLifecycleAction::launch, std::nullopt, execution);

    // A forced launch went without the connection, so its outcome says nothing about it.
    if (forceSystemRoute || !profile.proxyConnectionID) {
        co_return;
    }
    const ProfileLifecycleViewState outcome = lifecycleState(profile);
    // A run with no VLESS runtime health is marked available with no address, and any earlier
    // failure notice for the profile is forgotten.
    if (outcome.kind() == Case::running && !outcome.run()->vlessHealth) {
        setProxyHealth(profile.id, ProfileProxyHealth::available(std::nullopt, environment_.clock->now()));
        notifiedProxyFailures_.erase(profile.id);
    } else if (outcome.kind() == Case::failed && isProxyLaunchFailure(outcome.failure()->message) &&
               proxyLinkRevision(*profile.proxyConnectionID) == linkRevision) {
        // A link replaced while the launch ran was never tried: nothing is marked or offered
        // for it, as a test of the old link publishes nothing.
        markProxyUnavailable(profile, false);
        // The direct-launch offer is made only for profiles that allow the system route as a
        // fallback.
        if (profile.allowSystemRouteFallback) {
            pendingDirectLaunchProfileID.set(profile.id);
        }
    }
}

ProfileLifecycleServicing::ManagedEnvironment AppModel::prepareClaudeBrowserBridge(
    const AppProfile& profile, const CodexInstallation& installation) {
    assertMainThread();
    // Only the Claude adapter gets a bridge; every other adapter launches with an empty managed
    // environment.
    if (profile.adapterIdentifier != ManagedApplicationSupport::claudeAdapterIdentifier) {
        return {};
    }
    const std::filesystem::path shim = installation.bundleURL / kClaudeBrowserShim;
    try {
        (void)SecureFileSystem::requireRegularExecutable(shim, installation.bundleURL);
    } catch (const MorvantaCoreError&) {
        // Only MorvantaCoreError from the check is turned into missingExecutable, naming the
        // shim's path; other exceptions pass through.
        throw MorvantaCoreError::missingExecutable(shim.string());
    }
    // The old socket goes before the new one exists.
    stopClaudeBrowserBridge(profile.id);

    auto bridge = std::make_shared<ClaudeBrowserBridge>(profile.id, shim, std::nullopt, claudeBrowserBridgeHandler(),
                                                        claudeBrowserBridgeOptions_);
    // If start throws, the map keeps no entry for the profile, because the old bridge was already
    // stopped and the new one is stored only after it starts.
    const ClaudeBrowserBridgeConfiguration configuration = bridge->start();
    claudeBrowserBridges_.insert_or_assign(profile.id, std::move(bridge));
    return configuration.environment();
}

}  // namespace morvanta
