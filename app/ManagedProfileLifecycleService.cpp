/*
 * Starts, watches, stops and recovers managed app profiles by composing lifecycle components
 * (supervisor, Xray sidecar, per-app launch adapters, provisioner, runtime observer) into function
 * members. The public methods check that the paths belong to the profile, call a member, and then
 * prepare, activate, roll back or stop the optional MCP runtime. The sidecar is tied to the app's
 * run: status probes its health while the run is live and stops it once the run is gone. A
 * LaunchCounter shared by status and the VLESS launch keeps status from treating a sidecar that a
 * launch is still starting as one that needs recovery. LaunchedPlans remembers the process plan of
 * each profile's latest run so launchedPlan can answer for that run only.
 */
#include "app/ManagedProfileLifecycleService.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "app/ProductionLifecycleComponents.h"
#include "core/adapters/CodexBundleInspector.h"
#include "core/adapters/InfoPlist.h"
#include "core/adapters/ManagedBundleInspectors.h"
#include "core/foundation/MorvantaCoreError.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using ManagedEnvironment = ProfileLifecycleServicing::ManagedEnvironment;

// Called first by the public entry points, so work for one profile is not done with another
// profile's paths.
void requireProfile(const ProfilePaths& paths, const Uuid& profileID) {
    if (paths.profileID != profileID) {
        throw MorvantaCoreError::profileIdentifierMismatch();
    }
}

// A run whose root exited while descendants still run counts as live, so its sidecar is kept and
// probed and the MCP runtime is not stopped.
bool isLive(ProcessRunState state) {
    return state == ProcessRunState::running || state == ProcessRunState::rootExitedDescendantsRunning;
}

// The one error kind that observe and finishInterruptedRecovery treat as a cue to fall back
// instead of failing.
bool isRecoveryRequired(const MorvantaCoreError& error) {
    return error.kind() == MorvantaCoreError::Case::profileRecoveryRequired;
}

// The process plan of each profile's latest launch, by its run.
class LaunchedPlans {
public:
    // One slot per profile: a newer run replaces the older one, so after runs A then B,
    // find(profile, A) gives nullopt.
    void remember(const ProcessSnapshot& run, const CodexLaunchPlan& plan) {
        const std::lock_guard guard(lock_);
        plans_.insert_or_assign(run.profileID, std::pair(run.runID, plan.process));
    }
    // Returns the plan only when runID is the latest remembered run of that profile.
    [[nodiscard]] std::optional<ProcessLaunchPlan> find(const Uuid& profileID, const Uuid& runID) const {
        const std::lock_guard guard(lock_);
        const auto found = plans_.find(profileID);
        if (found == plans_.end() || found->second.first != runID) {
            return std::nullopt;
        }
        return found->second.second;
    }

private:
    // Mutable so the const find can lock it.
    mutable std::mutex lock_;
    // Profile ID mapped to the run ID of its latest launch and that launch's process plan.
    std::map<Uuid, std::pair<Uuid, ProcessLaunchPlan>> plans_;
};

// Which launches of each profile have begun, and how many are still going.
class LaunchCounter {
public:
    // A copy of one profile's counter taken at one moment, later compared by overlapped.
    struct Mark {
        bool active = false;
        std::uint64_t launches = 0;
    };

    // Counts one launch for as long as it lives: construction marks it begun and active,
    // destruction ends it; copying is deleted so each begin has exactly one end.
    class Scope {
    public:
        Scope(LaunchCounter& counter, const Uuid& profileID) : counter_(counter), profileID_(profileID) {
            const std::lock_guard guard(counter_.lock_);
            auto& entry = counter_.entries_[profileID_];
            ++entry.active;
            // launches only grows, so a launch that began and ended between a mark and a later
            // check still shows up.
            ++entry.launches;
        }
        ~Scope() {
            const std::lock_guard guard(counter_.lock_);
            // The entry exists: the constructor created it and entries are never removed.
            --counter_.entries_[profileID_].active;
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        LaunchCounter& counter_;
        Uuid profileID_;
    };

    // operator[] adds an entry for a profile never launched, so later launches are compared
    // against zero.
    Mark mark(const Uuid& profileID) {
        const std::lock_guard guard(lock_);
        const auto& entry = entries_[profileID];
        return {entry.active > 0, entry.launches};
    }

    // Whether a launch was going at `earlier` or has begun since.
    bool overlapped(const Uuid& profileID, const Mark& earlier) {
        // Example: mark gives {active false, launches 3}; a launch begins and ends, so launches is
        // 4 and this returns true although nothing is active now.
        const std::lock_guard guard(lock_);
        return earlier.active || entries_[profileID].launches != earlier.launches;
    }

private:
    // active is an int so several concurrent launches of one profile can be counted.
    struct Entry {
        int active = 0;
        std::uint64_t launches = 0;
    };
    std::mutex lock_;
    // One entry per profile ever launched or queried; never removed, so a counter never
    // starts again from zero under a status that holds an old mark.
    std::map<Uuid, Entry> entries_;
};

// Chooses by bundle identifier; any identifier that is not Claude, ZCode or Chrome gets the Codex
// adapter.
const LifecycleLaunchAdapting& adapterFor(const LifecycleComponents& components, const std::string& bundleIdentifier) {
    if (bundleIdentifier == ClaudeBundleInspector::expectedBundleIdentifier) {
        return *components.adapters.claude;
    }
    if (bundleIdentifier == ZCodeBundleInspector::expectedBundleIdentifier) {
        return *components.adapters.zcode;
    }
    if (bundleIdentifier == ChromeBundleInspector::expectedBundleIdentifier) {
        return *components.adapters.chrome;
    }
    return *components.adapters.codex;
}

CodexLaunchPlan planLaunch(const LifecycleComponents& components, const CodexInstallation& installation,
                           const ProfilePaths& paths, const std::optional<ProfileProxyConfiguration>& proxy,
                           const std::vector<ProfileEnvironmentVariable>& environmentVariables,
                           const std::vector<std::string>& launchArguments,
                           const ManagedEnvironment& managedEnvironment) {
    const auto& adapter = adapterFor(components, installation.bundleIdentifier);
    // Adapters are told apart by address. Only Claude's plan receives the managed environment.
    if (&adapter == components.adapters.claude.get()) {
        return adapter.makeLaunchPlan(installation, paths, proxy, environmentVariables, launchArguments,
                                      managedEnvironment);
    }
    if (&adapter == components.adapters.codex.get()) {
        // The Codex profile is reconciled by the provisioner before its plan is built.
        components.provisioner->reconcile(paths);
    }
    // Every adapter other than Claude's gets an empty managed environment.
    return adapter.makeLaunchPlan(installation, paths, proxy, environmentVariables, launchArguments, {});
}

ProcessSnapshot launchPlanned(const LifecycleComponents& components, const CodexLaunchPlan& plan) {
    // The adapter is chosen again from the plan's own installation, so the one that built the plan
    // launches it.
    return adapterFor(components, plan.expectedInstallation.bundleIdentifier).launch(plan);
}

// The executable of the profile's bundle, or profileRecoveryRequired when the bundle is
// gone, names another application or no executable.
fs::path restoredExecutable(const AppProfile& profile) {
    const fs::path bundle = profile.application.bundlePath;
    std::error_code error;
    // The error_code overload keeps a failing check from throwing; it just reads as not a
    // directory and asks for recovery.
    if (bundle.empty() || !fs::is_directory(bundle, error)) {
        throw MorvantaCoreError::profileRecoveryRequired(profile.id);
    }
    std::optional<std::string> identifier;
    std::optional<std::string> executable;
    try {
        // Only MorvantaCoreError from reading is turned into recovery; other exceptions propagate.
        const auto plist = InfoPlist::read(bundle / "Contents" / "Info.plist");
        identifier = plist.string("CFBundleIdentifier");
        executable = plist.string("CFBundleExecutable");
    } catch (const MorvantaCoreError&) {
        throw MorvantaCoreError::profileRecoveryRequired(profile.id);
    }
    // The executable must be a bare name: "App" passes, while "../App" or "bin/App" fail because
    // their filename differs from the whole path.
    if (identifier != profile.application.bundleIdentifier || !executable || executable->empty() ||
        fs::path(*executable).filename() != fs::path(*executable)) {
        throw MorvantaCoreError::profileRecoveryRequired(profile.id);
    }
    return bundle / "Contents" / "MacOS" / *executable;
}

// Describes a run found through its executable instead of through the supervisor, with the proxy
// route checked against the saved connection if there is one.
ProfileLifecycleViewState observeRestored(const LifecycleComponents& components, const AppProfile& profile,
                                          const ProfilePaths& paths) {
    const auto observation = components.runtimeObserver->observeWithRoute(paths, restoredExecutable(profile));
    RestoredProxyObservation proxy;
    if (profile.proxyConnectionID) {
        proxy = components.sidecar->observeRestoredProxyRoute(paths, *profile.proxyConnectionID,
                                                              observation.snapshot, observation.rootIdentity);
    } else {
        // Without a saved connection, a configured proxy cannot be checked and is reported
        // unverified.
        proxy.status = profile.proxy ? RestoredProxyStatus::unverified : RestoredProxyStatus::notApplicable;
        proxy.usageRoute = ProfileUsageRoute::unavailable();
    }
    // The metadata of a live run, whatever state the observation reports.
    ProcessSnapshot live = observation.snapshot;
    // Forcing running makes makeLifecycleState give a run, so the dereference of run() below has a
    // value.
    live.state = ProcessRunState::running;
    ProfileRunMetadata run = *makeLifecycleState(live).run();
    // The observed route is matched against this profile and the route the sidecar reported.
    run.usageRoute = observation.usageRoute.matchingRestoredProfile(profile, proxy.usageRoute);
    run.legacyProxyIdentity = proxy.legacyIdentity;
    run.xrayIdentity = proxy.xrayIdentity;
    run.observedRootIdentity = observation.rootIdentity;
    return ProfileLifecycleViewState::restoredRunning(std::move(run), proxy.status);
}

// The sidecar handle serving the profile's saved connection, if any.
std::optional<XraySidecarHandle> ownedHandle(const LifecycleComponents& components, const AppProfile& profile) {
    // No saved connection, no sidecar handle, or a handle serving another connection all give
    // nullopt.
    if (!profile.proxyConnectionID) {
        return std::nullopt;
    }
    auto handle = components.sidecar->handle(profile.id);
    if (!handle || handle->connectionID != *profile.proxyConnectionID) {
        return std::nullopt;
    }
    return handle;
}

}  // namespace

ManagedProfileLifecycleService::ManagedProfileLifecycleService(Members members) : members_(std::move(members)) {
    // restoredObservation, ownedUsageRoute, ownedXrayIdentity, launchedPlan, interruptedRecovery
    // and mcpRuntime are optional; their callers check them before use.
    if (!members_.makePlan || !members_.launchPlan || !members_.status || !members_.stop || !members_.confirm ||
        !members_.recover || !members_.vlessLaunch) {
        throw std::invalid_argument("ManagedProfileLifecycleService needs every required member");
    }
}

// Builds the standard components rooted at approvalBaseDirectory and composes them.
ManagedProfileLifecycleService::ManagedProfileLifecycleService(const std::filesystem::path& approvalBaseDirectory)
    : ManagedProfileLifecycleService(
          composeMembers(wrapCoreComponents(LifecycleCoreComponents::standard(approvalBaseDirectory)))) {}

// Turns the components into members whose closures share one component set, one LaunchCounter and
// one LaunchedPlans.
ManagedProfileLifecycleService::Members ManagedProfileLifecycleService::composeMembers(LifecycleComponents components) {
    if (!components.supervisor || !components.sidecar || !components.adapters.codex || !components.adapters.claude ||
        !components.adapters.zcode || !components.adapters.chrome || !components.provisioner ||
        !components.runtimeObserver) {
        throw std::invalid_argument("the lifecycle service needs every component");
    }
    // Held by shared_ptr so the components live as long as any closure that captured them.
    const auto shared = std::make_shared<const LifecycleComponents>(std::move(components));
    const auto launches = std::make_shared<LaunchCounter>();
    const auto launched = std::make_shared<LaunchedPlans>();
    Members members;

    members.makePlan = [shared](const CodexInstallation& installation, const ProfilePaths& paths,
                                const std::optional<ProfileProxyConfiguration>& proxy,
                                const std::vector<ProfileEnvironmentVariable>& environmentVariables,
                                const std::vector<std::string>& launchArguments,
                                const ManagedEnvironment& managedEnvironment) {
        return planLaunch(*shared, installation, paths, proxy, environmentVariables, launchArguments,
                          managedEnvironment);
    };

    // Remembered under the run ID that the launch returned.
    members.launchPlan = [shared, launched](const CodexLaunchPlan& plan) {
        auto snapshot = launchPlanned(*shared, plan);
        launched->remember(snapshot, plan);
        return snapshot;
    };

    members.status = [shared, launches](const Uuid& profileID,
                                        const ProfilePaths& paths) -> std::optional<ProcessSnapshot> {
        auto& sidecar = *shared->sidecar;
        // Taken before the supervisor is asked: see composeMembers.
        const auto before = launches->mark(profileID);
        auto snapshot = shared->supervisor->status(profileID, paths);
        if (snapshot) {
            // The sidecar's continuity warning is attached to the supervisor's snapshot on every
            // call.
            snapshot->continuityWarning = sidecar.continuityWarning(profileID);
        }
        const auto handle = sidecar.handle(profileID);
        if (!handle) {
            // A starting sidecar is recorded before it has a handle: only a record that no
            // launch of ours can be writing asks for recovery.
            if (sidecar.hasDurableSidecar(profileID, paths) && !launches->overlapped(profileID, before)) {
                // A durable sidecar record with no live handle and no launch of ours in flight is
                // left from an earlier session.
                throw MorvantaCoreError::profileRecoveryRequired(profileID);
            }
            return snapshot;
        }
        // Live runs get a fresh health probe; anything else stops the sidecar unless a launch
        // overlapped, since that launch's run may not be visible to the supervisor yet.
        if (snapshot && isLive(snapshot->state)) {
            snapshot->vlessHealth = sidecar.runtimeHealth(profileID, kHealthProbeInterval);
        } else if (!launches->overlapped(profileID, before)) {
            // The run is gone or stopped: its sidecar has nothing left to serve.
            sidecar.stop(profileID, std::nullopt);
        }
        return snapshot;
    };

    members.stop = [shared](const Uuid& profileID, const ProfilePaths& paths, double timeoutSeconds) {
        // The app's run is stopped before its sidecar.
        auto snapshot = shared->supervisor->stop(profileID, paths, timeoutSeconds);
        shared->sidecar->stop(profileID, std::nullopt);
        // A sidecar record still on disk after the stop turns the result into
        // profileRecoveryRequired, and the snapshot is not returned.
        if (shared->sidecar->hasDurableSidecar(profileID, paths)) {
            throw MorvantaCoreError::profileRecoveryRequired(profileID);
        }
        return snapshot;
    };

    members.confirm = [shared](const Uuid& profileID, const Uuid& runID, const ProfilePaths& paths) {
        // Same order as stop: confirm the run, stop its sidecar, then require recovery if a
        // sidecar record remains.
        auto snapshot = shared->supervisor->confirmCompletion(profileID, runID, paths);
        shared->sidecar->stop(profileID, std::nullopt);
        if (shared->sidecar->hasDurableSidecar(profileID, paths)) {
            throw MorvantaCoreError::profileRecoveryRequired(profileID);
        }
        return snapshot;
    };

    members.recover = [shared](const Uuid& profileID, const ProfilePaths& paths) {
        // Nothing changes while an existing lease cannot be cleared. A lease that cannot
        // even be looked at counts as existing, so the supervisor's check decides.
        std::error_code error;
        // symlink_status does not follow a link, so a lease that is a dangling link still counts
        // as existing.
        const auto leaseStatus = fs::symlink_status(paths.leaseFile(), error);
        // Missing gives false whether reported as an ENOENT error or as a non-existent status; any
        // other error gives true.
        const bool lease = error ? error != std::errc::no_such_file_or_directory : fs::exists(leaseStatus);
        if (lease) {
            // Checked before the sidecar is touched, so a lease that cannot be cleared stops
            // recovery with nothing changed.
            shared->supervisor->canRecoverStaleLease(profileID, paths);
        }
        if (shared->sidecar->hasDurableSidecar(profileID, paths)) {
            // The sidecar is recovered before the lease is cleared.
            shared->sidecar->recover(profileID, paths);
        }
        if (lease) {
            shared->supervisor->recoverStaleLease(profileID, paths);
        }
    };

    members.vlessLaunch = [shared, launches, launched](const Uuid& profileID, const CodexInstallation& installation,
                                             const ProfilePaths& paths, const Uuid& connectionID,
                                             const VLESSRealityConfiguration& configuration,
                                             const std::vector<ProfileEnvironmentVariable>& environmentVariables,
                                             const std::vector<std::string>& launchArguments,
                                             const ManagedEnvironment& managedEnvironment) {
        // Held for the whole launch, so a status call meanwhile sees the overlap and leaves the
        // starting sidecar alone.
        const LaunchCounter::Scope launching(*launches, profileID);
        auto& sidecar = *shared->sidecar;
        // The sidecar starts first because the plan needs its local proxy address.
        const auto handle = sidecar.start(profileID, connectionID, configuration, paths);
        ProcessSnapshot snapshot;
        try {
            // The sidecar serves both on one port; Claude desktop takes HTTP only.
            const bool claude = installation.bundleIdentifier == ClaudeBundleInspector::expectedBundleIdentifier;
            const auto proxy = claude ? handle.localHTTPProxy() : handle.localProxy();
            const auto plan = planLaunch(*shared, installation, paths, proxy, environmentVariables,
                                         launchArguments, managedEnvironment);
            snapshot = launchPlanned(*shared, plan);
            launched->remember(snapshot, plan);
        } catch (...) {
            // Any failure before the run exists stops the sidecar with the generation of the
            // handle just started, then rethrows.
            sidecar.stop(profileID, handle.generation);
            throw;
        }
        try {
            // Attaching only after a successful launch ties the sidecar to the run in the
            // snapshot.
            sidecar.attach(profileID, snapshot);
        } catch (...) {
            // The proxy then lives only as long as Morvanta; the run goes on, warned.
            snapshot.continuityWarning = std::string(XraySidecarSupervisor::kContinuityWarning);
        }
        // Probed once the run exists, so the returned snapshot carries the sidecar's health.
        snapshot.vlessHealth = sidecar.runtimeHealth(profileID, kHealthProbeInterval);
        return snapshot;
    };

    members.restoredObservation = [shared](const AppProfile& profile, const ProfilePaths& paths) {
        return observeRestored(*shared, profile, paths);
    };

    members.ownedUsageRoute = [shared](const AppProfile& profile) {
        const auto handle = ownedHandle(*shared, profile);
        // The route uses the handle's local proxy and generation; without an owned handle it is
        // unavailable.
        return handle ? ProfileUsageRoute::proxy(handle->localProxy(), handle->generation)
                      : ProfileUsageRoute::unavailable();
    };

    members.ownedXrayIdentity = [shared](const AppProfile& profile) -> std::optional<LiveProcessIdentity> {
        const auto handle = ownedHandle(*shared, profile);
        // The identity is given only while it is present and still current.
        if (!handle || !handle->processIdentity || !handle->processIdentity->isCurrent()) {
            return std::nullopt;
        }
        return handle->processIdentity;
    };

    members.launchedPlan = [launched](const Uuid& profileID, const Uuid& runID) {
        return launched->find(profileID, runID);
    };

    members.interruptedRecovery = [shared](const Uuid& profileID, const ProfilePaths& paths) {
        return shared->supervisor->hasInterruptedRecovery(profileID, paths);
    };

    return members;
}

// Uses status first; when that asks for recovery, describes the run through observeRestored
// instead, and if that also asks for recovery, finishes an interrupted recovery and asks status
// again.
ProfileLifecycleViewState ManagedProfileLifecycleService::observe(const AppProfile& profile,
                                                                  const ProfilePaths& paths) {
    requireProfile(paths, profile.id);
    std::optional<ProcessSnapshot> snapshot;
    bool restored = false;
    try {
        snapshot = status(profile.id, paths);
    } catch (const MorvantaCoreError& error) {
        if (!isRecoveryRequired(error)) {
            throw;
        }
        restored = true;
    }
    if (restored) {
        if (!members_.restoredObservation) {
            // Without a restoredObservation member, the recovery error is raised again for this
            // profile.
            throw MorvantaCoreError::profileRecoveryRequired(profile.id);
        }
        try {
            return members_.restoredObservation(profile, paths);
        } catch (const MorvantaCoreError& error) {
            // Only a recovery error that an interrupted recovery can clear falls through to a
            // second status call; a recovery error from that call propagates.
            if (!isRecoveryRequired(error) || !finishInterruptedRecovery(profile.id, paths)) {
                throw;
            }
        }
        snapshot = status(profile.id, paths);
    }
    auto state = makeLifecycleState(snapshot);
    const auto kind = state.kind();
    // Only states that carry a live run are enriched; others return as status made them.
    if (kind != ProfileLifecycleViewState::Case::running && kind != ProfileLifecycleViewState::Case::descendantsRunning) {
        return state;
    }
    ProfileRunMetadata& run = *state.run();
    // No health probe counts as healthy; a probe that is not available hides the proxy route.
    const bool healthy = !run.vlessHealth || run.vlessHealth->isAvailable();
    run.usageRoute = healthy && members_.ownedUsageRoute ? members_.ownedUsageRoute(profile)
                                                         : ProfileUsageRoute::unavailable();
    run.xrayIdentity = members_.ownedXrayIdentity ? members_.ownedXrayIdentity(profile) : std::nullopt;
    // Runs seen through the supervisor never report the legacy proxy identity.
    run.legacyProxyIdentity = std::nullopt;
    if (kind == ProfileLifecycleViewState::Case::descendantsRunning) {
        // With only descendants running there is no root to identify.
        run.observedRootIdentity = std::nullopt;
    }
    return state;
}

// True only when an interrupted recovery was reported and recoverStaleLease completed; a missing
// member, none to finish, or any exception gives false.
bool ManagedProfileLifecycleService::finishInterruptedRecovery(const Uuid& profileID, const ProfilePaths& paths) {
    if (!members_.interruptedRecovery || !members_.interruptedRecovery(profileID, paths)) {
        return false;
    }
    try {
        recoverStaleLease(profileID, paths);
    } catch (...) {
        // The lease stays; the user's recovery shows why.
        return false;
    }
    return true;
}

std::optional<ProcessSnapshot> ManagedProfileLifecycleService::status(const Uuid& profileID,
                                                                      const ProfilePaths& paths) {
    requireProfile(paths, profileID);
    // Runs the status member, including its sidecar probing, stopping and recovery checks.
    auto snapshot = members_.status(profileID, paths);
    if (snapshot && isLive(snapshot->state)) {
        return snapshot;
    }
    if (members_.mcpRuntime) {
        // When the run is not live, the MCP runtime is stopped for the snapshot's run ID, or with
        // no run ID when nothing was found.
        members_.mcpRuntime->stop(profileID, paths, snapshot ? std::optional(snapshot->runID) : std::nullopt);
    }
    return snapshot;
}

ProcessSnapshot ManagedProfileLifecycleService::launchWithManagedEnvironment(
    const Uuid& profileID, const CodexInstallation& installation, const ProfilePaths& paths,
    const std::optional<ProfileProxyConfiguration>& proxy,
    const std::vector<ProfileEnvironmentVariable>& environmentVariables,
    const std::vector<std::string>& launchArguments, const ManagedEnvironment& managedEnvironment) {
    requireProfile(paths, profileID);
    // Only Codex with an MCP runtime goes through prepare, launch and activate; every other launch
    // is planned and started directly.
    if (installation.bundleIdentifier != CodexBundleInspector::expectedBundleIdentifier || !members_.mcpRuntime) {
        const auto plan =
            members_.makePlan(installation, paths, proxy, environmentVariables, launchArguments, managedEnvironment);
        return members_.launchPlan(plan);
    }
    const auto prepared = members_.mcpRuntime->prepare(profileID, paths, proxy);
    ProcessSnapshot snapshot;
    try {
        const auto plan =
            members_.makePlan(installation, paths, proxy, environmentVariables, launchArguments, managedEnvironment);
        snapshot = members_.launchPlan(plan);
    } catch (...) {
        // A failed rollback's error replaces the launch's: it is the one that leaves
        // something behind.
        members_.mcpRuntime->rollback(prepared, paths);
        throw;
    }
    // Activated only after the launch, since it needs the new run's ID.
    members_.mcpRuntime->activate(prepared, snapshot.runID);
    return snapshot;
}

ProcessSnapshot ManagedProfileLifecycleService::launchVLESSWithManagedEnvironment(
    const Uuid& profileID, const CodexInstallation& installation, const ProfilePaths& paths,
    const Uuid& connectionID, const VLESSRealityConfiguration& configuration,
    const std::vector<ProfileEnvironmentVariable>& environmentVariables,
    const std::vector<std::string>& launchArguments, const ManagedEnvironment& managedEnvironment) {
    requireProfile(paths, profileID);
    // The VLESS path starts the sidecar and app together and does not involve the MCP runtime.
    return members_.vlessLaunch(profileID, installation, paths, connectionID, configuration, environmentVariables,
                                launchArguments, managedEnvironment);
}

ProcessSnapshot ManagedProfileLifecycleService::stop(const Uuid& profileID, const ProfilePaths& paths,
                                                     double timeoutSeconds) {
    requireProfile(paths, profileID);
    // If the stop member throws, for example asking for recovery, the MCP runtime is not stopped
    // here.
    auto snapshot = members_.stop(profileID, paths, timeoutSeconds);
    if (members_.mcpRuntime) {
        // Stopped with the stopped run's ID.
        members_.mcpRuntime->stop(profileID, paths, snapshot.runID);
    }
    return snapshot;
}

ProcessSnapshot ManagedProfileLifecycleService::confirmCompletion(const Uuid& profileID, const Uuid& runID,
                                                                  const ProfilePaths& paths) {
    requireProfile(paths, profileID);
    // As with stop, the MCP runtime is stopped only after the confirm member returns.
    auto snapshot = members_.confirm(profileID, runID, paths);
    if (members_.mcpRuntime) {
        members_.mcpRuntime->stop(profileID, paths, runID);
    }
    return snapshot;
}

void ManagedProfileLifecycleService::recoverStaleLease(const Uuid& profileID, const ProfilePaths& paths) {
    requireProfile(paths, profileID);
    // The MCP runtime is stopped with no run ID after the lease and sidecar are recovered.
    members_.recover(profileID, paths);
    if (members_.mcpRuntime) {
        members_.mcpRuntime->stop(profileID, paths, std::nullopt);
    }
}

std::optional<ProcessLaunchPlan> ManagedProfileLifecycleService::launchedPlan(const Uuid& profileID,
                                                                              const Uuid& runID) {
    // Does not check the profile against paths; nullopt when the member is absent or runID is not
    // the profile's latest run.
    return members_.launchedPlan ? members_.launchedPlan(profileID, runID) : std::nullopt;
}

}  // namespace morvanta
