#pragma once

#include <filesystem>
#include <string>

namespace morvanta::platform {

// A fresh, empty directory (mode 0700, made by mkdtemp) under `parent`, named
// <prefix>-XXXXXX, removed again with everything left in it when the object goes away.
// The removal never follows a link out of the tree.
class PrivateTemporaryDirectory {
public:
    // Throws std::system_error when the directory cannot be made.
    PrivateTemporaryDirectory(const std::filesystem::path& parent, const std::string& prefix);
    ~PrivateTemporaryDirectory();
    PrivateTemporaryDirectory(const PrivateTemporaryDirectory&) = delete;
    PrivateTemporaryDirectory& operator=(const PrivateTemporaryDirectory&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace morvanta::platform
