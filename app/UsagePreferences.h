#pragma once

#include <optional>
#include <string>

#include "core/foundation/PreferencesStore.h"
#include "core/usage/MenuBarUsagePresentation.h"

namespace morvanta {

// How the usage features read their three preferences (keys in PreferenceKeys.h). Each
// reads the store anew, so a choice made on the Settings page shows at the next render.
struct UsagePreferences {
    static constexpr MenuBarProfileNameMode defaultProfileNameMode =
        MenuBarProfileNameMode::twoCharacters;

    // "full" and "oneCharacter" select those modes; anything else (absent, empty, another
    // type, an unknown text, "twoCharacters") the default. The stored value is left as it is.
    [[nodiscard]] static MenuBarProfileNameMode profileNameMode(const PreferencesStore& store);
    [[nodiscard]] static MenuBarProfileNameMode interpretProfileNameMode(
        const std::optional<std::string>& stored);

    // Absent or of another type: on.
    [[nodiscard]] static bool resetNotificationsEnabled(const PreferencesStore& store);
    // Absent or of another type: off.
    [[nodiscard]] static bool doNotDisturbEnabled(const PreferencesStore& store);
};

}  // namespace morvanta
