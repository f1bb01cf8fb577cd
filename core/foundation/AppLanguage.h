#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/EnumTable.h"

namespace morvanta {

// The languages of the interface. English is also the language of every key.
enum class AppLanguage : std::uint8_t { english, russian, chinese };

// Every language in its fixed order (the order of the language picker).
inline constexpr auto kAppLanguageTable = makeEnumTable<AppLanguage>(
    "AppLanguage", {
        {AppLanguage::english, "en"},
        {AppLanguage::russian, "ru"},
        {AppLanguage::chinese, "zh-Hans"},
    });
inline constexpr auto kAppLanguageAllCases = kAppLanguageTable.allCases();

// "en", "ru" or "zh-Hans"; also the catalog's language codes.
[[nodiscard]] std::string_view toRaw(AppLanguage language) noexcept;

// Exact, case-sensitive match of a raw value; anything else gives none.
[[nodiscard]] std::optional<AppLanguage> appLanguageFromRaw(std::string_view raw) noexcept;

// The stored choice when it is exactly a raw value ("system" and anything else fall
// through), otherwise the first preferred language whose primary subtag is en, ru or zh
// (every Chinese variant maps to Simplified Chinese), otherwise English.
[[nodiscard]] AppLanguage resolveAppLanguage(const std::optional<std::string>& stored,
                                             const std::vector<std::string>& preferredLanguages);

// The user-preference key under which the shell stores "system" or a raw value.
inline constexpr std::string_view kLanguagePreferenceKey = "morvanta.language";

// Read access to the stored language preference; the shell's settings store provides it.
class LanguagePreferenceReading {
public:
    virtual ~LanguagePreferenceReading() = default;
    // The text stored under kLanguagePreferenceKey, or none when the key is absent.
    [[nodiscard]] virtual std::optional<std::string> storedLanguage() const = 0;
};

// Looks up one environment variable; none when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The real process environment.
[[nodiscard]] EnvironmentLookup processEnvironmentLookup();

// The user's ordered preferred languages as the environment states them: the entries of
// LANGUAGE (colon-separated), then the messages locale (LC_ALL, else LC_MESSAGES, else
// LANG). Codeset and modifier are stripped ("ru_RU.UTF-8@x" gives "ru_RU"); "C" and
// "POSIX" name no language and are left out.
[[nodiscard]] std::vector<std::string> preferredLanguagesFromEnvironment(
    const EnvironmentLookup& environment);

// The language for code without access to the interface's language state. Reads the
// preference anew on every call.
[[nodiscard]] AppLanguage currentAppLanguage(const LanguagePreferenceReading& preferences);
[[nodiscard]] AppLanguage currentAppLanguage(const LanguagePreferenceReading& preferences,
                                             const EnvironmentLookup& environment);

}  // namespace morvanta
