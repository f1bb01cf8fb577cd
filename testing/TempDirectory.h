#pragma once

#include <filesystem>

namespace morvanta::testing {

// A fresh private directory under the system temporary directory, removed with
// everything inside it when the object goes away. Its path has no symbolic links
// (the temporary root is resolved first), so code that refuses linked paths can use it.
class TempDirectory {
public:
    TempDirectory();
    ~TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace morvanta::testing
