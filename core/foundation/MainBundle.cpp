/*
 * Finds the running program through the /proc/self/exe link and derives its bundle paths by going
 * two folders up from the executable, to Contents. Each lookup that starts from the running
 * program is absent when that link cannot be read, and no returned path is checked for existence.
 */
#include "core/foundation/MainBundle.h"

#include <system_error>

namespace morvanta {

std::optional<std::filesystem::path> runningExecutable() {
    std::error_code error;
    // The error_code overload reports a failure instead of throwing, so an unreadable or missing
    // link becomes an absent result rather than an exception.
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::nullopt;
    }
    return self;
}

std::filesystem::path bundleResourcesDirectory(const std::filesystem::path& executable) {
    return executable.parent_path().parent_path() / "Resources";
}

std::optional<std::filesystem::path> mainBundleResourcesDirectory() {
    const std::optional<std::filesystem::path> self = runningExecutable();
    if (!self) {
        return std::nullopt;
    }
    return bundleResourcesDirectory(*self);
}

std::optional<std::filesystem::path> mainBundleResource(std::string_view fileName) {
    std::optional<std::filesystem::path> resources = mainBundleResourcesDirectory();
    if (!resources) {
        return std::nullopt;
    }
    return *resources / fileName;
}

std::optional<std::filesystem::path> mainBundleInfoPlist() {
    const std::optional<std::filesystem::path> self = runningExecutable();
    if (!self) {
        return std::nullopt;
    }
    // <bundle>/Contents/MacOS/<program> -> <bundle>/Contents/Info.plist
    return self->parent_path().parent_path() / "Info.plist";
}

}  // namespace morvanta
