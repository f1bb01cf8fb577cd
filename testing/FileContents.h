#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace morvanta::testing {

// The whole content of a file, or absent when it cannot be opened.
std::optional<std::string> readFileIfPresent(const std::filesystem::path& path);

// The whole content of a file; empty when it cannot be opened.
std::string readFileContents(const std::filesystem::path& path);

}  // namespace morvanta::testing
