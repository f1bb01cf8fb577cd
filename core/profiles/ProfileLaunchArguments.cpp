/*
 * Reads and checks a profile's extra command-line arguments. importFile reads a bounded file,
 * requires UTF-8 and chooses JSON parsing for a .json extension in any case, line parsing
 * otherwise. parse drops a byte-order mark, splits the text and calls validate. validate rejects
 * empty arguments, NUL bytes, a bare "--", and any switch whose normalised name is reserved or
 * starts with a reserved prefix; each failure is an invalidLaunchArguments error with one fixed
 * message.
 */
#include "core/profiles/ProfileLaunchArguments.h"

#include <array>
#include <set>

#include <nlohmann/json.hpp>

#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/UnicodeText.h"
#include "core/profiles/ImportedFile.h"

namespace morvanta::ProfileLaunchArguments {
namespace {

constexpr std::string_view kEmptyOrNull = "Arguments cannot be empty or contain a null byte.";
constexpr std::string_view kSeparator = "The -- separator is not supported.";
constexpr std::string_view kManaged =
    "Profile paths, proxy, process and security options are managed by Morvanta.";
constexpr std::string_view kNotJsonArray = "Expected a JSON array of strings.";

[[noreturn]] void fail(std::string_view message) {
    throw MorvantaCoreError::invalidLaunchArguments(std::string(message));
}

const std::set<std::string, std::less<>>& reservedNames() {
    static const std::set<std::string, std::less<>> names = {
        "user-data-dir",       "profile-directory",  "data-dir",
        "disk-cache-dir",      "homedir",            "home",
        "config",              "config-file",        "codex-home",
        "no-first-run",        "no-proxy-server",    "host-resolver-rules",
        "host-rules",          "type",               "utility-sub-type",
        "no-sandbox",          "disable-setuid-sandbox", "disable-web-security",
        "ignore-certificate-errors", "js-flags",
    };
    return names;
}

// Matched with starts_with, so "proxy-server" or "inspect-brk" is caught; an entry also listed in
// the set above catches its longer variants too.
constexpr std::array<std::string_view, 4> kReservedPrefixes = {
    "proxy-", "remote-debugging", "inspect", "ignore-certificate-errors"};

// The switch name of an argument that starts with "-": leading dashes removed, then the
// first piece between "=" and white-space scalars, lower-cased. The cut is made at
// scalars, not grapheme clusters: the application's own parser stops a name at the "="
// byte, so "=" followed by a combining mark must end the name here too.
std::string switchName(std::string_view trimmed) {
    // A run of dashes only, such as "---", gives an empty name, which is not reserved.
    std::size_t start = trimmed.find_first_not_of('-');
    if (start == std::string_view::npos) {
        return {};
    }
    std::string_view rest = trimmed.substr(start);
    std::size_t begin = std::string_view::npos;
    std::size_t end = rest.size();
    for (std::size_t i = 0; i < rest.size();) {
        const auto decoded = UnicodeText::decodeScalar(rest, i);
        const bool separator = decoded.valid && (decoded.scalar == U'=' ||
                                                 UnicodeText::isWhitespaceOrLineBreak(decoded.scalar));
        if (separator) {
            // Separators before the name are skipped: "--=foo" yields "foo". For
            // "--Proxy-Server=x" the name ends at "=", giving "proxy-server", which the prefix
            // list reserves.
            if (begin != std::string_view::npos) {
                end = i;
                break;
            }
        } else if (begin == std::string_view::npos) {
            begin = i;
        }
        i += decoded.length;
    }
    if (begin == std::string_view::npos) {
        return {};
    }
    // Names compare by canonical equivalence, so the lower-cased name is put in NFC.
    return UnicodeText::nfc(UnicodeText::lowercased(rest.substr(begin, end - begin)));
}

bool isReserved(const std::string& name) {
    if (reservedNames().contains(name)) {
        return true;
    }
    for (const auto prefix : kReservedPrefixes) {
        if (std::string_view(name).starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

std::string_view withoutByteOrderMark(std::string_view text) {
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    if (text.starts_with(byteOrderMark)) {
        text.remove_prefix(byteOrderMark.size());
    }
    return text;
}

std::vector<std::string> parseJson(std::string_view text) {
    // The parser's own error is not passed on: one message covers every failure.
    const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!json.is_array()) {
        fail(kNotJsonArray);
    }
    std::vector<std::string> arguments;
    arguments.reserve(json.size());
    for (const auto& element : json) {
        // One non-string element rejects the whole array.
        if (!element.is_string()) {
            fail(kNotJsonArray);
        }
        arguments.push_back(element.get<std::string>());
    }
    return arguments;
}

// Lines split at LF, CR or CR LF, and are kept exactly as written, surrounding spaces included;
// empty lines are dropped.
std::vector<std::string> parseLines(std::string_view text) {
    std::vector<std::string> arguments;
    std::string current;
    const auto finishLine = [&] {
        if (!current.empty()) {
            arguments.push_back(std::move(current));
        }
        current.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            // CR LF ends a single line, unlike the environment parser, which counts two breaks.
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            finishLine();
        } else if (c == '\n') {
            finishLine();
        } else {
            current.push_back(c);
        }
    }
    // A last line with no break at the end is still kept.
    finishLine();
    return arguments;
}

}  // namespace

void validate(const std::vector<std::string>& arguments) {
    for (const auto& argument : arguments) {
        // The empty test uses the untrimmed argument: one of only spaces passes here, trims to
        // nothing and is skipped below.
        if (argument.empty() || argument.find('\0') != std::string::npos) {
            fail(kEmptyOrNull);
        }
        // The trimmed form is used only for the checks; the argument is kept unchanged.
        const std::string_view trimmed = UnicodeText::trimmingWhitespaceAndLineBreaks(argument);
        if (trimmed == "--") {
            fail(kSeparator);
        }
        // Arguments not starting with "-" are treated as plain values and pass.
        if (!trimmed.starts_with('-')) {
            continue;
        }
        if (isReserved(switchName(trimmed))) {
            fail(kManaged);
        }
    }
}

std::vector<std::string> parse(std::string_view text, bool json) {
    // The byte-order mark is dropped before either parser sees the text.
    text = withoutByteOrderMark(text);
    auto arguments = json ? parseJson(text) : parseLines(text);
    validate(arguments);
    return arguments;
}

std::vector<std::string> importFile(const std::filesystem::path& path) {
    const auto file = ImportedFile::read(path, maximumImportBytes);
    switch (file.outcome) {
        case ImportedFile::Outcome::read:
            break;
        case ImportedFile::Outcome::tooLarge:
            fail("The imported file exceeds 1 MiB.");
        case ImportedFile::Outcome::notRegularFile:
        case ImportedFile::Outcome::unreadable:
            fail("The arguments file could not be read.");
    }
    if (!UnicodeText::isValidUtf8(file.bytes)) {
        fail("The imported file must be UTF-8 text.");
    }
    // The extension is lower-cased, so ".JSON" also selects JSON parsing; any other name, or none,
    // means line parsing.
    const bool json = UnicodeText::lowercased(path.extension().string()) == ".json";
    return parse(file.bytes, json);
}

}  // namespace morvanta::ProfileLaunchArguments
