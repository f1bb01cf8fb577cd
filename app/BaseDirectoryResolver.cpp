/*
 * Picks the base directory: the trimmed override variable when allowed and not blank, else the
 * default, both passed through platform::standardizedPath so they compare equal when they name the
 * same place.
 */
#include "app/BaseDirectoryResolver.h"

#include <string_view>

#include "platform/PathResolution.h"

namespace morvanta {

namespace {

// Returns a view into `text`, which stays valid because the environment map outlives the call, and
// an empty view when every character is blank; e.g. a space, a tab, "/a", a newline gives first 2,
// last 3, so "/a".
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

}  // namespace

BaseDirectoryResolution BaseDirectoryResolver::resolve(const std::map<std::string, std::string>& environment,
                                                       bool allowDeveloperOverride,
                                                       const std::filesystem::path& defaultURL) {
    const std::filesystem::path standardDefault(platform::standardizedPath(defaultURL));
    if (allowDeveloperOverride) {
        if (const auto found = environment.find(overrideVariable); found != environment.end()) {
            const std::string_view value = trimmed(found->second);
            if (!value.empty()) {
                std::filesystem::path chosen(platform::standardizedPath(std::filesystem::path(value)));
                // Both sides are standardized first, so a value naming the default another way is
                // not development storage.
                const bool differs = chosen != standardDefault;
                return {std::move(chosen), differs};
            }
        }
    }
    return {standardDefault, false};
}

}  // namespace morvanta
