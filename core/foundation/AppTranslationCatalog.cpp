/*
 * Turns the catalog JSON embedded at build time into one key-to-text table per language and hands
 * it out. values() decodes the embedded bytes once and keeps the result for the life of the
 * program; table() finds one language in it. decode does the strict checking and throws
 * TranslationCatalogError for any problem, which lets tests feed it bad documents, while the
 * embedded path turns any such error into an abort.
 */
#include "core/foundation/AppTranslationCatalog.h"

#include <nlohmann/json.hpp>

#include "core/foundation/StrictJson.h"

#include <cstdio>
#include <cstdlib>

namespace morvanta {
namespace detail {
// The catalog document's bytes, written by cmake/EmbedCatalog.cmake at build time.
extern const unsigned char kAppTranslationCatalogJSON[];
extern const std::size_t kAppTranslationCatalogJSONSize;
}  // namespace detail

namespace {

using Json = nlohmann::json;

// Both parser failures become TranslationCatalogError, a repeated key named in the message, so
// callers catch one type.
Json parseRejectingDuplicates(std::string_view text) {
    try {
        return parseJsonRejectingDuplicateKeys(text);
    } catch (const DuplicateJsonKeyError& error) {
        throw TranslationCatalogError("catalog repeats the key \"" + error.key() + "\"");
    } catch (const Json::exception& error) {
        throw TranslationCatalogError(std::string("catalog is not valid JSON: ") + error.what());
    }
}

// Any decode error here stops the program after printing the reason; stderr is flushed first so
// the message is written before the abort.
TranslationCatalogValues decodeEmbedded() {
    const std::string_view text(reinterpret_cast<const char*>(detail::kAppTranslationCatalogJSON),
                                detail::kAppTranslationCatalogJSONSize);
    try {
        return AppTranslationCatalog::decode(text);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "morvanta: the built-in translation catalog is defective: %s\n",
                     error.what());
        std::fflush(stderr);
        std::abort();
    }
}

}  // namespace

TranslationCatalogValues AppTranslationCatalog::decode(std::string_view json) {
    const Json document = parseRejectingDuplicates(json);
    if (!document.is_object()) {
        throw TranslationCatalogError("catalog is not a JSON object");
    }
    // With three required codes and exactly three entries, the presence check below also rules out
    // any extra or misspelled language.
    if (document.size() != kAppLanguageAllCases.size()) {
        throw TranslationCatalogError("catalog must hold exactly the languages en, ru and zh-Hans");
    }
    TranslationCatalogValues values;
    for (const AppLanguage language : kAppLanguageAllCases) {
        const std::string code(toRaw(language));
        if (!document.contains(code)) {
            throw TranslationCatalogError("catalog has no language " + code);
        }
        const Json& entries = document.at(code);
        if (!entries.is_object()) {
            throw TranslationCatalogError("catalog language " + code + " is not an object");
        }
        TranslationTable table;
        table.reserve(entries.size());
        for (const auto& [key, text] : entries.items()) {
            if (!text.is_string()) {
                throw TranslationCatalogError("catalog entry \"" + key + "\" of " + code +
                                              " is not a string");
            }
            table.emplace(key, text.get<std::string>());
        }
        values.emplace(code, std::move(table));
    }
    // A key missing from one language would show English in the middle of a translated
    // interface; the three tables must agree.
    const TranslationTable& english = values.at(std::string(toRaw(AppLanguage::english)));
    // Equal sizes plus every English key present proves each table has exactly English's keys: en
    // {a} against ru {b} passes the size test but fails on "a".
    for (const auto& [code, table] : values) {
        if (table.size() != english.size()) {
            throw TranslationCatalogError("catalog language " + code +
                                          " does not have the keys of en");
        }
        for (const auto& entry : english) {
            if (!table.contains(entry.first)) {
                throw TranslationCatalogError("catalog language " + code + " lacks the key \"" +
                                              entry.first + "\"");
            }
        }
    }
    return values;
}

const TranslationCatalogValues& AppTranslationCatalog::values() {
    // Initialised once under the language's guard for function-local statics.
    static const TranslationCatalogValues catalog = decodeEmbedded();
    return catalog;
}

const TranslationTable* AppTranslationCatalog::table(AppLanguage language) {
    const TranslationCatalogValues& catalog = values();
    const auto found = catalog.find(toRaw(language));
    // Null only if a code is absent, which decode rules out for the built-in catalog.
    return found == catalog.end() ? nullptr : &found->second;
}

}  // namespace morvanta
