/*
 * Puts profiles in one fixed order, oldest first with ties broken by upper-case identifier text,
 * and gathers them into one group per bundle identifier and standardised bundle path.
 * makeProfileApplicationGroups sorts a copy before grouping, so each group's profiles arrive in
 * profile order and its application reference comes from its oldest profile. The groups are then
 * ordered by display name, identifier and path.
 */
#include "app/ProfileOrder.h"

#include <algorithm>
#include <tuple>

#include "platform/PathResolution.h"

namespace morvanta {

bool profileSort(const AppProfile& a, const AppProfile& b) {
    if (a.createdAt == b.createdAt) {
        // Ties compare the identifiers as upper-case text, byte by byte, rather than by Uuid's own
        // ordering.
        return a.id.upperString() < b.id.upperString();
    }
    return a.createdAt < b.createdAt;
}

void sortProfiles(std::vector<AppProfile>& profiles) {
    std::sort(profiles.begin(), profiles.end(), profileSort);
}

std::vector<ProfileApplicationGroup> makeProfileApplicationGroups(const std::vector<AppProfile>& profiles) {
    // The input is const, so grouping works on a sorted copy whose profiles it can then move out.
    std::vector<AppProfile> sorted = profiles;
    sortProfiles(sorted);

    // Few groups: a linear search keeps the first-met order simple.
    std::vector<ProfileApplicationGroup> groups;
    for (AppProfile& profile : sorted) {
        ProfileApplicationGroupID key{profile.application.bundleIdentifier,
                                      platform::standardizedPath(profile.application.bundlePath)};
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&key](const ProfileApplicationGroup& each) { return each.id == key; });
        if (group == groups.end()) {
            // The oldest profile of a bundle names its application.
            groups.push_back(ProfileApplicationGroup{std::move(key), profile.application, {}});
            // push_back may reallocate, so the iterator is taken afresh from the new end.
            group = std::prev(groups.end());
        }
        group->profiles.push_back(std::move(profile));
    }
    // std::string compares bytes: exact, case-sensitive, no locale.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const ProfileApplicationGroup& a, const ProfileApplicationGroup& b) {
                         return std::tie(a.application.displayName, a.id.bundleIdentifier, a.id.bundlePath) <
                                std::tie(b.application.displayName, b.id.bundleIdentifier, b.id.bundlePath);
                     });
    return groups;
}

}  // namespace morvanta
