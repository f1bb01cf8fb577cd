#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace morvanta {

// The rules for a profile's extra command-line arguments. The launch adapters pass the
// switches that bind the application to the profile's directories, its proxy route and
// its process model; a user's argument must not undo that isolation or weaken the
// application's security. Every failure is one MorvantaCoreError::invalidLaunchArguments
// carrying the whole user-facing message.
namespace ProfileLaunchArguments {

// Throws at the first refused argument: an empty one or one holding NUL; the "--"
// separator (also with surrounding white space); a switch whose name (leading dashes
// removed, cut at the first "=" or white space, lower-cased) is reserved or begins with a
// reserved prefix. Anything not starting with "-" after trimming is a value and passes.
void validate(const std::vector<std::string>& arguments);

// The arguments an imported text holds, validated. A leading byte-order mark is dropped.
// JSON: an array of strings, each one argument unchanged ("Expected a JSON array of
// strings." otherwise). Text: one argument per non-empty line (CR LF, CR and LF end a
// line), untrimmed, with no quoting or comment syntax.
[[nodiscard]] std::vector<std::string> parse(std::string_view text, bool json);

// Largest arguments file importFile reads.
inline constexpr std::size_t maximumImportBytes = 1'048'576;

// Reads an arguments file the user picked: JSON when the extension, lower-cased, is
// "json", text otherwise. A symbolic link is followed; a FIFO, device or directory is
// refused without being read, and at most maximumImportBytes + 1 bytes are ever read; the
// size is checked before the encoding. Failures: "The imported file exceeds 1 MiB.", "The
// imported file must be UTF-8 text.", "The arguments file could not be read." (anything
// that is not a readable regular file), or a message of parse.
[[nodiscard]] std::vector<std::string> importFile(const std::filesystem::path& path);

}  // namespace ProfileLaunchArguments
}  // namespace morvanta
