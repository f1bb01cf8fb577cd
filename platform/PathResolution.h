#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace morvanta::platform {

// The text of a location as its caller wrote it, for messages: unchanged except that
// trailing '/' separators are dropped (a lone "/" stays).
std::string displayPath(const std::filesystem::path& path);

// The absolute form of `path` (relative paths are taken against the working directory)
// with "." and ".." components and repeated separators removed textually, and no
// trailing '/'. Touches no file.
std::string standardizedPath(const std::filesystem::path& path);

// `standardized` (an output of standardizedPath) with every symbolic link in its
// existing prefix replaced by its target, the way the kernel would walk it. The part
// from the first component that cannot be examined (missing, not a directory, not
// searchable) is kept as written. A path that resolves to itself has no link in it.
// Absent when a link cannot be followed (a loop, or too many links): such a path
// certainly contains one.
std::optional<std::string> resolvedPath(const std::string& standardized);

}  // namespace morvanta::platform
