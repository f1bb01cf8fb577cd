#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "core/foundation/AppLanguage.h"
#include "core/foundation/AppLocalizedString.h"
#include "core/foundation/AppTranslationCatalog.h"
#include "core/foundation/EnumTable.h"

namespace morvanta {

// The four translation operations. English texts are the keys; the catalog supplies the
// other languages (and the English counted phrases). Nothing here fails: a text without a
// translation comes back in English. Every operation may be called from any thread.
class AppLocalization {
public:
    // What a counted phrase counts; the raw values are the case names.
    enum class CountKind : std::uint8_t {
        profiles,
        applications,
        running,
        events,
        variables,
        tokens,
        days,
        hours,
        minutes,
    };
    static constexpr auto kCountKindTable = makeEnumTable<CountKind>(
        "CountKind", {
            {CountKind::profiles, "profiles"},
            {CountKind::applications, "applications"},
            {CountKind::running, "running"},
            {CountKind::events, "events"},
            {CountKind::variables, "variables"},
            {CountKind::tokens, "tokens"},
            {CountKind::days, "days"},
            {CountKind::hours, "hours"},
            {CountKind::minutes, "minutes"},
        });
    static constexpr auto kCountKindAllCases = kCountKindTable.allCases();

    [[nodiscard]] static std::optional<CountKind> countKindFromRaw(std::string_view raw) noexcept;

    // A key may say which meaning of its English text it stands for, where one English
    // text has two: "<context>|<text>", such as "event kind|Launch" (a kind of event)
    // beside "Launch" (the command). The context is never shown; the catalog gives the
    // English text like any other language's.
    static constexpr char kContextSeparator = '|';

    // The English text of a key: a qualified key without its context, any other key as
    // it is.
    [[nodiscard]] static std::string_view textOfKey(std::string_view key) noexcept;

    // Catalog keys that may appear at one place of the interface (see render).
    using KeySet = std::unordered_set<std::string, TransparentTextHash, std::equal_to<>>;

    // format of the text's key and arguments.
    [[nodiscard]] static std::string text(const AppLocalizedString& text, AppLanguage language);

    // The language's catalog text for the key (the key's text when there is none) with
    // "{n}" replaced by arguments[n]. A placeholder without an argument stays as written;
    // text that comes from an argument is never scanned for placeholders.
    [[nodiscard]] static std::string format(std::string_view key,
                                            const std::vector<std::string>& arguments,
                                            AppLanguage language);

    // Translates a finished English text: unchanged in English or when longer than 16,384
    // UTF-16 units; otherwise the catalog's entry for the whole text, else the first message
    // template (longest key first) that matches it, filled with the matched values, else
    // the text unchanged. Without a key set every key and every template whose key does
    // not begin with a placeholder may be used; with one, only the keys it holds, and then
    // also the templates that begin with a placeholder. Each byte that is not valid UTF-8
    // is read as U+FFFD before the lookup, so a translated text shows it as U+FFFD and a
    // text is never cut short.
    [[nodiscard]] static std::string render(std::string_view text, AppLanguage language);
    [[nodiscard]] static std::string render(std::string_view text, AppLanguage language,
                                            const KeySet& keys);

    // The counted phrase "count.<kind>.<form>" for the value, the form chosen by the
    // language's plural rule, with the value in decimal as {0}.
    template <std::integral T>
        requires(!std::same_as<std::remove_cv_t<T>, bool>)
    [[nodiscard]] static std::string count(T value, CountKind kind, AppLanguage language) {
        // Unsigned arithmetic: the magnitude of the most negative value has no signed form.
        bool negative = false;
        std::uint64_t magnitude = 0;
        if constexpr (std::is_signed_v<T>) {
            negative = value < 0;
            const auto wide = static_cast<std::int64_t>(value);
            magnitude = negative ? std::uint64_t{0} - static_cast<std::uint64_t>(wide)
                                 : static_cast<std::uint64_t>(wide);
        } else {
            magnitude = static_cast<std::uint64_t>(value);
        }
        return countMagnitude(magnitude, negative, kind, language);
    }

private:
    static std::string countMagnitude(std::uint64_t magnitude, bool negative, CountKind kind,
                                      AppLanguage language);
    static std::string renderWithKeys(std::string_view text, AppLanguage language,
                                      const KeySet* keys);
};

// The raw value of a count kind ("profiles", "applications", ...).
[[nodiscard]] std::string_view toRaw(AppLocalization::CountKind kind) noexcept;

}  // namespace morvanta
