#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/profiles/AppProfile.h"

// The one order of profiles and their grouping by the bundle they run. Both compare bytes,
// never the locale, so every machine lists the same catalog the same way.

namespace morvanta {

// True when `a` comes before `b`: the older first; profiles created at the same instant by
// the upper-case text of their identifiers. Names and the catalog's own order play no part.
[[nodiscard]] bool profileSort(const AppProfile& a, const AppProfile& b);

// Sorts with profileSort. Identifiers are unique, so the order is total.
void sortProfiles(std::vector<AppProfile>& profiles);

// One application bundle: the stored bundle identifier and the lexically standardised
// bundle path (dot segments resolved, no trailing slash; no file is looked at).
struct ProfileApplicationGroupID {
    std::string bundleIdentifier;
    std::string bundlePath;

    // One text for both, for the views' keyed lists.
    [[nodiscard]] std::string key() const { return bundleIdentifier + '\n' + bundlePath; }

    bool operator==(const ProfileApplicationGroupID&) const = default;
};

// The profiles that run one bundle, in profile order, with the application reference
// stored in the oldest of them.
struct ProfileApplicationGroup {
    ProfileApplicationGroupID id;
    ProfileApplicationReference application;
    std::vector<AppProfile> profiles;

    bool operator==(const ProfileApplicationGroup&) const = default;
};

// The groups ordered by display name, then bundle identifier, then bundle path.
[[nodiscard]] std::vector<ProfileApplicationGroup> makeProfileApplicationGroups(
    const std::vector<AppProfile>& profiles);

}  // namespace morvanta

template <>
struct std::hash<morvanta::ProfileApplicationGroupID> {
    std::size_t operator()(const morvanta::ProfileApplicationGroupID& id) const noexcept {
        const std::size_t first = std::hash<std::string>{}(id.bundleIdentifier);
        return first ^ (std::hash<std::string>{}(id.bundlePath) + 0x9e3779b97f4a7c15ULL + (first << 6) + (first >> 2));
    }
};
