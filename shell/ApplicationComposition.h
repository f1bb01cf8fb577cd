#pragma once

#include <QQmlApplicationEngine>

#include <filesystem>
#include <memory>

#include "app/AppLanguageController.h"
#include "app/AppModel.h"
#include "app/Executors.h"
#include "shell/LanguageActivationRefresh.h"
#include "ui/AppModelFacade.h"
#include "ui/LanguageBridge.h"
#include "ui/QtDesktopServices.h"
#include "ui/QtMainExecutor.h"

namespace morvanta {

// What the program's start-up hands to the interface.
struct ApplicationCompositionSettings {
    std::filesystem::path baseDirectory;
    bool isDevelopmentStorage = false;
    // The program's one store (standardPreferences()).
    std::shared_ptr<PreferencesStore> preferences;
    // Null: the signed update feed's own (see AppModelEnvironment).
    std::shared_ptr<const AppUpdateControllerFactory> updateControllers;
    AppModelProductionFactories factories;
};

// The interface over the real model: the production model on the Qt event loop (its main
// executor queues on the GUI thread, its blocking work runs on background threads), the
// facade the views see as AppModel, the language controller as UiLanguage (resolved again
// whenever the application becomes active), and one QML engine set up with all of them.
// Building it starts no work: the catalog is loaded when the start-up or a view asks.
// A QGuiApplication must exist; everything here lives on its thread.
class ApplicationComposition {
public:
    explicit ApplicationComposition(ApplicationCompositionSettings settings,
                                    AppLanguageController& language = AppLanguageController::shared());
    // The engine's objects go first, then the facade, then the model; background jobs
    // still running hold only what they own and are not waited for.
    ~ApplicationComposition();
    ApplicationComposition(const ApplicationComposition&) = delete;
    ApplicationComposition& operator=(const ApplicationComposition&) = delete;

    [[nodiscard]] AppModel& model() noexcept { return *model_; }
    [[nodiscard]] AppModelFacade& facade() noexcept { return *facade_; }
    [[nodiscard]] LanguageBridge& language() noexcept { return *languageBridge_; }
    [[nodiscard]] QtApplicationActivity& activity() noexcept { return *activity_; }
    [[nodiscard]] QQmlApplicationEngine& engine() noexcept { return *engine_; }
    [[nodiscard]] const std::shared_ptr<ThreadBackgroundExecutor>& background() const noexcept {
        return background_;
    }
    // The model's main executor: closed as the program's event loop ends.
    [[nodiscard]] std::shared_ptr<ClosableMainExecutor> main() const noexcept { return main_; }

private:
    std::shared_ptr<ClosableMainExecutor> main_;
    std::shared_ptr<ThreadBackgroundExecutor> background_;
    std::shared_ptr<QtApplicationActivity> activity_;
    std::unique_ptr<AppModel> model_;
    std::unique_ptr<LanguageBridge> languageBridge_;
    std::unique_ptr<LanguageActivationRefresh> languageRefresh_;
    std::unique_ptr<AppModelFacade> facade_;
    std::unique_ptr<QQmlApplicationEngine> engine_;
};

}  // namespace morvanta
