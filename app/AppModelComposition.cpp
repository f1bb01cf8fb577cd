/*
 * Builds the production AppModel. It fills in an update controller factory when the environment
 * has none, makes each service over the base directory, and hands the set to AppModel. Profile
 * actions and the Codex update opener come from the caller's factories when those are set, and
 * otherwise from system defaults. Both notifiers share one notification server client and one
 * language source.
 */
#include <stdexcept>
#include <utility>

#include "app/AppModel.h"
#include "app/AppUpdateController.h"
#include "app/CodexUpdateOpening.h"
#include "app/ProfileUIActions.h"
#include "app/ManagedProfileLifecycleService.h"
#include "core/adapters/CodexBundleInspector.h"
#include "core/adapters/CodexCompatibilityApprovalStore.h"
#include "core/adapters/ManagedBundleInspectors.h"
#include "core/profiles/ProfileNetworkRouteProbe.h"
#include "core/profiles/ProfileRepository.h"
#include "core/usage/DesktopNotifications.h"
#include "core/usage/DesktopUsageResetNotificationPlatform.h"

// The production composition: every service with its production settings. Building them
// touches no file, starts no process and opens no connection; all of that waits for the
// first catalog load.

namespace morvanta {
namespace {

// Passed to CodexCompatibilityProbe together with the base directory.
constexpr double kCompatibilityProbeTimeoutSeconds = 30;
// Copied into the usage client's options before they are moved into the client.
constexpr double kUsageRefreshIntervalSeconds = 60;

// Returns the factory's product. An empty std::function throws invalid_argument whose text ends
// with the name, e.g. "the production model needs a factory for profile actions".
template <typename Made>
Made made(const std::function<Made()>& factory, const char* name) {
    if (!factory) {
        throw std::invalid_argument(std::string("the production model needs a factory for ") + name);
    }
    return factory();
}

// Without a preferences store the language follows the system.
class NoStoredLanguage final : public LanguagePreferenceReading {
public:
    // Always empty, so currentAppLanguage gets no stored choice to apply.
    [[nodiscard]] std::optional<std::string> storedLanguage() const override { return std::nullopt; }
};

// Gives the platform three callbacks (is the app active, post to main, current language) plus the
// shared notifications client, and passes the same main-thread poster to
// SystemUsageResetNotifier::make.
std::shared_ptr<UsageResetNotifying> makeUsageResetNotifier(
    const AppModelEnvironment& environment, std::shared_ptr<DesktopNotifications> notifications,
    std::shared_ptr<const LanguagePreferenceReading> language) {
    const std::shared_ptr<const ApplicationActivity> activity = environment.activity;
    // Weakly: the notifier must not keep the main executor alive after the program's end.
    const std::weak_ptr<MainExecutor> main = environment.main;
    // Once the main executor is gone, posted work is dropped rather than run on another thread.
    const MainThreadExecutor mainThread = [main](std::function<void()> work) {
        if (const std::shared_ptr<MainExecutor> executor = main.lock()) {
            executor->post(std::move(work));
        }
    };
    // A null activity counts as inactive instead of being dereferenced.
    auto platform = std::make_shared<DesktopUsageResetNotificationPlatform>(
        DesktopUsageResetNotificationPlatform::Environment{
            [activity] { return activity && activity->isActive(); }, mainThread,
            [language = std::move(language)] { return currentAppLanguage(*language); }},
        std::move(notifications));
    return SystemUsageResetNotifier::make(std::move(platform), mainThread);
}

}  // namespace

// The environment is taken by value so a missing update controller factory can be filled in before
// the environment moves into the model.
std::unique_ptr<AppModel> AppModel::production(AppModelEnvironment environment,
                                               const std::filesystem::path& baseDirectory,
                                               bool isDevelopmentStorage,
                                               const AppModelProductionFactories& factories) {
    const std::filesystem::path& base = baseDirectory;
    // Replaced only when the caller left it empty; the controller environment's system member
    // stays default-constructed.
    if (!environment.updateControllers) {
        // The signed update feed named by the program's own Info.plist.
        environment.updateControllers = std::make_shared<ProductionUpdateControllerFactory>(
            AppUpdateControllerEnvironment{.main = environment.main,
                                           .background = environment.background,
                                           .clock = environment.clock,
                                           .spawner = environment.spawner,
                                           .system = {}});
    }
    AppModelServices services;
    // The approval store is rooted at the same base directory as the repository and lifecycle
    // service.
    services.inspector =
        std::make_shared<CodexBundleInspector>(CodexCompatibilityApprovalStore(base));
    services.claudeInspector = std::make_shared<ClaudeBundleInspector>();
    services.zcodeInspector = std::make_shared<ZCodeBundleInspector>();
    services.chromeInspector = std::make_shared<ChromeBundleInspector>();
    services.repository = std::make_shared<ProfileRepository>(base);
    // The desktop actions over the environment's revealer and pasteboard, unless the
    // caller brings its own.
    services.actions = factories.profileUIActions
                           ? made(factories.profileUIActions, "profile actions")
                           : std::make_shared<SystemProfileUIActions>(environment.fileRevealer, environment.pasteboard);
    services.lifecycle = std::make_shared<ManagedProfileLifecycleService>(base);
    services.compatibilityChecker =
        std::make_shared<CodexCompatibilityProbe>(base, kCompatibilityProbeTimeoutSeconds);
    CodexUsageAppServerClientOptions usage;
    usage.refreshInterval = kUsageRefreshIntervalSeconds;
    services.usageClient = std::make_shared<CodexUsageAppServerClient>(std::move(usage));
    services.trafficObserver = std::make_shared<ProfileTrafficObserver>();
    // Preferences double as the language source; without them NoStoredLanguage stands in so the
    // notifiers always get a non-null reader.
    std::shared_ptr<const LanguagePreferenceReading> language = environment.preferences;
    if (!language) {
        language = std::make_shared<NoStoredLanguage>();
    }
    // Both notifiers go through one client of the notification server.
    const auto notifications = std::make_shared<SessionBusNotifications>();
    // The notifier copies its own handle of language, so the move at the incident notifier below
    // leaves it intact.
    services.usageResetNotifier = makeUsageResetNotifier(environment, notifications, language);
    // Unlike the language source, this keeps environment.preferences as it is, even when it is
    // null.
    services.usageResetDefaults = environment.preferences;
    // A supervisor of its own, apart from the lifecycle service's.
    services.proxyTester = std::make_shared<SidecarConnectionTester>();
    services.networkRouteTester = std::make_shared<ProfileNetworkRouteProbe>();
    // Language is moved here, after its last other use, and shares the notifications client with
    // the usage reset notifier.
    services.proxyIncidentNotifier = std::make_shared<SystemProxyIncidentNotifier>(
        environment.main, environment.background, notifications, environment.activity, std::move(language));
    services.activityJournal = std::make_shared<ProfileActivityJournal>();
    // Reads are bounded by a file count, an event count and a per-file byte size.
    services.activityReader = ProfileActivityReader(
        kActivityReaderMaximumFiles, kActivityReaderMaximumEvents, kActivityReaderMaximumFileBytes);
    services.codexUpdateOpener = factories.codexUpdateOpener
                                     ? made(factories.codexUpdateOpener, "the Codex update opener")
                                     : std::make_shared<SystemCodexUpdateOpener>(environment.spawner);
    services.youTrackCredentials = std::make_shared<YouTrackKeychainCredentialStore>();
    // The process-wide gate, shared by every model; nothing owns it through this pointer.
    services.youTrackCredentialCoordinator = std::shared_ptr<YouTrackCredentialMutationCoordinator>(
        std::shared_ptr<void>(), &YouTrackCredentialMutationCoordinator::shared());
    // The environment moves into the model only after every service above has read from it.
    return std::make_unique<AppModel>(std::move(environment), baseDirectory, isDevelopmentStorage,
                                      std::move(services));
}

}  // namespace morvanta
