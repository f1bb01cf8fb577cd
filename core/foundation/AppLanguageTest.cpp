/*
 * Checks the language table, the choice between a stored preference and the preferred languages,
 * and how those languages are read from the environment. The environment is a map served through a
 * lookup function, and the stored preference comes from a fake reader whose value each test
 * changes between calls.
 */
#include "core/foundation/AppLanguage.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace morvanta {
namespace {

TEST(AppLanguage, RawValuesInOrder) {
    const std::vector<std::pair<AppLanguage, std::string>> cases = {
        {AppLanguage::english, "en"}, {AppLanguage::russian, "ru"}, {AppLanguage::chinese, "zh-Hans"}};
    // The table's order is also the picker's order, so both its length and each position are
    // checked.
    ASSERT_EQ(cases.size(), kAppLanguageAllCases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(kAppLanguageAllCases[i], cases[i].first);
        EXPECT_EQ(toRaw(cases[i].first), cases[i].second);
        EXPECT_EQ(appLanguageFromRaw(cases[i].second), cases[i].first);
    }
    // Raw values are case-sensitive and untrimmed, and "zh" is rejected even though resolving a
    // preferred "zh" gives Chinese.
    for (const char* other : {"EN", "zh-hans", "zh", "system", "", "ru "}) {
        EXPECT_EQ(appLanguageFromRaw(other), std::nullopt) << other;
    }
}

struct ResolveCase {
    const char* name;
    std::optional<std::string> stored;
    std::vector<std::string> preferred;
    AppLanguage expected;
};

TEST(AppLanguage, ResolvesStoredChoiceThenPreferredLanguages) {
    // For example "RU" is no exact raw value, so the list decides and "zh_CN" gives Chinese; "enx"
    // has primary subtag "enx", not "en", so "ru" wins.
    const std::vector<ResolveCase> cases = {
        {"system follows the preferred list", "system", {"zh-Hant-TW", "en-US"}, AppLanguage::chinese},
        {"a stored language wins", "ru", {"en-US", "zh-Hans"}, AppLanguage::russian},
        {"nothing at all", std::nullopt, {}, AppLanguage::english},
        {"case and underscore do not matter in the list", std::nullopt, {"EN_gb", "ru"}, AppLanguage::english},
        {"a stored value is matched exactly", "RU", {"zh_CN"}, AppLanguage::chinese},
        {"unknown languages are skipped", "", {"fr-FR", "de", "ru-RU"}, AppLanguage::russian},
        {"empty pieces are dropped", std::nullopt, {"_-zh"}, AppLanguage::chinese},
        {"only the primary subtag counts", std::nullopt, {"enx", "ru"}, AppLanguage::russian},
        {"no known language falls back to English", "fr", {"fr", "ja"}, AppLanguage::english},
        {"stored Simplified Chinese", "zh-Hans", {"ru"}, AppLanguage::chinese},
    };
    for (const ResolveCase& c : cases) {
        // The case name is printed with any failure.
        EXPECT_EQ(resolveAppLanguage(c.stored, c.preferred), c.expected) << c.name;
    }
}

using Environment = std::map<std::string, std::string>;

EnvironmentLookup lookupIn(Environment environment) {
    // The map is moved into the lambda, so the lookup owns its copy and outlives the argument.
    return [environment = std::move(environment)](const std::string& name) -> std::optional<std::string> {
        const auto found = environment.find(name);
        if (found == environment.end()) {
            return std::nullopt;
        }
        return found->second;
    };
}

struct EnvironmentCase {
    const char* name;
    Environment environment;
    std::vector<std::string> expected;
};

TEST(AppLanguage, ReadsPreferredLanguagesFromTheEnvironment) {
    const std::vector<EnvironmentCase> cases = {
        {"nothing set", {}, {}},
        {"LANG with a codeset", {{"LANG", "ru_RU.UTF-8"}}, {"ru_RU"}},
        {"LANGUAGE list first, then the messages locale",
         {{"LANGUAGE", "zh_TW:en_GB.UTF-8::C"}, {"LANG", "ru_RU.UTF-8"}}, {"zh_TW", "en_GB", "ru_RU"}},
        {"LC_ALL takes precedence",
         {{"LC_ALL", "zh_CN.UTF-8"}, {"LC_MESSAGES", "ru_RU.UTF-8"}, {"LANG", "en_US.UTF-8"}}, {"zh_CN"}},
        {"LC_MESSAGES before LANG, modifier stripped",
         {{"LC_ALL", ""}, {"LC_MESSAGES", "ru_UA.UTF-8@euro"}, {"LANG", "en_US"}}, {"ru_UA"}},
        {"C locales name no language", {{"LANG", "C.UTF-8"}}, {}},
        {"POSIX names no language", {{"LC_ALL", "POSIX"}, {"LANG", "ru_RU"}}, {}},
        {"an empty LANGUAGE adds nothing", {{"LANGUAGE", ""}, {"LANG", "en_US"}}, {"en_US"}},
    };
    for (const EnvironmentCase& c : cases) {
        EXPECT_EQ(preferredLanguagesFromEnvironment(lookupIn(c.environment)), c.expected) << c.name;
    }
}

// The stored value is a public field, so a test can change what the next read returns.
class FakePreferences : public LanguagePreferenceReading {
public:
    std::optional<std::string> stored;
    [[nodiscard]] std::optional<std::string> storedLanguage() const override { return stored; }
};

TEST(AppLanguage, CurrentReadsThePreferenceOnEveryCall) {
    FakePreferences preferences;
    const EnvironmentLookup environment = lookupIn({{"LANG", "ru_RU.UTF-8"}});
    // Nothing is stored, so LANG's "ru_RU" decides.
    EXPECT_EQ(currentAppLanguage(preferences, environment), AppLanguage::russian);
    preferences.stored = "zh-Hans";
    EXPECT_EQ(currentAppLanguage(preferences, environment), AppLanguage::chinese);
    preferences.stored = "system";
    // "system" falls through to this environment's LANGUAGE list, whose first entry is Chinese.
    EXPECT_EQ(currentAppLanguage(preferences, lookupIn({{"LANGUAGE", "zh_TW:en"}})),
              AppLanguage::chinese);
    preferences.stored = "en";
    // A stored "en" wins over the Russian environment.
    EXPECT_EQ(currentAppLanguage(preferences, environment), AppLanguage::english);
}

}  // namespace
}  // namespace morvanta
