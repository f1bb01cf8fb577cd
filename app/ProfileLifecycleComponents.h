#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/adapters/LaunchPlan.h"
#include "core/foundation/CodexInstallation.h"
#include "core/foundation/LiveProcessIdentity.h"
#include "core/foundation/ProfilePaths.h"
#include "core/foundation/Uuid.h"
#include "core/foundation/VLESSRuntimeHealth.h"
#include "core/profiles/ProfileEnvironment.h"
#include "core/profiles/ProfileProxyConfiguration.h"
#include "core/proxy/VLESSRealityConfiguration.h"
#include "core/sidecar/XraySidecarHandle.h"
#include "core/supervision/ProcessSnapshot.h"
#include "core/supervision/ProfileRuntimeObserver.h"
#include "core/supervision/RestoredProxyObservation.h"

namespace morvanta {

// The few operations the lifecycle service needs of each core component. The production
// forms forward to the real components (ProductionLifecycleComponents.h); tests put
// recording stand-ins in their place. Each component serialises itself.

class LifecycleProcessSupervising {
public:
    virtual ~LifecycleProcessSupervising() = default;
    virtual std::optional<ProcessSnapshot> status(const Uuid& profileID, const ProfilePaths& paths) = 0;
    virtual ProcessSnapshot stop(const Uuid& profileID, const ProfilePaths& paths, double timeoutSeconds) = 0;
    virtual ProcessSnapshot confirmCompletion(const Uuid& profileID, const Uuid& runID,
                                              const ProfilePaths& paths) = 0;
    virtual void canRecoverStaleLease(const Uuid& profileID, const ProfilePaths& paths) = 0;
    virtual void recoverStaleLease(const Uuid& profileID, const ProfilePaths& paths) = 0;
    // Whether the profile's lease is what a launch or a recovery cut short by the end of its
    // process left, for a start to finish by itself.
    virtual bool hasInterruptedRecovery(const Uuid& profileID, const ProfilePaths& paths) = 0;
};

class LifecycleSidecarSupervising {
public:
    virtual ~LifecycleSidecarSupervising() = default;
    virtual XraySidecarHandle start(const Uuid& profileID, const Uuid& connectionID,
                                    const VLESSRealityConfiguration& configuration,
                                    const ProfilePaths& paths) = 0;
    virtual void attach(const Uuid& profileID, const ProcessSnapshot& run) = 0;
    [[nodiscard]] virtual std::optional<XraySidecarHandle> handle(const Uuid& profileID) const = 0;
    [[nodiscard]] virtual std::optional<std::string> continuityWarning(const Uuid& profileID) const = 0;
    // Never throws.
    virtual std::optional<VLESSRuntimeHealth> runtimeHealth(const Uuid& profileID,
                                                            double minimumProbeInterval) = 0;
    virtual bool hasDurableSidecar(const Uuid& profileID, const ProfilePaths& paths) = 0;
    // Never throws; only that generation when one is given.
    virtual void stop(const Uuid& profileID, const std::optional<Uuid>& generation) = 0;
    virtual void recover(const Uuid& profileID, const ProfilePaths& paths) = 0;
    // Never throws.
    virtual RestoredProxyObservation observeRestoredProxyRoute(
        const ProfilePaths& paths, const Uuid& connectionID, const ProcessSnapshot& run,
        const std::optional<LiveProcessIdentity>& rootIdentity) = 0;
};

// One managed application's adapter, bound to the shared process supervisor.
class LifecycleLaunchAdapting {
public:
    using ManagedEnvironment = std::map<std::string, std::string>;

    virtual ~LifecycleLaunchAdapting() = default;
    // Only Claude desktop's adapter takes a managed environment; the others are given none.
    [[nodiscard]] virtual CodexLaunchPlan makeLaunchPlan(
        const CodexInstallation& installation, const ProfilePaths& paths,
        const std::optional<ProfileProxyConfiguration>& proxy,
        const std::vector<ProfileEnvironmentVariable>& environmentVariables,
        const std::vector<std::string>& launchArguments,
        const ManagedEnvironment& managedEnvironment) const = 0;
    virtual ProcessSnapshot launch(const CodexLaunchPlan& plan) const = 0;
};

// The owner of the managed MCP block in a profile's Codex configuration.
class CodexConfigurationReconciling {
public:
    virtual ~CodexConfigurationReconciling() = default;
    // Removes a stale managed block and finishes or undoes an interrupted change of it.
    virtual void reconcile(const ProfilePaths& paths) = 0;
};

// Re-identifies a run that an earlier instance of the application left behind.
class LifecycleRunObserving {
public:
    virtual ~LifecycleRunObserving() = default;
    [[nodiscard]] virtual ProfileRuntimeObservation observeWithRoute(
        const ProfilePaths& paths, const std::filesystem::path& executableURL) const = 0;
};

// The per-profile YouTrack MCP runtime (local gateway plus managed block), when a
// composition has one.
class ProfileMCPRuntimeControlling {
public:
    // What prepare() set up for one launch; only the runtime that made it reads it.
    class Prepared {
    public:
        virtual ~Prepared() = default;
    };

    virtual ~ProfileMCPRuntimeControlling() = default;
    // Undoes its own steps when one of them fails.
    virtual std::shared_ptr<Prepared> prepare(const Uuid& profileID, const ProfilePaths& paths,
                                              const std::optional<ProfileProxyConfiguration>& proxy) = 0;
    // Never throws.
    virtual void activate(const std::shared_ptr<Prepared>& prepared, const Uuid& runID) = 0;
    virtual void rollback(const std::shared_ptr<Prepared>& prepared, const ProfilePaths& paths) = 0;
    // With no run identifier the runtime reconciles the profile's block unless it records
    // an active run for it.
    virtual void stop(const Uuid& profileID, const ProfilePaths& paths, const std::optional<Uuid>& runID) = 0;
};

// The four launch adapters.
struct LifecycleLaunchAdapters {
    std::shared_ptr<const LifecycleLaunchAdapting> codex;
    std::shared_ptr<const LifecycleLaunchAdapting> claude;
    std::shared_ptr<const LifecycleLaunchAdapting> zcode;
    std::shared_ptr<const LifecycleLaunchAdapting> chrome;
};

// What the production members of the lifecycle service are built over; one of each,
// shared by every member and every profile.
struct LifecycleComponents {
    std::shared_ptr<LifecycleProcessSupervising> supervisor;
    std::shared_ptr<LifecycleSidecarSupervising> sidecar;
    LifecycleLaunchAdapters adapters;
    std::shared_ptr<CodexConfigurationReconciling> provisioner;
    std::shared_ptr<const LifecycleRunObserving> runtimeObserver;
};

}  // namespace morvanta
