#include "app/AppLanguageController.h"

#include <utility>

#include "app/PreferenceKeys.h"
#include "app/StandardPreferences.h"

namespace morvanta {

namespace {

std::string storedChoice(const PreferencesStore& preferences) {
    // A value of another type counts as no choice, like an unknown text.
    return AppLanguageController::normalise(
        preferences.stringValue(PreferenceKeys::language)
            .value_or(std::string(AppLanguageController::systemPreference)));
}

}  // namespace

AppLanguageController::AppLanguageController(PreferencesStore& preferences,
                                             PreferredLanguages preferredLanguages,
                                             std::function<bool()> onMainThread)
    : observers(std::move(onMainThread)),
      preference(observers, Field::preference, storedChoice(preferences)),
      resolved(observers, Field::resolved, AppLanguage::english),
      preferences_(preferences),
      preferredLanguages_(std::move(preferredLanguages)) {
    resolved.set(resolveAppLanguage(preference.get(), preferredLanguages_()));
}

AppLanguageController& AppLanguageController::shared() {
    // The store is kept alive beside the controller that refers to it.
    static const std::shared_ptr<PreferencesStore> preferences = standardPreferences();
    static AppLanguageController controller(*preferences);
    return controller;
}

std::string AppLanguageController::normalise(std::string_view choice) {
    if (appLanguageFromRaw(choice)) {
        return std::string(choice);
    }
    return std::string(systemPreference);
}

AppLanguageController::PreferredLanguages AppLanguageController::systemPreferredLanguages() {
    return [] { return preferredLanguagesFromEnvironment(processEnvironmentLookup()); };
}

void AppLanguageController::select(std::string_view choice) {
    preference.set(normalise(choice));
    // A failed write keeps the choice for this run; the store remembers why it failed.
    preferences_.set(PreferenceKeys::language, preference.get());
    resolved.set(resolveAppLanguage(preference.get(), preferredLanguages_()));
}

void AppLanguageController::refreshSystemLanguage() {
    resolved.set(resolveAppLanguage(preference.get(), preferredLanguages_()));
}

}  // namespace morvanta
