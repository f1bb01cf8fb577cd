/*
 * Test helpers that read a whole file in binary and report a path's mode bits; readFileContents
 * folds an unopenable file into an empty string.
 */
#include "testing/FileInspection.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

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

mode_t modeOf(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    // The mask 07777 drops the file-type bits; a failed lstat leaves the zeroed status, so the
    // result is 0.
    return status.st_mode & 07777;
}

}  // namespace morvanta::testing
