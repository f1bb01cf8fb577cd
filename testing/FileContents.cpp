/*
 * Reads a whole file in binary into a string; readFileIfPresent gives absent when the file cannot
 * be opened, and readFileContents turns that absence into an empty string.
 */
#include "testing/FileContents.h"

#include <fstream>
#include <sstream>

namespace morvanta::testing {

std::optional<std::string> readFileIfPresent(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string readFileContents(const std::filesystem::path& path) {
    return readFileIfPresent(path).value_or(std::string());
}

}  // namespace morvanta::testing
