#pragma once

#include <string_view>

#include "core/foundation/AppLanguage.h"

// Every key of the program's one preferences store, so no two places spell one apart.
namespace morvanta::PreferenceKeys {

// Boolean: announce Codex limit resets (absent: true).
inline constexpr std::string_view usageResetNotificationsEnabled = "usageResetNotificationsEnabled";
// Boolean: silence proxy-incident and limit-reset notifications (absent: false).
inline constexpr std::string_view doNotDisturbEnabled = "doNotDisturbEnabled";
// Text: the menu-bar label's name mode (absent: "twoCharacters").
inline constexpr std::string_view menuBarProfileNameMode = "menuBarProfileNameMode";
// Text: "system" or a language code. The language resolution below the model reads it
// too, so it is spelled there.
inline constexpr std::string_view language = kLanguagePreferenceKey;

}  // namespace morvanta::PreferenceKeys
