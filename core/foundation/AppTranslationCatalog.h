#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/foundation/AppLanguage.h"

namespace morvanta {

// Lets the translation tables be searched with a string_view without building a string.
struct TransparentTextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};

// English key to text, for one language.
using TranslationTable =
    std::unordered_map<std::string, std::string, TransparentTextHash, std::equal_to<>>;
// Language code ("en", "ru", "zh-Hans") to its table.
using TranslationCatalogValues =
    std::unordered_map<std::string, TranslationTable, TransparentTextHash, std::equal_to<>>;

// A catalog document that does not have the required shape.
class TranslationCatalogError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The translation catalog built into the program (resources/translations.json, embedded
// by the build). It is decoded once, on first use, and never changes afterwards.
class AppTranslationCatalog {
public:
    // The whole catalog. A catalog that does not decode is a defect of the build: the
    // program stops with a message rather than run with a partial catalog.
    [[nodiscard]] static const TranslationCatalogValues& values();

    // The table of one language; never null for the built-in catalog.
    [[nodiscard]] static const TranslationTable* table(AppLanguage language);

    // Strictly decodes a catalog document: a JSON object with exactly the keys "en", "ru"
    // and "zh-Hans", each an object of strings, no key twice in one object, and the same
    // keys in all three languages. Throws TranslationCatalogError otherwise.
    [[nodiscard]] static TranslationCatalogValues decode(std::string_view json);
};

}  // namespace morvanta
