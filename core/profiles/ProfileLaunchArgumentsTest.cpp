/*
 * Checks ProfileLaunchArguments against tables of cases. Each case compares either the arguments
 * returned or the exact user-facing message of the thrown error. failureOf is the shared seam: it
 * runs a callable and turns a MorvantaCoreError into its description, or into nullopt when nothing
 * was thrown, so one table can mix accepted and refused inputs. The ImportFile test first writes
 * each case's bytes into a temporary directory and then reads them back through importFile.
 */
#include "core/profiles/ProfileLaunchArguments.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <variant>

#include "core/foundation/MorvantaCoreError.h"
#include "testing/TempDirectory.h"

namespace morvanta {
namespace {

using Arguments = std::vector<std::string>;
using namespace std::string_literals;

// Messages are compared whole, so each constant must match the error text character for character,
// and a changed wording fails every case that uses it.
const std::string kEmptyOrNull = "Arguments cannot be empty or contain a null byte.";
const std::string kSeparator = "The -- separator is not supported.";
const std::string kManaged = "Profile paths, proxy, process and security options are managed by Morvanta.";
const std::string kNotJsonArray = "Expected a JSON array of strings.";

// An error of another kind still yields its description, but the kind check records a non-fatal
// failure. An exception that is not a MorvantaCoreError propagates out of failureOf.
template <typename Run>
std::optional<std::string> failureOf(Run&& run) {
    try {
        run();
    } catch (const MorvantaCoreError& error) {
        EXPECT_EQ(error.kind(), MorvantaCoreError::Case::invalidLaunchArguments);
        return error.errorDescription();
    }
    return std::nullopt;
}

std::optional<std::string> validationOf(const std::string& argument) {
    return failureOf([&] { ProfileLaunchArguments::validate({argument}); });
}

// Twenty names, each tried as "--name", "-name", "---name=x" and "--name value", so 80 arguments
// in all must give the managed message.
TEST(ProfileLaunchArgumentsTest, EveryReservedSwitchIsRefusedInAnySpelling) {
    const Arguments reserved = {
        "user-data-dir", "profile-directory", "data-dir", "disk-cache-dir", "homedir", "home",
        "config", "config-file", "codex-home", "no-first-run", "no-proxy-server",
        "host-resolver-rules", "host-rules", "type", "utility-sub-type", "no-sandbox",
        "disable-setuid-sandbox", "disable-web-security", "ignore-certificate-errors", "js-flags"};
    for (const auto& name : reserved) {
        for (const auto& argument : {"--" + name, "-" + name, "---" + name + "=x", "--" + name + " value"}) {
            EXPECT_EQ(validationOf(argument), kManaged) << argument;
        }
    }
}

// A nullopt message means the argument is accepted. Reserved names match only whole ("--homepage"
// is not "home"), and prefixes match only at the start of the name ("--no-inspect" passes).
// Arguments made only of dashes, or only of spaces, also pass.
TEST(ProfileLaunchArgumentsTest, Validate) {
    struct Case {
        std::string argument;
        std::optional<std::string> message;
    };
    // The "s" suffix builds a std::string from the whole literal. Built from a plain pointer
    // instead, the string would stop at the embedded NUL, and "a\0b" would become "a".
    const std::vector<Case> cases = {
        // Switch names are seen through dashes, case, "=" and white space.
        {"--user-data-dir=/tmp/x", kManaged},
        {"-user-data-dir", kManaged},
        {"---USER-DATA-DIR", kManaged},
        {"--user-data-dir /tmp/x", kManaged},
        {"  --no-sandbox\n", kManaged},
        {"--home\u00A0/tmp", kManaged},              // no-break space ends the name
        {"--home\u3000/tmp", kManaged},              // ideographic space too
        {"--dis\u212A-cache-dir=/x", kManaged},      // Kelvin sign lower-cases to "k"
        {"--NO-SANDBOX", kManaged},
        {"--home=\u0301x", kManaged},                // "=" ends the name even before a combining mark
        {"-=home", kManaged},                        // empty pieces are dropped: the name is "home"
        // Reserved prefixes.
        {"--proxy-server=x", kManaged},
        {"--proxy-bypass-list=x", kManaged},
        {"--remote-debugging-port=9222", kManaged},
        {"--remote-debugging-pipe", kManaged},
        {"--inspect-brk", kManaged},
        {"--INSPECT=9229", kManaged},
        {"--ignore-certificate-errors-spki-list=x", kManaged},
        // Accepted: near misses and values.
        {"--proxy", std::nullopt},
        {"--no-inspect", std::nullopt},
        {"--homepage=x", std::nullopt},
        {"--disable-gpu", std::nullopt},
        {"--lang=en", std::nullopt},
        {"/tmp/x", std::nullopt},
        {"value", std::nullopt},
        {"-", std::nullopt},
        {"----", std::nullopt},
        {"---", std::nullopt},
        {"   ", std::nullopt},
        // The separator, also with white space around it.
        {"--", kSeparator},
        {" -- ", kSeparator},
        {"\t--\r\n", kSeparator},
        // Empty or NUL.
        {"", kEmptyOrNull},
        {"a\0b"s, kEmptyOrNull},
        {"--\0"s, kEmptyOrNull},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(validationOf(c.argument), c.message) << c.argument;
    }
}

// The first call refuses "--" before reaching "--home", and the second refuses "--home" before
// reaching the empty argument, so the message belongs to the earliest bad entry. The third shows a
// reserved switch is refused even when its value comes as a separate argument. An empty list
// passes.
TEST(ProfileLaunchArgumentsTest, ValidateStopsAtTheFirstRefusedArgument) {
    EXPECT_EQ(failureOf([] { ProfileLaunchArguments::validate({"ok", "--", "--home"}); }), kSeparator);
    EXPECT_EQ(failureOf([] { ProfileLaunchArguments::validate({"--home", ""}); }), kManaged);
    EXPECT_EQ(failureOf([] { ProfileLaunchArguments::validate({"--user-data-dir", "/tmp/x"}); }), kManaged);
    EXPECT_EQ(failureOf([] { ProfileLaunchArguments::validate({}); }), std::nullopt);
}

// The json flag picks the parser for each case. The last two cases show that parse also applies
// the switch validation, in both formats.
TEST(ProfileLaunchArgumentsTest, Parse) {
    struct Case {
        const char* label;
        std::string text;
        bool json;
        std::variant<Arguments, std::string> expected;
    };
    const std::vector<Case> cases = {
        {"CR LF lines, blank line dropped", "a\r\n\r\nb\r\n", false, Arguments{"a", "b"}},
        {"lone CR ends a line", "a\rb", false, Arguments{"a", "b"}},
        {"lines are not trimmed", "  spaced  \n--flag value\n", false, Arguments{"  spaced  ", "--flag value"}},
        {"byte-order mark dropped", "\xEF\xBB\xBF" "a\n", false, Arguments{"a"}},
        {"a line of spaces is kept", " \n", false, Arguments{" "}},
        {"empty text", "", false, Arguments{}},
        {"JSON array kept unchanged", "[\" a \", \"--x=1\"]", true, Arguments{" a ", "--x=1"}},
        {"JSON with a byte-order mark", "\xEF\xBB\xBF[\"a\"]", true, Arguments{"a"}},
        {"JSON array as text gives its lines", "[\"a\",\n\"b\"]", false, Arguments{"[\"a\",", "\"b\"]"}},
        {"JSON empty element", "[\"--x\", \"\"]", true, kEmptyOrNull},
        {"JSON escaped NUL", "[\"a\\u0000b\"]", true, kEmptyOrNull},
        {"JSON object", "{}", true, kNotJsonArray},
        {"JSON number element", "[1]", true, kNotJsonArray},
        {"JSON nested array", "[[\"a\"]]", true, kNotJsonArray},
        {"JSON empty text", "", true, kNotJsonArray},
        {"JSON with trailing junk", "[\"a\"] x", true, kNotJsonArray},
        {"JSON reserved switch", "[\"--inspect\"]", true, kManaged},
        {"text reserved switch", "ok\n--proxy-server=x\n", false, kManaged},
    };
    for (const auto& c : cases) {
        if (const auto* arguments = std::get_if<Arguments>(&c.expected)) {
            EXPECT_EQ(ProfileLaunchArguments::parse(c.text, c.json), *arguments) << c.label;
        } else {
            EXPECT_EQ(failureOf([&] { (void)ProfileLaunchArguments::parse(c.text, c.json); }),
                      std::get<std::string>(c.expected))
                << c.label;
        }
    }
}

// The last extension alone picks the format, in any letter case. "notes.json.txt" is read as text,
// and "empty" with no extension is text too, so its empty content gives no arguments while
// "empty.json" is refused.
TEST(ProfileLaunchArgumentsTest, ImportFile) {
    testing::TempDirectory directory;
    struct Case {
        std::string fileName;
        std::string bytes;
        std::variant<Arguments, std::string> expected;
    };
    // 1,048,576 bytes with no line break, exactly maximumImportBytes. The file is accepted and its
    // whole content becomes one argument, while the over case, one byte longer, is refused.
    std::string exactLimit(ProfileLaunchArguments::maximumImportBytes, 'a');
    const std::vector<Case> cases = {
        {"upper.JSON", "[\"--x\", \"\"]", kEmptyOrNull},  // JSON chosen in any letter case
        {"mixed.JsOn", "[\"a\"]", Arguments{"a"}},
        {"object.json", "{\"a\": 1}", kNotJsonArray},
        {"array.txt", "[\"a\",\n\"b\"]", Arguments{"[\"a\",", "\"b\"]"}},
        {"empty.txt", "", Arguments{}},
        {"empty", "", Arguments{}},
        {"empty.json", "", kNotJsonArray},
        {"bom.json", "\xEF\xBB\xBF[\"a\"]", Arguments{"a"}},
        {"notes.json.txt", "[\"a\"]", Arguments{"[\"a\"]"}},
        {"latin1.txt", "caf\xe9", "The imported file must be UTF-8 text."},
        {"exact.txt", exactLimit, Arguments{exactLimit}},
        // The size is judged before the bytes: these are not UTF-8 either.
        {"over.txt", std::string(ProfileLaunchArguments::maximumImportBytes + 1, '\xff'),
         "The imported file exceeds 1 MiB."},
    };
    for (const auto& c : cases) {
        const auto path = directory.path() / c.fileName;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before importFile reads it. Binary mode keeps the bytes exactly as written.
        std::ofstream(path, std::ios::binary) << c.bytes;
        if (const auto* arguments = std::get_if<Arguments>(&c.expected)) {
            EXPECT_EQ(ProfileLaunchArguments::importFile(path), *arguments) << c.fileName;
        } else {
            EXPECT_EQ(failureOf([&] { (void)ProfileLaunchArguments::importFile(path); }),
                      std::get<std::string>(c.expected))
                << c.fileName;
        }
    }
    // A path that does not exist counts as not a readable regular file.
    EXPECT_EQ(failureOf([&] { (void)ProfileLaunchArguments::importFile(directory.path() / "missing.txt"); }),
              "The arguments file could not be read.");
}

}  // namespace
}  // namespace morvanta
