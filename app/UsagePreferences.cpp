/*
 * Turns raw stored preference values into the menu-bar name mode and the two notification
 * switches, reading the store on every call and falling back to defaults.
 */
#include "app/UsagePreferences.h"

#include "app/PreferenceKeys.h"

namespace morvanta {

MenuBarProfileNameMode UsagePreferences::interpretProfileNameMode(
    const std::optional<std::string>& stored) {
    // Comparing an optional with text is false when it is empty, and the match is exact, so "Full"
    // gets the default.
    if (stored == "full") {
        return MenuBarProfileNameMode::full;
    }
    if (stored == "oneCharacter") {
        return MenuBarProfileNameMode::oneCharacter;
    }
    return defaultProfileNameMode;
}

MenuBarProfileNameMode UsagePreferences::profileNameMode(const PreferencesStore& store) {
    return interpretProfileNameMode(store.stringValue(PreferenceKeys::menuBarProfileNameMode));
}

bool UsagePreferences::resetNotificationsEnabled(const PreferencesStore& store) {
    return store.boolValue(PreferenceKeys::usageResetNotificationsEnabled).value_or(true);
}

bool UsagePreferences::doNotDisturbEnabled(const PreferencesStore& store) {
    return store.boolValue(PreferenceKeys::doNotDisturbEnabled).value_or(false);
}

}  // namespace morvanta
