/*
 * Tests the four translation operations against the built-in catalog: how a keyed text is built,
 * how format fills a catalog text, how render maps a finished English message back to a template,
 * and how count picks a plural form. Most tests run a table of cases through one call and stream
 * each case's name, so a failure names its case. The expected strings are the catalog's real
 * entries, so changing a catalog text means changing the matching expectation here.
 */
#include "core/foundation/AppLocalization.h"
#include "core/foundation/MorvantaCoreError.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace morvanta {
namespace {

using Kind = AppLocalization::CountKind;
// Short names for the three languages; every call below takes one of them.
constexpr auto kEnglish = AppLanguage::english;
constexpr auto kRussian = AppLanguage::russian;
constexpr auto kChinese = AppLanguage::chinese;

// A bare string converts implicitly, so a fixed text needs no builder and carries no arguments.
TEST(AppLocalizedString, PlainTextIsItsOwnKey) {
    const AppLocalizedString text = "System default";
    EXPECT_EQ(text.key, "System default");
    EXPECT_TRUE(text.arguments.empty());
}

TEST(AppLocalizedString, BuilderNumbersValuesInOrderOfAppearance) {
    const AppLocalizedString text = AppLocalizedString::Builder()
                                        .literal("Keyring ")
                                        .value(std::string("lookup"))
                                        .literal(" failed with status ")
                                        .value(-25300)
                                        .literal(".")
                                        .build();
    // The builder numbers each placeholder by how many arguments it already holds, and the integer
    // -25300 is written in decimal, so it becomes argument 1 as the text "-25300".
    EXPECT_EQ(text.key, "Keyring {0} failed with status {1}.");
    EXPECT_EQ(text.arguments, (std::vector<std::string>{"lookup", "-25300"}));
    // text() looks up this key in the Russian table and fills its placeholders; the Russian entry
    // places the operation name and the status around its own wording.
    EXPECT_EQ(AppLocalization::text(text, kRussian),
              "Операция «lookup» со связкой ключей завершилась ошибкой (код -25300).");

    // A value that looks like a placeholder is an argument, not part of the key.
    const AppLocalizedString tricky =
        AppLocalizedString::Builder().literal("Remove ").value("{1}").build();
    // The value "{1}" only adds placeholder {0} to the key; it is never read as a placeholder
    // itself.
    EXPECT_EQ(tricky.key, "Remove {0}");
    // The Russian entry is filled with the argument once, and the inserted "{1}" is not scanned
    // again, so it survives literally.
    EXPECT_EQ(AppLocalization::text(tricky, kRussian), "Удалить {1}");
}

// One call of format: key, arguments and language in, the exact expected text out; name labels the
// case in a failure message.
struct FormatCase {
    const char* name;
    std::string key;
    std::vector<std::string> arguments;
    AppLanguage language;
    std::string expected;
};

TEST(AppLocalizationFormat, SubstitutesIntoTheCatalogTextOrTheKey) {
    // Notable cases: "{0} window" shows that format uses the English catalog entry, unlike render;
    // in "{{0}}" only the inner "{0}" is a placeholder, giving "{a}"; a twenty-digit index cannot
    // name an argument and stays as written; and in "event kind|Launch of {0}|x" only the context
    // before the first separator is dropped, so the second "|" is kept.
    const std::vector<FormatCase> cases = {
        {"English rewrite from the catalog", "{0} window", {"5-hour"}, kEnglish, "Window (5-hour)"},
        {"Russian catalog text", "Line {0} must use KEY=VALUE format.", {"3"}, kRussian,
         "Строка 3 должна иметь формат KEY=VALUE."},
        {"arguments placed where the language needs them", "{0} window: {1}% remaining",
         {"Weekly", "40"}, kRussian, "Окно (Weekly): осталось 40%"},
        {"key missing from the catalog", "Copy {0} to {1}", {"a", "b"}, kRussian, "Copy a to b"},
        {"placeholder without an argument stays", "{0} and {2}", {"x", "y"}, kEnglish, "x and {2}"},
        {"argument text is not scanned again", "{0} then {1}", {"{1}", "B"}, kEnglish, "{1} then B"},
        {"placeholder used twice", "{0}-{0}", {"z"}, kEnglish, "z-z"},
        {"unused arguments are ignored", "Only {0}", {"a", "b"}, kEnglish, "Only a"},
        {"too many digits stay", "{99999999999999999999}", {"a"}, kEnglish, "{99999999999999999999}"},
        {"leading zeros still name an argument", "{00}", {"a"}, kEnglish, "a"},
        {"braces without digits stay", "{} {x} {{0}}", {"a"}, kEnglish, "{} {x} {a}"},
        {"fixed text with no arguments", "System default", {}, kChinese, "跟随系统"},
        {"a key qualified by a context shows its English text", "event kind|Launch", {}, kEnglish,
         "Launch"},
        {"a qualified key has its own translation", "event kind|Launch", {}, kRussian, "Запуск"},
        {"the unqualified key keeps its meaning", "Launch", {}, kRussian, "Запустить"},
        {"a qualified key missing from the catalog shows its text without the context",
         "event kind|Launch of {0}|x", {"a"}, kRussian, "Launch of a|x"},
    };
    for (const FormatCase& c : cases) {
        EXPECT_EQ(AppLocalization::format(c.key, c.arguments, c.language), c.expected) << c.name;
    }
}

// keys is optional because having no key set differs from having an empty one: without a set,
// templates that begin with a placeholder are skipped; with a set, only the keys it holds may be
// used.
struct RenderCase {
    const char* name;
    std::string text;
    AppLanguage language;
    std::optional<AppLocalization::KeySet> keys;
    std::string expected;
};

// Chooses the overload that matches the case: the key-set one only when the case carries a set.
std::string render(const RenderCase& c) {
    return c.keys ? AppLocalization::render(c.text, c.language, *c.keys)
                  : AppLocalization::render(c.text, c.language);
}

TEST(AppLocalizationRender, TranslatesFinishedEnglishTexts) {
    // This template begins with a placeholder, so render tries it only when a key set names it;
    // two cases below show both outcomes.
    const std::string reserved = "{0} is managed by Morvanta and cannot be overridden.";
    // Worked examples: "Version 2 (15)" matches both "Version {0}" and "Version {0} ({1})"; the
    // longer key is tried first, giving {0}="2" and {1}="15", where the shorter would capture "2
    // (15)" whole. In "Profile “a”. b”. c" the first placeholder stops at the earliest "”. ", so
    // {0}="a" and {1}="b”. c". The dot in "Profile “a”X b" must match literally, so that text
    // matches nothing.
    const std::vector<RenderCase> cases = {
        {"English is never changed, not even a key with another English text", "{0} window",
         kEnglish, std::nullopt, "{0} window"},
        {"English finished message unchanged", "Line 3 must use KEY=VALUE format.", kEnglish,
         std::nullopt, "Line 3 must use KEY=VALUE format."},
        {"template filled in Russian", "Line 3 must use KEY=VALUE format.", kRussian, std::nullopt,
         "Строка 3 должна иметь формат KEY=VALUE."},
        {"direct lookup of a fixed text", "System default", kRussian, std::nullopt, "Как в системе"},
        {"template that begins with a placeholder needs a key set",
         "HOME is managed by Morvanta and cannot be overridden.", kRussian, std::nullopt,
         "HOME is managed by Morvanta and cannot be overridden."},
        {"template that begins with a placeholder, named by the key set",
         "HOME is managed by Morvanta and cannot be overridden.", kRussian,
         AppLocalization::KeySet{reserved},
         "Параметр HOME управляется Morvanta, переопределить его нельзя."},
        {"the longer template wins", "Version 2 (15)", kChinese, std::nullopt, "版本 2（15）"},
        {"the shorter template where the longer does not match", "Version 2", kChinese,
         std::nullopt, "版本 2"},
        {"a key set limits the direct lookup", "System default", kRussian,
         AppLocalization::KeySet{"Morvanta"}, "System default"},
        {"a key set limits the templates", "Line 3 must use KEY=VALUE format.", kRussian,
         AppLocalization::KeySet{"Profile {0} was not found."}, "Line 3 must use KEY=VALUE format."},
        {"a placeholder spans line breaks",
         "Only this managed directory will be deleted:\n/base/Profiles/a\nb", kRussian,
         std::nullopt, "Будет удалена только эта управляемая папка:\n/base/Profiles/a\nb"},
        {"each placeholder takes the shortest text", "Profile “a”. b”. c", kRussian, std::nullopt,
         "Профиль «a». b”. c"},
        {"captured values are not translated", "Could not prepare profile: System default.",
         kRussian, std::nullopt, "Не удалось подготовить профиль: System default."},
        {"a placeholder may match nothing", "Profile  was not found.", kRussian, std::nullopt,
         "Профиль  не найден."},
        {"the whole text must match", "Error: Profile x was not found.", kRussian, std::nullopt,
         "Error: Profile x was not found."},
        {"unknown text unchanged", "Something else entirely", kChinese, std::nullopt,
         "Something else entirely"},
        {"characters that mean something in a pattern are literal", "Version 1.2 (3)", kRussian,
         std::nullopt, "Версия 1.2 (3)"},
        {"a dot between placeholders is no wildcard", "Profile “a”X b", kRussian, std::nullopt,
         "Profile “a”X b"},
    };
    for (const RenderCase& c : cases) {
        EXPECT_EQ(render(c), c.expected) << c.name;
    }
}

// The credential store names its operation in English; each one it uses has a text of its
// own in the catalog (a longer template than the general one, so it is tried first), and
// any other operation still reads as a quoted name.
TEST(AppLocalizationRender, AKeyringFailureNamesItsOperationInTheLanguage) {
    // The first four operations have templates of their own; "lookup" has none, so it falls to the
    // general two-placeholder template and is shown as a quoted name.
    struct Case {
        const char* operation;
        std::string russian;
        std::string chinese;
    };
    const std::vector<Case> cases = {
        {"create", "Не удалось создать запись в связке ключей (код -2).", "无法在密钥环中创建条目，状态码 -2。"},
        {"read", "Не удалось прочитать запись из связки ключей (код -2).", "无法从密钥环读取条目，状态码 -2。"},
        {"update", "Не удалось обновить запись в связке ключей (код -2).", "无法更新密钥环中的条目，状态码 -2。"},
        {"delete", "Не удалось удалить запись из связки ключей (код -2).", "无法删除密钥环中的条目，状态码 -2。"},
        {"lookup", "Операция «lookup» со связкой ключей завершилась ошибкой (код -2).",
         "密钥环操作“lookup”失败，状态码 -2。"},
    };
    for (const Case& c : cases) {
        // The English comes from the core error type itself, so the test follows any change to
        // that message.
        const std::string english = MorvantaCoreError::keychainOperationFailed(c.operation, -2).errorDescription();
        EXPECT_EQ(english, "Keyring " + std::string(c.operation) + " failed with status -2.");
        // English is returned unchanged even though the text matches a template.
        EXPECT_EQ(AppLocalization::render(english, kEnglish), english);
        EXPECT_EQ(AppLocalization::render(english, kRussian), c.russian) << c.operation;
        EXPECT_EQ(AppLocalization::render(english, kChinese), c.chinese) << c.operation;
    }
}

// File names are raw bytes, so finished messages can hold ill-formed UTF-8. Such a message
// is matched whole, with each bad byte shown as U+FFFD; nothing after the byte is lost.
TEST(AppLocalizationRender, NeverShortensATextWithIllFormedUTF8) {
    // \xE9 here is a lone byte that is not valid UTF-8; render reads it as U+FFFD, matches
    // "Profiles refresh failed: {0}" and keeps the captured detail, which is not itself
    // translated.
    const std::string refresh =
        "Profiles refresh failed: Unsafe profile path: openat failed for /home/u/caf\xE9/logs: "
        "Permission denied.";
    const std::string refreshDetail =
        "Unsafe profile path: openat failed for /home/u/caf\uFFFD/logs: Permission denied.";
    // "Version 1.2 (\xFF" "15)" is split so that the \x escape ends before "15", which it would
    // otherwise take as more hex digits. Each of the two bad bytes before the suffix becomes its
    // own U+FFFD. A text that matches nothing, and any English text, keeps its original bytes,
    // since the replacement shows only in a translated result.
    const std::vector<RenderCase> cases = {
        {"refresh failure, Russian", refresh, kRussian, std::nullopt,
         "Не удалось обновить профили: " + refreshDetail},
        {"refresh failure, Chinese", refresh, kChinese, std::nullopt, "刷新配置失败：" + refreshDetail},
        {"bad byte inside the second value, Russian", "Version 1.2 (\xFF" "15)", kRussian,
         std::nullopt, "Версия 1.2 (\uFFFD" "15)"},
        {"bad byte inside the second value, Chinese", "Version 1.2 (\xFF" "15)", kChinese,
         std::nullopt, "版本 1.2（\uFFFD" "15）"},
        {"update failure, Russian", "Update check failed: caf\xE9 feed", kRussian, std::nullopt,
         "Не удалось проверить обновления: caf\uFFFD feed"},
        {"update failure, Chinese", "Update check failed: caf\xE9 feed", kChinese, std::nullopt,
         "检查更新失败：caf\uFFFD feed"},
        {"bad bytes right before the suffix", "Could not prepare profile: \xff\xfe.", kRussian,
         std::nullopt, "Не удалось подготовить профиль: \uFFFD\uFFFD."},
        {"a text that matches nothing comes back as it was", "caf\xE9 is not a message",
         kChinese, std::nullopt, "caf\xE9 is not a message"},
        {"English is never changed", "Update check failed: caf\xE9 feed", kEnglish,
         std::nullopt, "Update check failed: caf\xE9 feed"},
    };
    for (const RenderCase& c : cases) {
        EXPECT_EQ(render(c), c.expected) << c.name;
    }
}

// "Profile " + filler + " was not found." measuring exactly `units` UTF-16 code units.
std::string profileMessageOfUnits(std::size_t units, const std::string& filler,
                                  std::size_t fillerUnits) {
    const std::string prefix = "Profile ";
    const std::string suffix = " was not found.";
    // Prefix and suffix are ASCII, so their byte sizes equal their UTF-16 units, 8 and 15; units
    // must be at least 23, since the unsigned subtraction would wrap below that.
    std::size_t remaining = units - prefix.size() - suffix.size();
    std::string middle;
    // Adds whole fillers while they fit; for 16384 units and the two-unit emoji, 16361 units
    // remain, so 8180 emoji use 16360 and one unit is left.
    while (remaining >= fillerUnits) {
        middle += filler;
        remaining -= fillerUnits;
    }
    // Pads the remainder with one-unit ASCII so the total is exact, here one "a".
    middle.append(remaining, 'a');
    return prefix + middle + suffix;
}

// The limit counts UTF-16 units, not bytes: a Cyrillic filler takes two bytes per unit and an
// emoji four bytes for two units, so a byte count would put the at-limit texts over the limit.
TEST(AppLocalizationRender, LeavesTextsOverTheUTF16LimitAlone) {
    struct Filler {
        const char* name;
        std::string text;
        std::size_t units;
    };
    // Two-byte and four-byte characters make the byte count differ from the UTF-16 count.
    const std::vector<Filler> fillers = {
        {"ASCII", "x", 1}, {"Cyrillic", "ж", 1}, {"outside the BMP", "😀", 2}};
    for (const Filler& filler : fillers) {
        const std::string atLimit = profileMessageOfUnits(16384, filler.text, filler.units);
        const std::string overLimit = profileMessageOfUnits(16385, filler.text, filler.units);
        const std::string translated = AppLocalization::render(atLimit, kRussian);
        // Only the ends are checked because the captured middle comes back unchanged.
        EXPECT_TRUE(translated.starts_with("Профиль ")) << filler.name;
        EXPECT_TRUE(translated.ends_with(" не найден.")) << filler.name;
        EXPECT_EQ(AppLocalization::render(overLimit, kRussian), overLimit) << filler.name;
    }
}

// The value is int64_t, so count here runs through its signed branch.
struct CountCase {
    std::int64_t value;
    std::string expected;
};

// From these expectations: "one" when the last digit is 1 but the last two are not 11 (1, 21,
// 101); "few" for a last digit of 2 to 4 outside 12 to 14; otherwise "many", including 0, 11, 111
// and 112. A negative value takes the form of its magnitude, so -22 is few.
TEST(AppLocalizationCount, RussianPluralForms) {
    const std::vector<CountCase> cases = {
        {1, "1 профиль"},      {21, "21 профиль"},     {101, "101 профиль"},
        {11, "11 профилей"},   {111, "111 профилей"},  {2, "2 профиля"},
        {3, "3 профиля"},      {4, "4 профиля"},       {22, "22 профиля"},
        {12, "12 профилей"},   {13, "13 профилей"},    {14, "14 профилей"},
        {112, "112 профилей"}, {0, "0 профилей"},      {5, "5 профилей"},
        {25, "25 профилей"},   {-1, "-1 профиль"},     {-22, "-22 профиля"},
    };
    for (const CountCase& c : cases) {
        EXPECT_EQ(AppLocalization::count(c.value, Kind::profiles, kRussian), c.expected) << c.value;
    }
}

// English is singular only for a magnitude of 1, so -1 is "minute" and 0 is plural; Chinese shows
// one text for every value.
TEST(AppLocalizationCount, EnglishAndChinesePluralForms) {
    const std::vector<CountCase> english = {
        {1, "1 minute"}, {-1, "-1 minute"}, {0, "0 minutes"}, {2, "2 minutes"}, {21, "21 minutes"}};
    for (const CountCase& c : english) {
        EXPECT_EQ(AppLocalization::count(c.value, Kind::minutes, kEnglish), c.expected) << c.value;
    }
    const std::vector<CountCase> chinese = {
        {1, "1 个应用"}, {-1, "-1 个应用"}, {0, "0 个应用"}, {2, "2 个应用"}, {21, "21 个应用"}};
    for (const CountCase& c : chinese) {
        EXPECT_EQ(AppLocalization::count(c.value, Kind::applications, kChinese), c.expected) << c.value;
    }
}

TEST(AppLocalizationCount, AcceptsEveryIntegerWidthAtItsExtremes) {
    // The magnitude of the int64 minimum is 2^63, which count computes in unsigned arithmetic
    // because no int64 holds it.
    EXPECT_EQ(AppLocalization::count(std::numeric_limits<std::int64_t>::min(), Kind::events, kEnglish),
              "-9223372036854775808 events");
    // The unsigned maximum ends in 15, so Russian takes the "many" form.
    EXPECT_EQ(AppLocalization::count(std::numeric_limits<std::uint64_t>::max(), Kind::tokens, kRussian),
              "18446744073709551615 токенов");
    EXPECT_EQ(AppLocalization::count(std::numeric_limits<std::int8_t>::min(), Kind::days, kRussian),
              "-128 дней");
    // Character-sized integers are numbers here, not characters.
    EXPECT_EQ(AppLocalization::count(static_cast<unsigned char>(21), Kind::hours, kRussian), "21 час");
    // -3 has magnitude 3, which takes the Russian "few" form.
    EXPECT_EQ(AppLocalization::count(static_cast<short>(-3), Kind::variables, kRussian),
              "-3 переменные");
}

TEST(AppLocalizationCountKind, RawValuesAreTheCaseNames) {
    const std::vector<std::pair<Kind, std::string>> cases = {
        {Kind::profiles, "profiles"}, {Kind::applications, "applications"},
        {Kind::running, "running"},   {Kind::events, "events"},
        {Kind::variables, "variables"}, {Kind::tokens, "tokens"},
        {Kind::days, "days"},         {Kind::hours, "hours"},
        {Kind::minutes, "minutes"},
    };
    // kCountKindAllCases must list every kind in declaration order, and toRaw and countKindFromRaw
    // must round-trip each raw name.
    ASSERT_EQ(cases.size(), AppLocalization::kCountKindAllCases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(AppLocalization::kCountKindAllCases[i], cases[i].first);
        EXPECT_EQ(toRaw(cases[i].first), cases[i].second);
        EXPECT_EQ(AppLocalization::countKindFromRaw(cases[i].second), cases[i].first);
    }
    // countKindFromRaw matches exactly: a capitalised name or an empty string gives no kind.
    EXPECT_EQ(AppLocalization::countKindFromRaw("Profiles"), std::nullopt);
    EXPECT_EQ(AppLocalization::countKindFromRaw(""), std::nullopt);
}

}  // namespace
}  // namespace morvanta
