#pragma once

#include <cstdint>
#include <memory>

#include "app/AppUpdateControlling.h"
#include "app/Clock.h"
#include "app/CodexUpdateOpening.h"
#include "app/DesktopServices.h"
#include "app/Executors.h"
#include "app/ProfileLifecycleServicing.h"
#include "app/ProfileUIActions.h"
#include "app/ProxyIncident.h"
#include "app/UuidSource.h"
#include "app/VLESSConnectionTesting.h"
#include "core/adapters/ApplicationBundleInspection.h"
#include "core/adapters/CodexCompatibilityProbe.h"
#include "core/foundation/PreferencesStore.h"
#include "core/profiles/ProfileNetworkRouteProbing.h"
#include "core/profiles/ProfileStoring.h"
#include "core/sidecar/ProfileTrafficObserver.h"
#include "core/supervision/ProfileActivityJournal.h"
#include "core/supervision/ProfileActivityReader.h"
#include "core/usage/CodexUsageAppServerClient.h"
#include "core/usage/KeychainCredentialStores.h"
#include "core/usage/UsageResetNotifier.h"
#include "core/usage/YouTrackCredentialMutationCoordinator.h"

namespace morvanta {

// Where the model runs and what of the desktop it reaches: none of it is a service the
// model calls for its workflows, and all of it is replaced in tests. Every member but
// `preferences` is required.
struct AppModelEnvironment {
    std::shared_ptr<MainExecutor> main;
    std::shared_ptr<BackgroundExecutor> background;
    std::shared_ptr<const Clock> clock;
    std::shared_ptr<UuidSource> uuids;
    std::shared_ptr<Pasteboard> pasteboard;
    std::shared_ptr<FileRevealer> fileRevealer;
    std::shared_ptr<const ApplicationActivity> activity;
    std::shared_ptr<DetachedSpawner> spawner;
    // The program's one preferences store, where the update controller keeps its records;
    // may be null (nothing is remembered).
    std::shared_ptr<PreferencesStore> preferences;
    // Makes the one update controller; the model asks once, while it is built. The
    // production composition (AppModel::production) fills in the signed feed's own
    // (ProductionUpdateControllerFactory) when this is null.
    std::shared_ptr<const AppUpdateControllerFactory> updateControllers;
};

// The activity reader's limits: files, events, and bytes per file.
inline constexpr std::int64_t kActivityReaderMaximumFiles = 200;
inline constexpr std::int64_t kActivityReaderMaximumEvents = 500;
inline constexpr std::int64_t kActivityReaderMaximumFileBytes = 1'048'576;

// Every service the model calls, in the order the model takes them. Each is fixed for the
// model's life. Background jobs hold them by shared ownership: releasing the model
// releases its references, never a job's. Every member but `usageResetDefaults` (no store:
// the switches keep their defaults) is required.
struct AppModelServices {
    std::shared_ptr<const CodexInspecting> inspector;
    std::shared_ptr<const CodexInspecting> claudeInspector;
    std::shared_ptr<const CodexInspecting> zcodeInspector;
    std::shared_ptr<const CodexInspecting> chromeInspector;
    std::shared_ptr<const ProfileStoring> repository;
    std::shared_ptr<ProfileUIActions> actions;
    std::shared_ptr<ProfileLifecycleServicing> lifecycle;
    std::shared_ptr<const CodexCompatibilityChecking> compatibilityChecker;
    std::shared_ptr<const CodexUsageStreaming> usageClient;
    std::shared_ptr<const ProfileTrafficObserving> trafficObserver;
    std::shared_ptr<UsageResetNotifying> usageResetNotifier;
    std::shared_ptr<PreferencesStore> usageResetDefaults;
    std::shared_ptr<VLESSConnectionTesting> proxyTester;
    std::shared_ptr<const ProfileNetworkRouteProbing> networkRouteTester;
    std::shared_ptr<ProxyIncidentNotifying> proxyIncidentNotifier;
    std::shared_ptr<const ProfileActivityJournal> activityJournal;
    ProfileActivityReader activityReader{kActivityReaderMaximumFiles, kActivityReaderMaximumEvents,
                                         kActivityReaderMaximumFileBytes};
    std::shared_ptr<CodexUpdateOpening> codexUpdateOpener;
    std::shared_ptr<YouTrackCredentialStoring> youTrackCredentials;
    std::shared_ptr<YouTrackCredentialMutationCoordinator> youTrackCredentialCoordinator;
};

// Services that a caller of the production composition may make itself; each factory
// is called once per model. Without one the composition builds the desktop's own
// (SystemProfileUIActions, SystemCodexUpdateOpener) over the environment's seams.
struct AppModelProductionFactories {
    std::function<std::shared_ptr<ProfileUIActions>()> profileUIActions;
    std::function<std::shared_ptr<CodexUpdateOpening>()> codexUpdateOpener;
};

}  // namespace morvanta
