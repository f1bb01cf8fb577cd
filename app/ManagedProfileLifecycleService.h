#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ProfileLifecycleComponents.h"
#include "app/ProfileLifecycleServicing.h"
#include "core/supervision/ProfileUsageRoute.h"

namespace morvanta {

// The lifecycle service as a facade of replaceable members: each operation checks the
// profile identifier, then delegates to its member (and, where one is set, the MCP
// runtime). composeMembers() builds the production members over one shared set of
// components; tests and the review composition put their own in their place.
//
// The members may be called from any thread. The only state of the production members is
// a per-profile launch counter (see composeMembers); the components serialise themselves.
class ManagedProfileLifecycleService final : public ProfileLifecycleServicing {
public:
    using PlanMaker = std::function<CodexLaunchPlan(
        const CodexInstallation&, const ProfilePaths&, const std::optional<ProfileProxyConfiguration>&,
        const std::vector<ProfileEnvironmentVariable>&, const std::vector<std::string>&, const ManagedEnvironment&)>;
    using PlanLauncher = std::function<ProcessSnapshot(const CodexLaunchPlan&)>;
    using StatusReader = std::function<std::optional<ProcessSnapshot>(const Uuid&, const ProfilePaths&)>;
    using RunStopper = std::function<ProcessSnapshot(const Uuid&, const ProfilePaths&, double)>;
    using RunConfirmer = std::function<ProcessSnapshot(const Uuid&, const Uuid&, const ProfilePaths&)>;
    using RunRecoverer = std::function<void(const Uuid&, const ProfilePaths&)>;
    using VLESSLauncher = std::function<ProcessSnapshot(
        const Uuid& profileID, const CodexInstallation&, const ProfilePaths&, const Uuid& connectionID,
        const VLESSRealityConfiguration&, const std::vector<ProfileEnvironmentVariable>&,
        const std::vector<std::string>&, const ManagedEnvironment&)>;
    using RestoredObserver = std::function<ProfileLifecycleViewState(const AppProfile&, const ProfilePaths&)>;
    using UsageRouteReader = std::function<ProfileUsageRoute(const AppProfile&)>;
    using XrayIdentityReader = std::function<std::optional<LiveProcessIdentity>(const AppProfile&)>;
    using LaunchedPlanReader = std::function<std::optional<ProcessLaunchPlan>(const Uuid& profileID, const Uuid& runID)>;
    using InterruptedRecoveryReader = std::function<bool(const Uuid&, const ProfilePaths&)>;

    // The first seven are required; the rest may stay empty.
    struct Members {
        PlanMaker makePlan;
        PlanLauncher launchPlan;
        StatusReader status;
        RunStopper stop;
        RunConfirmer confirm;
        RunRecoverer recover;
        VLESSLauncher vlessLaunch;
        std::shared_ptr<ProfileMCPRuntimeControlling> mcpRuntime;
        RestoredObserver restoredObservation;
        UsageRouteReader ownedUsageRoute;
        XrayIdentityReader ownedXrayIdentity;
        LaunchedPlanReader launchedPlan;
        // Whether a recovery of the profile's lease was cut short when its process ended
        // (a quit while it ran); observe then finishes it.
        InterruptedRecoveryReader interruptedRecovery;
    };

    // The probe interval the production status and launch pass to the sidecar's health.
    static constexpr double kHealthProbeInterval = 5;

    // Throws std::invalid_argument when a required member is empty.
    explicit ManagedProfileLifecycleService(Members members);

    // The application's composition: LifecycleCoreComponents::standard, no MCP runtime.
    explicit ManagedProfileLifecycleService(const std::filesystem::path& approvalBaseDirectory);

    // The production members over `components`, which every member shares. The adapter
    // is chosen by the installation's bundle identifier (Claude desktop, ZCode, Chrome,
    // Codex for any other); Codex plans only after the provisioner's reconcile.
    //
    // A status that overlaps a VLESS launch of the same profile must not stop the sidecar
    // that launch has just started (between the sidecar's start and the run's
    // registration it sees a handle and no run), nor ask for recovery because of the record
    // such a launch writes before its sidecar has a handle. Each profile has a launch
    // counter and an active count, taken before the supervisor is asked; the sidecar and
    // its record are left alone when a launch was active then or the counter has moved
    // since.
    //
    // Every launch of the production members remembers its process plan for the
    // profile's run (launchedPlan), until the profile's next launch.
    [[nodiscard]] static Members composeMembers(LifecycleComponents components);

    [[nodiscard]] const Members& members() const noexcept { return members_; }

    // A lease whose run is neither supervised nor restored asks for the user's recovery,
    // except when it is what a launch or a recovery cut short left (interruptedRecovery: a
    // launch that never named its run, a recovery already begun): that one is finished here,
    // with every check of recoverStaleLease, so that a run still alive is never recovered.
    // When it cannot be finished the profile asks for recovery.
    ProfileLifecycleViewState observe(const AppProfile& profile, const ProfilePaths& paths) override;
    std::optional<ProcessSnapshot> status(const Uuid& profileID, const ProfilePaths& paths) override;
    ProcessSnapshot launchWithManagedEnvironment(
        const Uuid& profileID, const CodexInstallation& installation, const ProfilePaths& paths,
        const std::optional<ProfileProxyConfiguration>& proxy,
        const std::vector<ProfileEnvironmentVariable>& environmentVariables,
        const std::vector<std::string>& launchArguments, const ManagedEnvironment& managedEnvironment) override;
    ProcessSnapshot launchVLESSWithManagedEnvironment(
        const Uuid& profileID, const CodexInstallation& installation, const ProfilePaths& paths,
        const Uuid& connectionID, const VLESSRealityConfiguration& configuration,
        const std::vector<ProfileEnvironmentVariable>& environmentVariables,
        const std::vector<std::string>& launchArguments, const ManagedEnvironment& managedEnvironment) override;
    ProcessSnapshot stop(const Uuid& profileID, const ProfilePaths& paths, double timeoutSeconds) override;
    ProcessSnapshot confirmCompletion(const Uuid& profileID, const Uuid& runID, const ProfilePaths& paths) override;
    void recoverStaleLease(const Uuid& profileID, const ProfilePaths& paths) override;
    std::optional<ProcessLaunchPlan> launchedPlan(const Uuid& profileID, const Uuid& runID) override;

private:
    // Finishes a recovery cut short, if the profile has one; whether it did.
    bool finishInterruptedRecovery(const Uuid& profileID, const ProfilePaths& paths);

    Members members_;
};

}  // namespace morvanta
