/*
 * Chooses the interface language from a stored preference, falling back to the preferred languages
 * that the process environment states. Environment variables are read through a lookup function,
 * so tests can supply their own.
 */
#include "core/foundation/AppLanguage.h"

#include <cstdlib>

namespace morvanta {
namespace {

// ASCII only, so the result never depends on the current C locale.
char asciiLower(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The first piece of the identifier split at "-" and "_", lower-cased ("EN_gb" gives "en").
std::string primarySubtag(std::string_view identifier) {
    // Leading separators are skipped, so "_-zh" gives "zh"; a text made only of separators gives
    // an empty piece, which matches no language.
    const auto start = identifier.find_first_not_of("-_");
    if (start == std::string_view::npos) {
        return {};
    }
    const auto end = identifier.find_first_of("-_", start);
    // When no separator follows, npos as the length takes the rest of the text.
    std::string piece(identifier.substr(start, end == std::string_view::npos ? end : end - start));
    for (char& c : piece) {
        c = asciiLower(c);
    }
    return piece;
}

// "ru_RU.UTF-8@euro" gives "ru_RU"; the locales that name no language give nothing.
std::optional<std::string> localeLanguage(std::string_view locale) {
    // The modifier is cut before the codeset: "ru_RU.UTF-8@euro" becomes "ru_RU.UTF-8", then
    // "ru_RU"; "C.UTF-8" becomes "C" and names no language.
    locale = locale.substr(0, locale.find('@'));
    locale = locale.substr(0, locale.find('.'));
    if (locale.empty() || locale == "C" || locale == "POSIX") {
        return std::nullopt;
    }
    return std::string(locale);
}

}  // namespace

std::string_view toRaw(AppLanguage language) noexcept {
    return kAppLanguageTable.toRaw(language);
}

std::optional<AppLanguage> appLanguageFromRaw(std::string_view raw) noexcept {
    return kAppLanguageTable.fromRaw(raw);
}

AppLanguage resolveAppLanguage(const std::optional<std::string>& stored,
                               const std::vector<std::string>& preferredLanguages) {
    if (stored) {
        // Only an exact raw value is honoured; "system", "RU" or an empty text falls through to
        // the list.
        if (const auto chosen = appLanguageFromRaw(*stored)) {
            return *chosen;
        }
    }
    // The first recognised entry wins: {"zh-Hant-TW", "en-US"} gives Chinese because "zh" is met
    // first.
    for (const std::string& identifier : preferredLanguages) {
        const std::string primary = primarySubtag(identifier);
        if (primary == "en") {
            return AppLanguage::english;
        }
        if (primary == "ru") {
            return AppLanguage::russian;
        }
        if (primary == "zh") {
            return AppLanguage::chinese;
        }
    }
    return AppLanguage::english;
}

EnvironmentLookup processEnvironmentLookup() {
    return [](const std::string& name) -> std::optional<std::string> {
        // The value is copied at once, and each call reads the environment anew.
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) {
            return std::nullopt;
        }
        return std::string(value);
    };
}

std::vector<std::string> preferredLanguagesFromEnvironment(const EnvironmentLookup& environment) {
    std::vector<std::string> languages;
    // An empty LANGUAGE yields one empty piece, which localeLanguage drops, so nothing is added.
    if (const auto list = environment("LANGUAGE")) {
        std::string_view rest = *list;
        while (true) {
            const auto colon = rest.find(':');
            if (auto language = localeLanguage(rest.substr(0, colon))) {
                languages.push_back(std::move(*language));
            }
            // The last piece is handled before the loop ends.
            if (colon == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(colon + 1);
        }
    }
    // The C library's order: the first of these that is set and non-empty is the messages
    // locale, so LC_ALL=C hides a Russian LANG just as it does for every other program.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const auto value = environment(name);
        // A variable set to an empty text is skipped; one set to "C" or "POSIX" still ends the
        // search and adds nothing.
        if (value && !value->empty()) {
            if (auto language = localeLanguage(*value)) {
                languages.push_back(std::move(*language));
            }
            break;
        }
    }
    return languages;
}

AppLanguage currentAppLanguage(const LanguagePreferenceReading& preferences) {
    return currentAppLanguage(preferences, processEnvironmentLookup());
}

AppLanguage currentAppLanguage(const LanguagePreferenceReading& preferences,
                               const EnvironmentLookup& environment) {
    // The preference is read on each call; nothing is cached.
    return resolveAppLanguage(preferences.storedLanguage(),
                              preferredLanguagesFromEnvironment(environment));
}

}  // namespace morvanta
