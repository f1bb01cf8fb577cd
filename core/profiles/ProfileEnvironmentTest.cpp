/*
 * Tests the ProfileEnvironment rules through their messages. failureOf runs a call, checks that
 * any MorvantaCoreError is of the invalidEnvironmentVariables kind and returns its text, or
 * nullopt when nothing is thrown. Table tests cover the name pattern, the reserved set, the order
 * in which validate reports failures, and parseDotEnv's line numbering, trimming, quoting and
 * duplicate rules. Further tests cover canonical equality and importFile's UTF-8, byte-order-mark
 * and size handling on real files in a temporary directory.
 */
#include "core/profiles/ProfileEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <variant>

#include "core/foundation/MorvantaCoreError.h"
#include "testing/TempDirectory.h"

namespace morvanta {
namespace {

using Variables = std::vector<ProfileEnvironmentVariable>;
using namespace std::string_literals;

// Messages shared by several cases below.
const std::string kNamePattern = "Environment variable names must match [A-Za-z_][A-Za-z0-9_]*.";
const std::string kNullValue = "Environment variable values cannot contain a null byte.";

// The message of the invalidEnvironmentVariables error `run` throws, or none.
template <typename Run>
std::optional<std::string> failureOf(Run&& run) {
    // Any other exception type escapes and fails the test. EXPECT_EQ on the kind does not stop the
    // helper, so the message is still returned for comparison.
    try {
        run();
    } catch (const MorvantaCoreError& error) {
        EXPECT_EQ(error.kind(), MorvantaCoreError::Case::invalidEnvironmentVariables);
        return error.errorDescription();
    }
    return std::nullopt;
}

TEST(ProfileEnvironmentTest, NameRule) {
    // Names that should pass: letters, digits after the first character, and underscores,
    // including a lone "_".
    for (const std::string& name : std::vector<std::string>{"_", "A1", "path_2", "PATH", "a", "Z_9"}) {
        EXPECT_TRUE(ProfileEnvironment::isValidName(name)) << name;
    }
    for (const std::string& name :
         std::vector<std::string>{"1A", "MY-VAR", "", "caf\u00e9", "A B", "A=B", "\u212A", "A\0B"s}) {
        EXPECT_FALSE(ProfileEnvironment::isValidName(name)) << name;
    }
}

TEST(ProfileEnvironmentTest, ReservedNamesAreTheEighteenTheAdaptersSet) {
    const std::set<std::string, std::less<>> expected = {
        "ALL_PROXY", "BROWSER", "CLAUDE_BROWSER_BRIDGE", "CODEX_HOME", "CODEX_SPARKLE_ENABLED",
        "HOME", "HTTPS_PROXY", "HTTP_PROXY", "NO_PROXY", "USERPROFILE", "XDG_CACHE_HOME",
        "XDG_CONFIG_HOME", "ZCODE_DATA_BASE_DIR", "ZCODE_DESKTOP_HOME_DIR",
        "ZCODE_DESKTOP_SESSION_DATA_DIR", "ZCODE_DESKTOP_USER_DATA_DIR",
        "ZCODE_DESKTOP_USE_ELECTRON_DEFAULT_USER_DATA", "ZCODE_HOME"};
    // Set equality also proves there are exactly eighteen reserved names.
    EXPECT_EQ(ProfileEnvironment::reservedNames(), expected);
    for (const auto& name : expected) {
        // Each reserved name on its own, with a harmless value, must produce the reserved message.
        EXPECT_EQ(failureOf([&] { ProfileEnvironment::validate({{name, "x"}}); }),
                  name + " is managed by Morvanta and cannot be overridden.");
    }
}

TEST(ProfileEnvironmentTest, ValidateReportsTheFirstFailureInListOrder) {
    struct Case {
        const char* label;
        Variables variables;
        std::optional<std::string> message;
    };
    // Cases are ordered to show which rule wins when several apply; the case-differing rows pass
    // because names compare exactly.
    const std::vector<Case> cases = {
        {"lower-case look-alikes are not reserved", {{"home", "x"}, {"http_proxy", "y"}}, std::nullopt},
        {"names differing in case both pass", {{"PATH", "a"}, {"Path", "b"}}, std::nullopt},
        {"empty value", {{"EMPTY", ""}}, std::nullopt},
        {"no variables", {}, std::nullopt},
        {"reserved", {{"HTTP_PROXY", "x"}}, "HTTP_PROXY is managed by Morvanta and cannot be overridden."},
        {"duplicate", {{"PATH", "a"}, {"PATH", "b"}}, "Environment variable PATH is duplicated."},
        {"reserved before a later NUL", {{"HOME", "x"}, {"A", "a\0b"s}},
         "HOME is managed by Morvanta and cannot be overridden."},
        {"NUL", {{"A", "a\0b"s}}, kNullValue},
        {"bad name before duplicate of it", {{"1A", "x"}, {"1A", "y"}}, kNamePattern},
        {"bad name", {{"OK", "1"}, {"MY-VAR", "2"}}, kNamePattern},
        {"reserved wins over duplicate", {{"HOME", "1"}, {"HOME", "2"}},
         "HOME is managed by Morvanta and cannot be overridden."},
    };
    for (const auto& c : cases) {
        // The label identifies the failing row, since all rows share one assertion.
        EXPECT_EQ(failureOf([&] { ProfileEnvironment::validate(c.variables); }), c.message) << c.label;
    }
}

TEST(ProfileEnvironmentTest, DictionaryValidatesFirst) {
    const auto map = ProfileEnvironment::dictionary({{"B", "2"}, {"A", "1"}});
    // The result comes back sorted by key, not in input order.
    EXPECT_EQ(map, (std::map<std::string, std::string>{{"A", "1"}, {"B", "2"}}));
    // dictionary fails with validate's message before building anything.
    EXPECT_EQ(failureOf([] { (void)ProfileEnvironment::dictionary({{"A", "1"}, {"A", "2"}}); }),
              "Environment variable A is duplicated.");
}

TEST(ProfileEnvironmentTest, ParseDotEnv) {
    struct Case {
        const char* label;
        std::string text;
        std::variant<Variables, std::string> expected;  // the variables or the message
    };
    // Line numbers in the expected messages count every break, blank and comment line; the
    // duplicate rows report the later line's spelling.
    const std::vector<Case> cases = {
        {"empty text", "", Variables{}},
        {"blank and comment lines", "# c\n\n \t\n  # indented\n\u00A0\n", Variables{}},
        {"export prefix", "export KEY=1", Variables{{"KEY", "1"}}},
        {"export then more blanks", "export    KEY = 1 ", Variables{{"KEY", "1"}}},
        {"export with a tab is part of the name", "export\tKEY=1", kNamePattern},
        {"double quotes removed, inner spaces kept", "KEY=\" a b \"", Variables{{"KEY", " a b "}}},
        {"single quotes removed", "KEY='a b'", Variables{{"KEY", "a b"}}},
        {"empty quotes", "KEY=\"\"", Variables{{"KEY", ""}}},
        {"a lone double quote stays", "KEY=\"", Variables{{"KEY", "\""}}},
        {"mismatched quotes stay", "KEY=\"a'", Variables{{"KEY", "\"a'"}}},
        {"only the outer pair goes", "KEY=\"a\"b\"", Variables{{"KEY", "a\"b"}}},
        {"a quote with a combining mark is another character", "KEY=\"\u0301a\"",
         Variables{{"KEY", "\"\u0301a\""}}},
        {"no unescaping", "KEY=\"a\\nb\"", Variables{{"KEY", "a\\nb"}}},
        {"value holding =", "KEY=a=b", Variables{{"KEY", "a=b"}}},
        {"empty value", "KEY=", Variables{{"KEY", ""}}},
        {"hash stays in the value", "KEY=x # note", Variables{{"KEY", "x # note"}}},
        {"Unicode spaces trimmed around name and value", "\u3000 KEY \t=\u00A0 v \u2003",
         Variables{{"KEY", "v"}}},
        {"file order kept", "B=2\nA=1\n", Variables{{"B", "2"}, {"A", "1"}}},
        {"third line without =", "A=1\nB=2\nnoequals\n", "Line 3 must use KEY=VALUE format."},
        {"CR LF counts as two breaks", "A=1\r\nB=2\r\nnoequals\r\n", "Line 5 must use KEY=VALUE format."},
        {"lone CR is one break", "A=1\rB=2\rnoequals", "Line 3 must use KEY=VALUE format."},
        {"U+2028 and U+2029 break lines", "A=1\u2028B=2\u2029bad", "Line 3 must use KEY=VALUE format."},
        {"VT, FF and NEL break lines", "A=1\vB=2\fC=3\u0085bad", "Line 4 must use KEY=VALUE format."},
        {"blank and comment lines are counted", "# c\n\nbad", "Line 3 must use KEY=VALUE format."},
        {"duplicate in the file", "A=1\nA=2", "Environment variable A is duplicated in the imported file."},
        {"duplicate found before an earlier bad name", "1X=1\nA=1\nA=2",
         "Environment variable A is duplicated in the imported file."},
        {"canonically equal names are duplicates", "\u00e9=1\ne\u0301=2",
         "Environment variable e\u0301 is duplicated in the imported file."},
        {"format error before a reserved name", "HOME=/x\nbad", "Line 2 must use KEY=VALUE format."},
        {"reserved name after reading", "HOME=/x", "HOME is managed by Morvanta and cannot be overridden."},
        {"NUL in a value", "A=a\0b"s, kNullValue},
        {"empty name", "=value", kNamePattern},
    };
    for (const auto& c : cases) {
        // get_if decides whether the row expects variables or an error message.
        if (const auto* variables = std::get_if<Variables>(&c.expected)) {
            EXPECT_EQ(ProfileEnvironment::parseDotEnv(c.text), *variables) << c.label;
        } else {
            EXPECT_EQ(failureOf([&] { (void)ProfileEnvironment::parseDotEnv(c.text); }),
                      std::get<std::string>(c.expected))
                << c.label;
        }
    }
}

TEST(ProfileEnvironmentTest, VariablesCompareByCanonicalEquivalence) {
    // Precomposed and decomposed "é" are equal values.
    EXPECT_EQ((ProfileEnvironmentVariable{"A", "caf\u00e9"}), (ProfileEnvironmentVariable{"A", "cafe\u0301"}));
    // Equality does not ignore marks: "cafe" and "café" differ.
    EXPECT_NE((ProfileEnvironmentVariable{"A", "cafe"}), (ProfileEnvironmentVariable{"A", "caf\u00e9"}));
}

TEST(ProfileEnvironmentTest, ImportFileReadsUtf8AndDropsAByteOrderMark) {
    testing::TempDirectory directory;
    const auto write = [&](const std::string& name, const std::string& bytes) {
        // Binary mode writes the bytes unchanged, so the byte-order mark and invalid byte reach
        // importFile as written.
        std::ofstream(directory.path() / name, std::ios::binary) << bytes;
        return directory.path() / name;
    };
    EXPECT_EQ(ProfileEnvironment::importFile(write("a.env", "\xEF\xBB\xBFKEY=1\n")), (Variables{{"KEY", "1"}}));
    // A lone 0xFF byte is never valid UTF-8.
    EXPECT_EQ(failureOf([&] { (void)ProfileEnvironment::importFile(write("b.env", "KEY=\xff")); }),
              "The imported environment file must be UTF-8 text.");
    // Parse errors pass through importFile unchanged.
    EXPECT_EQ(failureOf([&] { (void)ProfileEnvironment::importFile(write("c.env", "A=1\nbad")); }),
              "Line 2 must use KEY=VALUE format.");

    // Exactly 1 MiB is read; one byte more is refused before its content is looked at.
    std::string exact = "KEY=";
    // "KEY=" plus v's fills exactly maximumImportBytes bytes, the largest size accepted.
    exact.resize(ProfileEnvironment::maximumImportBytes, 'v');
    const auto imported = ProfileEnvironment::importFile(write("exact.env", exact));
    ASSERT_EQ(imported.size(), 1U);
    // The value is everything after the four bytes of "KEY=": 1,048,576 - 4 = 1,048,572.
    EXPECT_EQ(imported[0].value.size(), ProfileEnvironment::maximumImportBytes - 4);
    // These 0xFF bytes are not UTF-8, yet the size message wins, so size is checked before
    // content.
    EXPECT_EQ(failureOf([&] {
                  (void)ProfileEnvironment::importFile(
                      write("big.env", std::string(ProfileEnvironment::maximumImportBytes + 1, '\xff')));
              }),
              "The imported environment file exceeds 1 MiB.");
}

}  // namespace
}  // namespace morvanta
