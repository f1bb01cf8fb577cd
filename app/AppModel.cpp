/*
 * Builds the application model: it first checks that every required environment member and service
 * is present, then stores them, draws two fresh identifiers, makes the update controller, reads
 * the two notification switches and creates the connection library. The check runs inside the
 * initializer of observers_, ahead of the members that follow it, so a missing piece throws
 * std::invalid_argument before those are constructed. The remaining members guard the main thread,
 * start detached workflows on the model's executors and track which catalog load is current.
 */
#include "app/AppModel.h"

#include <cassert>
#include <stdexcept>
#include <utility>

#include "app/PreferenceKeys.h"

namespace morvanta {
namespace {

// Works for anything testable as a boolean, such as a shared pointer or a std::function; the
// message names the missing piece.
template <typename Pointer>
void require(const Pointer& pointer, const char* name) {
    if (!pointer) {
        throw std::invalid_argument(std::string("AppModel needs ") + name);
    }
}

// The preferences store is not among these, so it may be null.
void requireComplete(const AppModelEnvironment& environment) {
    require(environment.main, "a main executor");
    require(environment.background, "a background executor");
    require(environment.clock, "a clock");
    require(environment.uuids, "a UUID source");
    require(environment.pasteboard, "a pasteboard");
    require(environment.fileRevealer, "a file revealer");
    require(environment.activity, "an application activity");
    require(environment.spawner, "a detached spawner");
    require(environment.updateControllers, "an update controller factory");
}

// usageResetDefaults is not required; readNotificationSwitches falls back to defaults without it.
void requireComplete(const AppModelServices& services) {
    require(services.inspector, "inspector");
    require(services.claudeInspector, "claudeInspector");
    require(services.zcodeInspector, "zcodeInspector");
    require(services.chromeInspector, "chromeInspector");
    require(services.repository, "repository");
    require(services.actions, "actions");
    require(services.lifecycle, "lifecycle");
    require(services.compatibilityChecker, "compatibilityChecker");
    require(services.usageClient, "usageClient");
    require(services.trafficObserver, "trafficObserver");
    require(services.usageResetNotifier, "usageResetNotifier");
    require(services.proxyTester, "proxyTester");
    require(services.networkRouteTester, "networkRouteTester");
    require(services.proxyIncidentNotifier, "proxyIncidentNotifier");
    require(services.activityJournal, "activityJournal");
    require(services.codexUpdateOpener, "codexUpdateOpener");
    require(services.youTrackCredentials, "youTrackCredentials");
    require(services.youTrackCredentialCoordinator, "youTrackCredentialCoordinator");
}

// The main executor of a complete environment; checked before any member uses it.
std::shared_ptr<MainExecutor> checkedMain(const AppModelEnvironment& environment,
                                          const AppModelServices& services) {
    requireComplete(environment);
    requireComplete(services);
    return environment.main;
}

}  // namespace

// The lambda keeps its own copy of the main executor, because environment is moved into
// environment_ afterwards. loadGeneration_ and trafficRefreshToken_ come after environment_, so
// freshIdentifier() can already use the stored UUID source.
AppModel::AppModel(AppModelEnvironment environment, std::filesystem::path baseDirectory,
                   bool isDevelopmentStorage, AppModelServices services)
    : observers_([main = checkedMain(environment, services)] { return main->isMainThread(); }),
      environment_(std::move(environment)),
      baseDirectory_(std::move(baseDirectory)),
      isDevelopmentStorage_(isDevelopmentStorage),
      services_(std::move(services)),
      loadGeneration_(freshIdentifier()),
      trafficRefreshToken_(freshIdentifier()) {
    assertMainThread();
    // The factory receives the environment's preferences store, which may be null.
    updates_ = environment_.updateControllers->makeController(environment_.preferences);
    readNotificationSwitches();
    proxyRepository_ = std::make_shared<VLESSConnectionRepository>(baseDirectory_);
}

AppModel::~AppModel() = default;

Subscription AppModel::subscribe(std::function<void(AppModelField)> willChange,
                                 std::function<void(AppModelField)> didChange) {
    assertMainThread();
    return observers_.subscribe(std::move(willChange), std::move(didChange));
}

void AppModel::dismissActionError() {
    assertMainThread();
    actionError.set(std::nullopt);
}

// assert compiles away under NDEBUG, so release builds do not check.
void AppModel::assertMainThread() const { assert(environment_.main->isMainThread()); }

void AppModel::startWorkflow(Task<void> workflow) {
    assertMainThread();
    startDetached(taskContext(), std::move(workflow));
}

// Carries an observer of lifetime_, the last member and so the first destroyed, which is how a
// workflow can tell the model is gone.
TaskContext AppModel::taskContext() const {
    return TaskContext{environment_.main, environment_.background, lifetime_.observer()};
}

Uuid AppModel::beginLoadGeneration() {
    assertMainThread();
    // Each load gets a new identifier, so an earlier load's identifier no longer compares equal in
    // isCurrentLoadGeneration.
    loadGeneration_ = freshIdentifier();
    return loadGeneration_;
}

bool AppModel::isCurrentLoadGeneration(const Uuid& generation) const {
    assertMainThread();
    return loadGeneration_ == generation;
}

void AppModel::readNotificationSwitches() {
    // A value stored with another type (the text "false", the integer 1) counts as unset.
    const std::shared_ptr<PreferencesStore>& store = services_.usageResetDefaults;
    // Without a store every key reads as unset, giving the defaults below: reset alerts on, Do Not
    // Disturb off.
    const auto stored = [&store](std::string_view key) {
        return store ? store->boolValue(key) : std::nullopt;
    };
    usageResetNotificationsEnabled.set(stored(PreferenceKeys::usageResetNotificationsEnabled).value_or(true));
    doNotDisturbEnabled.set(stored(PreferenceKeys::doNotDisturbEnabled).value_or(false));
}

}  // namespace morvanta
