#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace morvanta::testing {

// The whole content of a file, or absent when it cannot be opened.
std::optional<std::string> readFileIfPresent(const std::filesystem::path& path);

// The whole content of a file; empty when it cannot be opened.
std::string readFileContents(const std::filesystem::path& path);

// Permission, set-id and sticky bits of a path, read without following a final link.
// A path that cannot be examined fails the current test and reads as 0.
mode_t modeOf(const std::filesystem::path& path);

}  // namespace morvanta::testing
