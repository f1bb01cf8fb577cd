#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace morvanta {

// Where all stored data lives, and whether that is somewhere other than the default.
struct BaseDirectoryResolution {
    std::filesystem::path url;
    bool isDevelopmentStorage = false;

    bool operator==(const BaseDirectoryResolution&) const = default;
};

// The one rule that picks the base directory. The program passes
// allowDeveloperOverride = false, so it always runs on the default directory; the
// override exists for development builds and tests of the rule.
namespace BaseDirectoryResolver {

inline constexpr const char* overrideVariable = "MORVANTA_BASE_DIRECTORY";

// With the override allowed and MORVANTA_BASE_DIRECTORY holding something besides blanks
// and line ends (trimmed at both ends): that directory, standardized, and development
// storage exactly when it differs from the standardized default. Otherwise the
// standardized default. Never fails.
[[nodiscard]] BaseDirectoryResolution resolve(const std::map<std::string, std::string>& environment,
                                              bool allowDeveloperOverride,
                                              const std::filesystem::path& defaultURL);

}  // namespace BaseDirectoryResolver

}  // namespace morvanta
