#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Published.h"
#include "core/foundation/AppLanguage.h"
#include "core/foundation/PreferencesStore.h"

namespace morvanta {

enum class AppLanguageControllerField : std::uint8_t { preference, resolved };

// The interface language: the user's choice ("system" or a language code), kept in the one
// preferences store, and the language it resolves to now. Main thread only.
//
// Linux desktops announce no change of the preferred languages, so nothing here listens for
// one: the shell calls refreshSystemLanguage() whenever the application becomes active. By
// default the preferred languages are the process's locale variables, fixed for its life,
// so that call finds the same list; a choice in the picker shows at once, a new desktop
// language after a restart.
class AppLanguageController {
public:
    using PreferredLanguages = std::function<std::vector<std::string>()>;
    using Field = AppLanguageControllerField;

    static constexpr std::string_view systemPreference = "system";

    // Reads the stored choice; writes nothing. `preferredLanguages` is asked at every
    // resolution; by default it reads the process environment (LANGUAGE, LC_ALL, ...).
    explicit AppLanguageController(PreferencesStore& preferences,
                                   PreferredLanguages preferredLanguages = systemPreferredLanguages(),
                                   std::function<bool()> onMainThread = {});
    AppLanguageController(const AppLanguageController&) = delete;
    AppLanguageController& operator=(const AppLanguageController&) = delete;

    // The one controller of the process, over standardPreferences() and the desktop's
    // preferred languages, made on first use (main thread) and kept for the process's life.
    [[nodiscard]] static AppLanguageController& shared();

    // "en", "ru" and "zh-Hans" pass unchanged (case-sensitive); anything else is "system".
    [[nodiscard]] static std::string normalise(std::string_view choice);
    [[nodiscard]] static PreferredLanguages systemPreferredLanguages();

    // Publishes the normalised choice, stores it ("system" too) and resolves again.
    void select(std::string_view choice);
    // Resolves the current choice against a fresh list of preferred languages.
    void refreshSystemLanguage();

    ChangeObservers<Field> observers;
    Published<std::string, Field> preference;
    Published<AppLanguage, Field> resolved;

private:
    PreferencesStore& preferences_;
    PreferredLanguages preferredLanguages_;
};

}  // namespace morvanta
