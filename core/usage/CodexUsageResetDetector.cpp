/*
 * Detects, per profile, usage windows whose usedPercent has fallen since that profile's previous
 * snapshot to below kResetThreshold. observe keeps one baseline snapshot per profile and maps the
 * profile to an owner, its account or itself when it has none. Only the first profile seen with an
 * owner's window, its reporter, reports that window. The invalidate calls and retainProfiles trim
 * these maps, and dropReportersOfChangedOwners frees keys whose reporter's owner no longer
 * matches.
 */
#include "core/usage/CodexUsageResetDetector.h"

#include <algorithm>

namespace morvanta {
namespace {

// Below this usedPercent a drop counts as a reset.
constexpr std::int64_t kResetThreshold = 5;

// Returns a reference into `bucket`, so it lives only as long as the bucket.
const std::optional<CodexUsageWindow>& slot(const CodexRateLimitBucket& bucket, bool secondary) {
    return secondary ? bucket.secondary : bucket.primary;
}

}  // namespace

std::vector<CodexUsageResetWindow> CodexUsageResetDetector::observe(
    const CodexUsageSnapshot& snapshot, const Uuid& profileID) {
    // The time points are integral clock values, so unlike a floating time they are always
    // finite; only order matters here.
    std::optional<CodexUsageSnapshot> previous;
    if (const auto found = baselines_.find(profileID); found != baselines_.end()) {
        // A stale or same-time snapshot returns before any map changes, so baseline, owner and
        // reporters stay as they were.
        if (snapshot.observedAt() <= found->second.observedAt()) {
            return {};
        }
        // Copied because the baseline is replaced below.
        previous = found->second;
    }

    const Owner owner = snapshot.accountIdentifier() ? Owner(*snapshot.accountIdentifier())
                                                     : Owner(profileID);
    owners_.insert_or_assign(profileID, owner);
    baselines_.insert_or_assign(profileID, snapshot);
    // Runs after the owner is stored: a profile that switched accounts loses its keys under the
    // old owner here.
    dropReportersOfChangedOwners();

    std::vector<CodexUsageResetWindow> resets;
    for (const auto& bucket : snapshot.buckets()) {
        for (const bool secondary : {false, true}) {
            const auto& window = slot(bucket, secondary);
            if (!window) {
                continue;
            }
            const Key key{owner, bucket.id, secondary, window->windowDurationMinutes()};
            // The first profile to see a key becomes its reporter but reports nothing on that
            // call; other profiles never report it.
            const auto [reporter, firstSighting] = reporters_.try_emplace(key, profileID);
            if (firstSighting || reporter->second != profileID) {
                continue;
            }
            // Equal when both snapshots lack an account.
            if (!previous || previous->accountIdentifier() != snapshot.accountIdentifier()) {
                continue;
            }
            const auto& before = previous->buckets();
            const auto match = std::find_if(before.begin(), before.end(),
                                            [&](const auto& b) { return b.id == bucket.id; });
            if (match == before.end()) {
                continue;
            }
            const auto& previousWindow = slot(*match, secondary);
            if (!previousWindow ||
                previousWindow->windowDurationMinutes() != window->windowDurationMinutes()) {
                continue;
            }
            // Both conditions must hold: 80 to 3 reports, 5 to 5 is no drop, and 80 to 5 is not
            // below 5.
            if (window->usedPercent() < previousWindow->usedPercent() &&
                window->usedPercent() < kResetThreshold) {
                resets.push_back({window->windowDurationMinutes(), window->remainingPercent()});
            }
        }
    }
    return resets;
}

// owners_ keeps the profile's entry, so its reporter keys survive.
void CodexUsageResetDetector::invalidate(const Uuid& profileID) {
    baselines_.erase(profileID);
}

void CodexUsageResetDetector::invalidateBaselines() {
    baselines_.clear();
}

void CodexUsageResetDetector::retainProfiles(const std::set<Uuid>& profileIDs) {
    std::erase_if(baselines_, [&](const auto& entry) { return !profileIDs.contains(entry.first); });
    std::erase_if(owners_, [&](const auto& entry) { return !profileIDs.contains(entry.first); });
    dropReportersOfChangedOwners();
}

void CodexUsageResetDetector::dropReportersOfChangedOwners() {
    // A reporter keeps a key only while its recorded owner is the key's owner; a profile
    // without an owner entry holds nothing.
    std::erase_if(reporters_, [&](const auto& entry) {
        const auto owner = owners_.find(entry.second);
        return owner == owners_.end() || owner->second != entry.first.owner;
    });
}

}  // namespace morvanta
