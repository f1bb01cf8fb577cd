/*
 * Builds the production interface in dependency order: shared executors and an activity source,
 * the production model fed with system services and the caller's settings, then the language
 * objects, the facade and one QML engine installed with them. The destructor tears these down
 * engine first.
 */
#include "shell/ApplicationComposition.h"

#include <utility>

#include "app/Clock.h"
#include "app/DesktopServices.h"
#include "app/UuidSource.h"
#include "ui/InterfaceEngine.h"

namespace morvanta {

// The Qt executor is wrapped in a closable one, so the model's main-thread work can be shut off as
// the event loop ends.
ApplicationComposition::ApplicationComposition(ApplicationCompositionSettings settings,
                                               AppLanguageController& language)
    : main_(std::make_shared<ClosableMainExecutor>(std::make_shared<QtMainExecutor>())),
      background_(std::make_shared<ThreadBackgroundExecutor>()),
      activity_(std::make_shared<QtApplicationActivity>()) {
    const auto spawner = std::make_shared<SystemDetachedSpawner>();
    // Preferences and update controllers are moved out of the by-value settings; baseDirectory and
    // factories, read below, stay untouched.
    AppModelEnvironment environment{.main = main_,
                                    .background = background_,
                                    .clock = std::make_shared<SystemClock>(),
                                    .uuids = std::make_shared<RandomUuidSource>(),
                                    .pasteboard = std::make_shared<QtPasteboard>(),
                                    // The desktop's file manager over the session bus; the
                                    // folder through xdg-open when none answers there.
                                    .fileRevealer = std::make_shared<SessionBusFileRevealer>(
                                        std::string(), std::make_shared<XdgFileRevealer>()),
                                    .activity = activity_,
                                    .spawner = spawner,
                                    .preferences = std::move(settings.preferences),
                                    .updateControllers = std::move(settings.updateControllers)};
    model_ = AppModel::production(std::move(environment), settings.baseDirectory, settings.isDevelopmentStorage,
                                  settings.factories);
    // The language objects and the facade must all exist before the engine is installed, since
    // install is handed each of them.
    languageBridge_ = std::make_unique<LanguageBridge>(language);
    languageRefresh_ = std::make_unique<LanguageActivationRefresh>(language, *activity_);
    facade_ = std::make_unique<AppModelFacade>(*model_, main_, background_);
    engine_ = std::make_unique<QQmlApplicationEngine>();
    InterfaceEngine::install(*engine_, *languageBridge_, facade_.get());
}

// Resets run engine, facade, language refresh, language bridge, then model, so nothing is freed
// while an object built over it remains; the shared executors and activity go afterwards with the
// members.
ApplicationComposition::~ApplicationComposition() {
    engine_.reset();
    facade_.reset();
    languageRefresh_.reset();
    languageBridge_.reset();
    model_.reset();
}

}  // namespace morvanta
