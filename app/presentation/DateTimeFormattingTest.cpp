/*
 * Checks the date helpers against fixed inputs. dateLocale gets a fake environment built by
 * environmentOf. formatDateTime is checked at one fixed instant across several locales and zones.
 * The two style tables are round-tripped through their raw names. Several expected English and
 * Russian texts contain the narrow no-break space (U+202F) that those formats put before "AM" and
 * "г.".
 */
#include "app/presentation/DateTimeFormatting.h"

#include <gtest/gtest.h>

#include <map>

namespace morvanta {
namespace {

// 2026-06-01T09:41:07Z.
constexpr std::chrono::system_clock::time_point kInstant{std::chrono::seconds(1'780'306'867)};

// Builds an EnvironmentLookup from a map, so each case controls exactly which variables exist. A
// name missing from the map reads as unset (nullopt), not as an empty value.
EnvironmentLookup environmentOf(std::map<std::string, std::string> variables) {
    // The map is moved into the closure, so the lookup owns its variables and stays valid after
    // the caller's map is gone.
    return [variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
        const auto found = variables.find(name);
        return found == variables.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
}

TEST(DateTimeFormattingTest, TheLocaleIsTheInterfaceLanguageWithTheUsersRegionWhenTheyAgree) {
    struct Case {
        AppLanguage language;
        std::map<std::string, std::string> environment;
        const char* locale;
    };
    // The cases trace precedence: LC_TIME overrides LANG, and LC_ALL overrides LC_TIME. The locale
    // keeps only language and region, so "en_IE.UTF-8@euro" yields "en_IE". "C.UTF-8" and "POSIX"
    // carry no region and leave the bare language.
    const Case cases[] = {
        {AppLanguage::english, {}, "en"},
        {AppLanguage::english, {{"LANG", "en_GB.UTF-8"}}, "en_GB"},
        {AppLanguage::english, {{"LANG", "en_GB.UTF-8"}, {"LC_TIME", "en_AU.UTF-8"}}, "en_AU"},
        {AppLanguage::english, {{"LC_TIME", "en_AU.UTF-8"}, {"LC_ALL", "en_IE.UTF-8@euro"}}, "en_IE"},
        // Another language's region says nothing about this language's format.
        {AppLanguage::english, {{"LANG", "ru_RU.UTF-8"}}, "en"},
        {AppLanguage::russian, {{"LANG", "ru_RU.UTF-8"}}, "ru_RU"},
        {AppLanguage::russian, {{"LANG", "C.UTF-8"}}, "ru"},
        {AppLanguage::russian, {{"LANG", "POSIX"}}, "ru"},
        {AppLanguage::chinese, {{"LANG", "zh_TW.UTF-8"}}, "zh_Hans_TW"},
        {AppLanguage::chinese, {{"LANG", "en_US.UTF-8"}}, "zh_Hans"},
        // A malformed region is left out rather than handed to ICU.
        {AppLanguage::english, {{"LANG", "en_g/b"}}, "en"},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(dateLocale(each.language, environmentOf(each.environment)), each.locale);
    }
}

TEST(DateTimeFormattingTest, StylesFollowTheLocalesOwnFormats) {
    struct Case {
        DateStyle date;
        TimeStyle time;
        const char* locale;
        const char* zone;
        const char* expected;
    };
    // Every case formats the same kInstant. Only the zone moves the clock, e.g. 09:41 in UTC reads
    // 12:41 in Europe/Moscow with the same Russian date.
    const Case cases[] = {
        // The update settings: abbreviated date, shortened time.
        {DateStyle::abbreviated, TimeStyle::shortened, "en", "UTC", "Jun 1, 2026, 9:41\u202fAM"},
        {DateStyle::abbreviated, TimeStyle::shortened, "en_GB", "UTC", "1 Jun 2026, 09:41"},
        {DateStyle::abbreviated, TimeStyle::shortened, "ru", "UTC", "1 июн. 2026\u202fг., 09:41"},
        {DateStyle::abbreviated, TimeStyle::shortened, "zh_Hans", "UTC", "2026年6月1日 09:41"},
        // The same instant in another zone.
        {DateStyle::abbreviated, TimeStyle::shortened, "ru", "Europe/Moscow", "1 июн. 2026\u202fг., 12:41"},
        // The inspector's time, and Activity's with seconds.
        {DateStyle::omitted, TimeStyle::shortened, "en", "UTC", "9:41\u202fAM"},
        {DateStyle::omitted, TimeStyle::standard, "ru", "UTC", "09:41:07"},
        {DateStyle::numeric, TimeStyle::omitted, "en", "UTC", "6/1/26"},
        {DateStyle::omitted, TimeStyle::omitted, "en", "UTC", ""},
    };
    for (const Case& each : cases) {
        // Naming the expected text shows which case failed, since the table rows are otherwise
        // anonymous.
        SCOPED_TRACE(each.expected);
        EXPECT_EQ(formatDateTime(kInstant, each.date, each.time, each.locale, each.zone), each.expected);
    }
}

TEST(DateTimeFormattingTest, StyleNamesRoundTrip) {
    for (const DateStyle style : kDateStyleTable.allCases()) {
        EXPECT_EQ(kDateStyleTable.fromRaw(kDateStyleTable.toRaw(style)), style);
    }
    for (const TimeStyle style : kTimeStyleTable.allCases()) {
        EXPECT_EQ(kTimeStyleTable.fromRaw(kTimeStyleTable.toRaw(style)), style);
    }
    // Raw names match case-sensitively: "Abbreviated" differs from the table's "abbreviated" and
    // gives an empty result.
    EXPECT_FALSE(kDateStyleTable.fromRaw("Abbreviated"));
}

}  // namespace
}  // namespace morvanta
