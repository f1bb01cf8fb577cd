/*
 * Checks and reads a profile's extra environment variables. importFile reads a bounded file
 * through ImportedFile, requires UTF-8, drops a byte-order mark and passes the text to
 * parseDotEnv. parseDotEnv splits it into line pieces, skips blank and comment lines, strips an
 * export prefix and one pair of quotes, and rejects format errors and canonical duplicates while
 * reading; it then runs validate over the whole list. validate and dictionary also serve callers
 * that already hold variables, and every failure goes through fail, so each error is
 * invalidEnvironmentVariables.
 */
#include "core/profiles/ProfileEnvironment.h"

#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/foundation/DecodingError.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/UnicodeText.h"
#include "core/profiles/ImportedFile.h"

namespace morvanta {
namespace {

// Being [[noreturn]] lets callers use fail as the last statement of a switch case, with no break
// or return after it.
[[noreturn]] void fail(std::string message) {
    throw MorvantaCoreError::invalidEnvironmentVariables(std::move(message));
}

// Byte tests for ASCII only, so no byte of a multi-byte UTF-8 sequence ever counts as a letter or
// digit.
bool isAsciiLetter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isAsciiDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// `.env` pieces, split at every line-break scalar; each break ends one piece, so a text
// with n breaks has n + 1 pieces.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        // Only a validly decoded scalar can end a piece, and the loop advances by the decoded
        // length, so a multi-byte break such as U+2028 is consumed whole.
        const auto decoded = UnicodeText::decodeScalar(text, i);
        if (decoded.valid && UnicodeText::isLineBreak(decoded.scalar)) {
            pieces.push_back(text.substr(start, i - start));
            // The break itself belongs to no piece. For "A=1\r\n", CR ends "A=1" and LF ends an
            // empty piece.
            start = i + decoded.length;
        }
        i += decoded.length;
    }
    // The last piece is always added, even when empty, so empty text yields one empty piece and
    // "A=1\r\n" yields three.
    pieces.push_back(text.substr(start));
    return pieces;
}

// One matching pair of double or single quotes around a value of at least two characters
// goes; a quote that carries a combining mark is a different character and stays.
std::string_view unquoted(std::string_view value) {
    // Cheap byte test first: a value that does not open with a quote byte is returned untouched.
    if (value.size() < 2 || (value.front() != '"' && value.front() != '\'')) {
        return value;
    }
    const std::string_view quote = value.substr(0, 1);
    if (UnicodeText::characterCount(value) >= 2 && UnicodeText::firstCharacter(value) == quote &&
        UnicodeText::lastCharacter(value) == quote) {
        // Both quote marks are single bytes, so dropping one byte at each end removes exactly the
        // pair.
        return value.substr(1, value.size() - 2);
    }
    return value;
}

}  // namespace

// Both fields compare canonically, so a precomposed "é" equals "e" followed by U+0301.
bool operator==(const ProfileEnvironmentVariable& a, const ProfileEnvironmentVariable& b) {
    return UnicodeText::canonicallyEqual(a.name, b.name) &&
           UnicodeText::canonicallyEqual(a.value, b.value);
}

void to_json(nlohmann::json& json, const ProfileEnvironmentVariable& variable) {
    json = nlohmann::json{{"name", variable.name}, {"value", variable.value}};
}

void from_json(const nlohmann::json& json, ProfileEnvironmentVariable& variable) {
    // The object check comes first, so a non-object throws before any key is looked up.
    JsonDecoding::requireObject(json);
    variable.name = JsonDecoding::string(JsonDecoding::required(json, "name"), "name");
    variable.value = JsonDecoding::string(JsonDecoding::required(json, "value"), "value");
}

namespace ProfileEnvironment {

// A function-local static, built once on first use; std::less<> permits lookups with string_view
// keys.
const std::set<std::string, std::less<>>& reservedNames() {
    static const std::set<std::string, std::less<>> names = {
        "ALL_PROXY",
        "CODEX_HOME",
        "CODEX_SPARKLE_ENABLED",
        "HOME",
        "HTTPS_PROXY",
        "BROWSER",
        "CLAUDE_BROWSER_BRIDGE",
        "ZCODE_DATA_BASE_DIR",
        "ZCODE_HOME",
        "ZCODE_DESKTOP_HOME_DIR",
        "ZCODE_DESKTOP_USER_DATA_DIR",
        "ZCODE_DESKTOP_SESSION_DATA_DIR",
        "ZCODE_DESKTOP_USE_ELECTRON_DEFAULT_USER_DATA",
        "HTTP_PROXY",
        "NO_PROXY",
        "USERPROFILE",
        "XDG_CACHE_HOME",
        "XDG_CONFIG_HOME",
    };
    return names;
}

bool isValidName(std::string_view name) noexcept {
    // The first character must be an underscore or ASCII letter; an empty name fails here.
    if (name.empty() || !(name.front() == '_' || isAsciiLetter(name.front()))) {
        return false;
    }
    for (const char c : name.substr(1)) {
        if (!(c == '_' || isAsciiLetter(c) || isAsciiDigit(c))) {
            return false;
        }
    }
    return true;
}

void validate(const std::vector<ProfileEnvironmentVariable>& variables) {
    // Names that pass the rule are ASCII, so exact comparison is canonical comparison.
    std::unordered_set<std::string_view> seen;
    for (const auto& variable : variables) {
        // The name rule runs first, so two copies of "1A" report the pattern message, not a
        // duplicate.
        if (!isValidName(variable.name)) {
            fail("Environment variable names must match [A-Za-z_][A-Za-z0-9_]*.");
        }
        // The reserved check comes before the duplicate check, so a repeated HOME reports the
        // reserved message.
        if (reservedNames().contains(variable.name)) {
            fail(variable.name + " is managed by Morvanta and cannot be overridden.");
        }
        // seen holds views into the names in variables, which stay alive and unmodified for the
        // whole loop.
        if (!seen.insert(variable.name).second) {
            fail("Environment variable " + variable.name + " is duplicated.");
        }
        // The NUL check is last, so a reserved name whose value also holds NUL reports the
        // reserved message.
        if (variable.value.find('\0') != std::string::npos) {
            fail("Environment variable values cannot contain a null byte.");
        }
    }
}

std::map<std::string, std::string> dictionary(const std::vector<ProfileEnvironmentVariable>& variables) {
    // After validate the names are unique, so emplace never drops an entry; the map then orders
    // keys by byte value, not input order.
    validate(variables);
    std::map<std::string, std::string> result;
    for (const auto& variable : variables) {
        result.emplace(variable.name, variable.value);
    }
    return result;
}

std::vector<ProfileEnvironmentVariable> parseDotEnv(std::string_view text) {
    constexpr std::string_view exportPrefix = "export ";
    std::vector<ProfileEnvironmentVariable> variables;
    // Names are not validated until every line is read, so a duplicate is compared the
    // way names compare: by canonical equivalence (the NFC form as the key).
    std::unordered_set<std::string> seen;
    const auto pieces = lines(text);
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        // Trimming removes Unicode white space as well as ASCII, so a piece holding only U+00A0
        // counts as blank.
        std::string_view line = UnicodeText::trimmingWhitespace(pieces[index]);
        // A "#" only marks a comment at the start of the trimmed piece; "KEY=x # note" keeps the
        // hash in the value.
        if (line.empty() || line.front() == '#') {
            continue;
        }
        // The prefix needs a literal space, so "export\tKEY=1" keeps its prefix and later fails
        // the name rule.
        if (line.starts_with(exportPrefix)) {
            line = UnicodeText::trimmingWhitespace(line.substr(exportPrefix.size()));
        }
        // Only the first "=" splits, so "KEY=a=b" keeps "a=b" as the value.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            // index + 1 is the piece number, so blank and comment lines count, and CR LF adds two.
            fail("Line " + std::to_string(index + 1) + " must use KEY=VALUE format.");
        }
        std::string name(UnicodeText::trimmingWhitespace(line.substr(0, equals)));
        const std::string_view value =
            unquoted(UnicodeText::trimmingWhitespace(line.substr(equals + 1)));
        // Duplicates are caught while reading, before validate, so they are reported even when an
        // earlier line has a bad name; the message uses the later spelling.
        if (!seen.insert(UnicodeText::nfc(name)).second) {
            fail("Environment variable " + name + " is duplicated in the imported file.");
        }
        variables.push_back({std::move(name), std::string(value)});
    }
    // Name rule, reserved names and NUL are checked only once every line has been read.
    validate(variables);
    return variables;
}

std::vector<ProfileEnvironmentVariable> importFile(const std::filesystem::path& path) {
    // ImportedFile::read enforces the byte limit and the regular-file rule; its outcome picks the
    // message below.
    const auto file = ImportedFile::read(path, maximumImportBytes);
    switch (file.outcome) {
        case ImportedFile::Outcome::read:
            break;
        case ImportedFile::Outcome::tooLarge:
            fail("The imported environment file exceeds 1 MiB.");
        case ImportedFile::Outcome::notRegularFile:
        case ImportedFile::Outcome::unreadable:
            fail("The environment file could not be read.");
    }
    // The UTF-8 check sees the raw bytes, byte-order mark included.
    if (!UnicodeText::isValidUtf8(file.bytes)) {
        fail("The imported environment file must be UTF-8 text.");
    }
    std::string_view text = file.bytes;
    // The UTF-8 encoding of U+FEFF.
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    if (text.starts_with(byteOrderMark)) {
        text.remove_prefix(byteOrderMark.size());
    }
    return parseDotEnv(text);
}

}  // namespace ProfileEnvironment
}  // namespace morvanta
