#pragma once

#include <utility>

#include "app/AppModel.h"

namespace morvanta::testing {

// What tests see of the model beyond its public face: its private bookkeeping, its
// services, and the plumbing its workflows are built on. Main thread, like the model.
class AppModelAccess {
public:
    static const AppModelServices& services(const AppModel& model) { return model.services_; }
    static const std::shared_ptr<VLESSConnectionRepository>& proxyRepository(const AppModel& model) {
        return model.proxyRepository_;
    }

    static const Uuid& loadGeneration(const AppModel& model) { return model.loadGeneration_; }
    static const Uuid& trafficRefreshToken(const AppModel& model) { return model.trafficRefreshToken_; }
    static bool proxyMutationInProgress(const AppModel& model) { return model.proxyMutationInProgress_; }
    static const std::optional<Uuid>& savingProfileID(const AppModel& model) { return model.savingProfileID_; }
    static const std::set<Uuid>& notifiedProxyFailures(const AppModel& model) {
        return model.notifiedProxyFailures_;
    }
    static const std::optional<Uuid>& creationToken(const AppModel& model) { return model.creationToken_; }
    static const AppModel::Map<Uuid>& lifecycleTokens(const AppModel& model) { return model.lifecycleTokens_; }
    static const AppModel::Map<std::uint64_t>& lifecycleRevisions(const AppModel& model) {
        return model.lifecycleRevisions_;
    }
    static const AppModel::Map<ProfileLifecycleViewState>& qaLifecycleOverrides(const AppModel& model) {
        return model.qaLifecycleOverrides_;
    }
    static const AppModel::Map<ProfileDiagnosticsReport>& qaDiagnosticsOverrides(const AppModel& model) {
        return model.qaDiagnosticsOverrides_;
    }
    static std::size_t usageTaskCount(const AppModel& model) { return model.usageTasks_.size(); }
    static const AppModel::Map<Uuid>& usageTokens(const AppModel& model) { return model.usageTokens_; }
    static const AppModel::Map<ProfileTrafficObservationContext>& trafficContexts(const AppModel& model) {
        return model.trafficContexts_;
    }

    static void startWorkflow(AppModel& model, Task<void> workflow) { model.startWorkflow(std::move(workflow)); }
    static Uuid beginLoadGeneration(AppModel& model) { return model.beginLoadGeneration(); }
    static bool isCurrentLoadGeneration(const AppModel& model, const Uuid& generation) {
        return model.isCurrentLoadGeneration(generation);
    }

    static void appendActivity(AppModel& model, const AppProfile& profile, ProfileActivityKind kind,
                               std::optional<std::string> proxyName, std::string detail) {
        model.appendActivity(profile, kind, std::move(proxyName), std::move(detail));
    }
    static void markProxyUnavailable(AppModel& model, const AppProfile& profile, bool runtimeDisconnect) {
        model.markProxyUnavailable(profile, runtimeDisconnect);
    }
    static void applyRuntimeProxyHealth(AppModel& model, const Uuid& profileID) {
        model.applyRuntimeProxyHealth(profileID);
    }
    static std::optional<ProfileRunMetadata> runMetadata(const ProfileLifecycleViewState& state) {
        return AppModel::runMetadata(state);
    }

    // Usage monitors and traffic observation.
    static void syncUsageMonitors(AppModel& model) { model.syncUsageMonitors(); }
    static bool isUsageActive(const AppModel& model, const Uuid& profileID) { return model.isUsageActive(profileID); }
    static bool hasUsageTask(const AppModel& model, const Uuid& profileID) {
        return model.usageTasks_.contains(profileID);
    }
    // The route of the profile's stored monitor context; none without one.
    static std::optional<ProfileUsageRoute> usageContextRoute(const AppModel& model, const Uuid& profileID) {
        const auto found = model.usageContexts_.find(profileID);
        return found == model.usageContexts_.end() ? std::nullopt : std::optional(found->second.route);
    }
    static std::size_t usageContextCount(const AppModel& model) { return model.usageContexts_.size(); }
    static void applyUsageEvent(AppModel& model, const CodexUsageMonitorEvent& event, const Uuid& profileID,
                                const Uuid& token) {
        model.applyUsageEvent(event, profileID, token);
    }
    static void startTrafficRefresh(AppModel& model) { model.startWorkflow(model.refreshTrafficObservations()); }
    static void invalidateTrafficObservation(AppModel& model, const Uuid& profileID) {
        model.invalidateTrafficObservation(profileID);
    }
    // The catalog load's lower steps, and the bookkeeping a lifecycle operation keeps, for
    // tests that stand in for an operation beginning or ending between two load steps.
    static Task<ProfileLoadOutcome> loadProfileContext(AppModel& model) { return model.loadProfileContext(); }
    static void applyProfileContext(AppModel& model, const ProfileLoadOutcome& outcome, bool updateCatalog,
                                    const std::optional<AppModel::Map<InstallationViewState>>& baseline) {
        model.applyProfileContext(outcome, updateCatalog, baseline);
    }
    static AppModel::Map<Uuid>& lifecycleTokens(AppModel& model) { return model.lifecycleTokens_; }
    static AppModel::Map<std::uint64_t>& lifecycleRevisions(AppModel& model) { return model.lifecycleRevisions_; }
    static AppModel::Map<ProfileTrafficObservationContext>& trafficContexts(AppModel& model) {
        return model.trafficContexts_;
    }

    // Lifecycle operations: the begin and completion a launch goes through, and the run an
    // action targets.
    using LifecycleOperation = AppModel::LifecycleOperation;
    using LifecycleActionExecution = AppModel::LifecycleActionExecution;
    using LifecycleStatusResolution = AppModel::LifecycleStatusResolution;
    static LifecycleOperation beginLifecycleOperation(AppModel& model, const Uuid& profileID) {
        return model.beginLifecycleOperation(profileID);
    }
    static void completeLifecycleOperation(AppModel& model, const LifecycleOperation& operation,
                                           const Uuid& profileID, ProfileLifecycleAction kind,
                                           const std::optional<ProfileRunMetadata>& expectedRun,
                                           const LifecycleActionExecution& execution) {
        model.completeLifecycleOperation(operation, profileID, kind, expectedRun, execution);
    }
    static std::optional<ProfileRunMetadata> runMetadata(const AppModel& model, const Uuid& profileID,
                                                         ProfileLifecycleAction action) {
        return model.runMetadata(profileID, action);
    }

    static AppModel::Map<std::shared_ptr<ClaudeBrowserBridge>>& claudeBrowserBridges(AppModel& model) {
        return model.claudeBrowserBridges_;
    }

    // Launch: the workflow itself, the proxy-failure test, where bridges bind, and the
    // bookkeeping a launch reads (a settings save in progress, announced proxy failures).
    static Task<> launchProfile(AppModel& model, AppProfile profile, bool forceSystemRoute,
                                CancellationToken cancellation = {}) {
        return model.launchProfile(std::move(profile), forceSystemRoute, std::move(cancellation));
    }
    static bool isProxyLaunchFailure(std::string_view message) { return AppModel::isProxyLaunchFailure(message); }
    static ClaudeBrowserBridge::Options& claudeBrowserBridgeOptions(AppModel& model) {
        return model.claudeBrowserBridgeOptions_;
    }
    static std::optional<Uuid>& savingProfileID(AppModel& model) { return model.savingProfileID_; }
    static std::set<Uuid>& notifiedProxyFailures(AppModel& model) { return model.notifiedProxyFailures_; }
    // Profile deletion: whether a launch of the profile is refused because of it.
    static bool isLaunchBlockedByDeletion(const AppModel& model, const Uuid& profileID) {
        return model.isLaunchBlockedByDeletion(profileID);
    }

    // Stores into a field only the model writes, as one of its members would.
    template <typename T>
    static void publish(ModelOwnedField<T>& field, T value) {
        field.set(std::move(value));
    }
    // Stores one profile's entry of a per-profile field.
    template <typename T>
    static void publishEntry(ModelOwnedField<AppModel::Map<T>>& field, const Uuid& profileID, T value) {
        AppModel::Map<T> map = field();
        map.insert_or_assign(profileID, std::move(value));
        field.set(std::move(map));
    }
    // Raises a proxy incident of the profile, as the model does when its route fails: its
    // banner and alert show. Returns the incident.
    static ProxyIncident raiseProxyIncident(AppModel& model, const Uuid& profileID, std::string profileName,
                                            ProxyIncident::Context context = ProxyIncident::Context::stopped,
                                            Uuid id = Uuid::random()) {
        ProxyIncident incident;
        incident.context = context;
        incident.id = id;
        incident.profileID = profileID;
        incident.profileName = std::move(profileName);
        publish(model.proxyIncident, std::optional<ProxyIncident>(incident));
        return incident;
    }
    // One profile's entry of a per-profile field, if it has one.
    template <typename T>
    [[nodiscard]] static std::optional<T> entry(const ModelOwnedField<AppModel::Map<T>>& field, const Uuid& profileID) {
        const AppModel::Map<T>& map = field();
        const auto found = map.find(profileID);
        return found == map.end() ? std::nullopt : std::optional<T>(found->second);
    }

    // Status refresh: a pass started as a workflow of its own, and one resolution applied.
    static void startStatusRefresh(AppModel& model) { model.startWorkflow(model.refreshLifecycleStates()); }
    static void applyStatusResolution(AppModel& model, const LifecycleStatusResolution& resolution,
                                      const Uuid& profileID, bool clearMessage) {
        model.applyStatusResolution(resolution, profileID, clearMessage);
    }
    // The reset baselines, as the usage monitors feed them.
    static CodexUsageResetDetector& usageResetDetector(AppModel& model) { return model.usageResetDetector_; }
    // Paired Chrome: the bridge's handler and the two routing steps.
    static ClaudeBrowserBridge::Handler claudeBrowserBridgeHandler(AppModel& model) {
        return model.claudeBrowserBridgeHandler();
    }
    static Task<bool> openURLInPairedChrome(AppModel& model, std::string url, std::optional<Uuid> source) {
        return model.openURLInPairedChrome(std::move(url), source);
    }
    static Task<bool> launchPairedChrome(AppModel& model, std::string url, OAuthChromeRoute route) {
        return model.launchPairedChrome(std::move(url), std::move(route), OAuthChromeRouter());
    }
};

}  // namespace morvanta::testing
