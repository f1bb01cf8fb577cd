/*
 * Builds the program's lifecycle services and wraps each one in the interface the lifecycle code
 * calls. `LifecycleCoreComponents::standard` creates the concrete objects: a process supervisor,
 * an Xray sidecar supervisor, four launch adapters and the MCP config provisioner.
 * `wrapCoreComponents` then puts thin forwarding classes around them. One `ProcessSupervisor` is
 * shared by the supervisor wrapper and by every adapter's `launch`, so processes started through
 * an adapter are the ones later queried, stopped and recovered. The wrappers hold no state of
 * their own beyond the pointers they forward to.
 */
#include "app/ProductionLifecycleComponents.h"

#include <utility>

#include "core/adapters/SignedBundleResources.h"
#include "core/usage/CodexMCPConfigProvisioner.h"

namespace morvanta {
namespace {

// Passes each call and its arguments straight to the wrapped `ProcessSupervisor`. The pointer is
// dereferenced without a check, so the component must be built with a non-null supervisor.
class SupervisorComponent final : public LifecycleProcessSupervising {
public:
    explicit SupervisorComponent(std::shared_ptr<ProcessSupervisor> supervisor)
        : supervisor_(std::move(supervisor)) {}

    std::optional<ProcessSnapshot> status(const Uuid& profileID, const ProfilePaths& paths) override {
        return supervisor_->status(profileID, paths);
    }
    ProcessSnapshot stop(const Uuid& profileID, const ProfilePaths& paths, double timeoutSeconds) override {
        return supervisor_->stop(profileID, paths, timeoutSeconds);
    }
    ProcessSnapshot confirmCompletion(const Uuid& profileID, const Uuid& runID,
                                      const ProfilePaths& paths) override {
        return supervisor_->confirmCompletion(profileID, runID, paths);
    }
    void canRecoverStaleLease(const Uuid& profileID, const ProfilePaths& paths) override {
        supervisor_->canRecoverStaleLease(profileID, paths);
    }
    void recoverStaleLease(const Uuid& profileID, const ProfilePaths& paths) override {
        supervisor_->recoverStaleLease(profileID, paths);
    }
    bool hasInterruptedRecovery(const Uuid& profileID, const ProfilePaths& paths) override {
        return supervisor_->hasInterruptedRecovery(profileID, paths);
    }

private:
    std::shared_ptr<ProcessSupervisor> supervisor_;
};

// Forwards every lifecycle sidecar call to the `XraySidecarSupervisor` unchanged. Like the
// supervisor wrapper, it needs a non-null pointer because no call checks it.
class SidecarComponent final : public LifecycleSidecarSupervising {
public:
    explicit SidecarComponent(std::shared_ptr<XraySidecarSupervisor> sidecar) : sidecar_(std::move(sidecar)) {}

    XraySidecarHandle start(const Uuid& profileID, const Uuid& connectionID,
                            const VLESSRealityConfiguration& configuration,
                            const ProfilePaths& paths) override {
        return sidecar_->start(profileID, connectionID, configuration, paths);
    }
    void attach(const Uuid& profileID, const ProcessSnapshot& run) override { sidecar_->attach(profileID, run); }
    [[nodiscard]] std::optional<XraySidecarHandle> handle(const Uuid& profileID) const override {
        return sidecar_->handle(profileID);
    }
    [[nodiscard]] std::optional<std::string> continuityWarning(const Uuid& profileID) const override {
        return sidecar_->continuityWarning(profileID);
    }
    std::optional<VLESSRuntimeHealth> runtimeHealth(const Uuid& profileID, double minimumProbeInterval) override {
        return sidecar_->runtimeHealth(profileID, minimumProbeInterval);
    }
    bool hasDurableSidecar(const Uuid& profileID, const ProfilePaths& paths) override {
        return sidecar_->hasDurableSidecar(profileID, paths);
    }
    void stop(const Uuid& profileID, const std::optional<Uuid>& generation) override {
        sidecar_->stop(profileID, generation);
    }
    void recover(const Uuid& profileID, const ProfilePaths& paths) override { sidecar_->recover(profileID, paths); }
    RestoredProxyObservation observeRestoredProxyRoute(const ProfilePaths& paths, const Uuid& connectionID,
                                                       const ProcessSnapshot& run,
                                                       const std::optional<LiveProcessIdentity>& rootIdentity) override {
        return sidecar_->observeRestoredProxyRoute(paths, connectionID, run, rootIdentity);
    }

private:
    std::shared_ptr<XraySidecarSupervisor> sidecar_;
};

// ZCode, Chrome and Codex plan without a managed environment.
template <class Adapter>
class AdapterComponent final : public LifecycleLaunchAdapting {
public:
    // Keeps shared ownership of both the adapter and the supervisor, so either one lives as long
    // as any component that uses it.
    AdapterComponent(std::shared_ptr<const Adapter> adapter, std::shared_ptr<ProcessSupervisor> supervisor)
        : adapter_(std::move(adapter)), supervisor_(std::move(supervisor)) {}

    [[nodiscard]] CodexLaunchPlan makeLaunchPlan(const CodexInstallation& installation, const ProfilePaths& paths,
                                                 const std::optional<ProfileProxyConfiguration>& proxy,
                                                 const std::vector<ProfileEnvironmentVariable>& environmentVariables,
                                                 const std::vector<std::string>& launchArguments,
                                                 const ManagedEnvironment& managedEnvironment) const override {
        // `if constexpr` picks the branch at compile time. Only the Claude adapter's
        // `makeLaunchPlan` takes the managed environment; for every other adapter the argument is
        // dropped, and the `(void)` cast stops the unused-parameter warning.
        if constexpr (std::is_same_v<Adapter, ClaudeLaunchAdapter>) {
            return adapter_->makeLaunchPlan(installation, paths, proxy, environmentVariables, launchArguments,
                                            managedEnvironment);
        } else {
            (void)managedEnvironment;
            return adapter_->makeLaunchPlan(installation, paths, proxy, environmentVariables, launchArguments);
        }
    }
    // Hands the adapter the shared supervisor by reference. A process started here is therefore
    // registered with the same supervisor that `SupervisorComponent` asks about status, stop and
    // stale leases.
    ProcessSnapshot launch(const CodexLaunchPlan& plan) const override { return adapter_->launch(plan, *supervisor_); }

private:
    std::shared_ptr<const Adapter> adapter_;
    std::shared_ptr<ProcessSupervisor> supervisor_;
};

// Holds no state: each call builds a fresh `ProfileRuntimeObserver`, so nothing carries over from
// one observation to the next.
class RuntimeObserverComponent final : public LifecycleRunObserving {
public:
    [[nodiscard]] ProfileRuntimeObservation observeWithRoute(const ProfilePaths& paths,
                                                             const std::filesystem::path& executableURL) const override {
        return ProfileRuntimeObserver().observeWithRoute(paths, executableURL);
    }
};

class ProvisionerComponent final : public CodexConfigurationReconciling {
public:
    // Stores a reference and does not own the object, so the provisioner must outlive this
    // component. `standard` passes the process-wide `shared()` instance to meet that need.
    explicit ProvisionerComponent(CodexMCPConfigProvisioner& provisioner) : provisioner_(provisioner) {}
    void reconcile(const ProfilePaths& paths) override { provisioner_.reconcile(paths); }

private:
    CodexMCPConfigProvisioner& provisioner_;
};

// Deduces `Adapter` from the pointer passed in and returns the adapter as the const launch
// interface. The supervisor pointer is copied, which adds one more owner of it.
template <class Adapter>
std::shared_ptr<const LifecycleLaunchAdapting> bind(std::shared_ptr<const Adapter> adapter,
                                                    const std::shared_ptr<ProcessSupervisor>& supervisor) {
    return std::make_shared<const AdapterComponent<Adapter>>(std::move(adapter), supervisor);
}

}  // namespace

// Each call creates new supervisor, sidecar and adapter objects; two calls share only the
// provisioner returned by `shared()`. The approval directory is used by the Codex adapter alone.
LifecycleCoreComponents LifecycleCoreComponents::standard(const std::filesystem::path& approvalBaseDirectory) {
    auto sidecar = std::make_shared<XraySidecarSupervisor>();
    // Routes an older build started are confirmed only for the sealed programs of our bundle.
    sidecar->verifyLegacyBinaries = [](const LiveProcessIdentity& guardian, const LiveProcessIdentity& xray) {
        // Whatever `signedBundleResources` returns for the guardian and xray identities is the
        // check's result; the lambda adds no logic of its own.
        return signedBundleResources(guardian, xray);
    };
    // Designated initializers must follow the order in which the struct declares its members, so
    // reordering these fields means reordering the struct to match.
    return {
        .supervisor = std::make_shared<ProcessSupervisor>(),
        .sidecar = std::move(sidecar),
        .codex = std::make_shared<const CodexLaunchAdapter>(approvalBaseDirectory),
        .claude = std::make_shared<const ClaudeLaunchAdapter>(),
        .zcode = std::make_shared<const ZCodeLaunchAdapter>(),
        .chrome = std::make_shared<const ChromeLaunchAdapter>(),
        // Shared with the MCP runtime, whose block changes its lock keeps apart from ours.
        .provisioner = std::make_shared<ProvisionerComponent>(CodexMCPConfigProvisioner::shared()),
    };
}

// Copies only shared pointers and never the concrete objects. Wrapping the same core twice gives
// wrappers that drive the same supervisor and sidecar. `core.supervisor` goes to the supervisor
// wrapper and all four adapters alike. The provisioner passes through unwrapped because `standard`
// already built it as the interface type. The runtime observer is created fresh here.
LifecycleComponents wrapCoreComponents(const LifecycleCoreComponents& core) {
    return {
        .supervisor = std::make_shared<SupervisorComponent>(core.supervisor),
        .sidecar = std::make_shared<SidecarComponent>(core.sidecar),
        .adapters =
            {
                .codex = bind(core.codex, core.supervisor),
                .claude = bind(core.claude, core.supervisor),
                .zcode = bind(core.zcode, core.supervisor),
                .chrome = bind(core.chrome, core.supervisor),
            },
        .provisioner = core.provisioner,
        .runtimeObserver = std::make_shared<const RuntimeObserverComponent>(),
    };
}

}  // namespace morvanta
