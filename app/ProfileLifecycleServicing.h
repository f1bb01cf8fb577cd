#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/ProfileLifecycleViewState.h"
#include "core/foundation/CodexInstallation.h"
#include "core/foundation/ProfilePaths.h"
#include "core/foundation/Uuid.h"
#include "core/profiles/AppProfile.h"
#include "core/profiles/ProfileEnvironment.h"
#include "core/profiles/ProfileProxyConfiguration.h"
#include "core/proxy/VLESSRealityConfiguration.h"
#include "core/supervision/ProcessLaunchPlan.h"
#include "core/supervision/ProcessSnapshot.h"

namespace morvanta {

// The one door from the model to the supervisor, the sidecar, the adapters and the Codex
// configuration. Every operation blocks, so the model calls it only from background jobs, and
// each throws profileIdentifierMismatch when the paths belong to another profile.
class ProfileLifecycleServicing {
public:
    using ManagedEnvironment = std::map<std::string, std::string>;

    virtual ~ProfileLifecycleServicing() = default;

    virtual ProfileLifecycleViewState observe(const AppProfile& profile, const ProfilePaths& paths) = 0;

    virtual std::optional<ProcessSnapshot> status(const Uuid& profileID, const ProfilePaths& paths) = 0;

    virtual ProcessSnapshot launchWithManagedEnvironment(
        const Uuid& profileID, const CodexInstallation& installation, const ProfilePaths& paths,
        const std::optional<ProfileProxyConfiguration>& proxy,
        const std::vector<ProfileEnvironmentVariable>& environmentVariables,
        const std::vector<std::string>& launchArguments, const ManagedEnvironment& managedEnvironment) = 0;

    virtual ProcessSnapshot launchVLESSWithManagedEnvironment(
        const Uuid& profileID, const CodexInstallation& installation, const ProfilePaths& paths,
        const Uuid& connectionID, const VLESSRealityConfiguration& configuration,
        const std::vector<ProfileEnvironmentVariable>& environmentVariables,
        const std::vector<std::string>& launchArguments, const ManagedEnvironment& managedEnvironment) = 0;

    // timeoutSeconds bounds the wait for the process group to exit.
    virtual ProcessSnapshot stop(const Uuid& profileID, const ProfilePaths& paths, double timeoutSeconds) = 0;

    virtual ProcessSnapshot confirmCompletion(const Uuid& profileID, const Uuid& runID, const ProfilePaths& paths) = 0;

    virtual void recoverStaleLease(const Uuid& profileID, const ProfilePaths& paths) = 0;

    // The process plan this service launched the profile's run `runID` with: what a
    // program joining that run (a link handed to the running Chrome) must be started with.
    // Nothing for a run it did not launch, or once the profile has launched again.
    virtual std::optional<ProcessLaunchPlan> launchedPlan(const Uuid& profileID, const Uuid& runID) = 0;
};

}  // namespace morvanta
