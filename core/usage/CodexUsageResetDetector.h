#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/foundation/Uuid.h"
#include "core/usage/CodexUsage.h"

namespace morvanta {

// One window whose usage has just dropped to nearly nothing.
struct CodexUsageResetWindow {
    std::optional<std::int64_t> durationMinutes;
    std::int64_t remainingPercent = 0;

    bool operator==(const CodexUsageResetWindow&) const = default;
};

// Compares each profile's usage snapshots with its previous one and reports the windows
// that have reset. Profiles signed in to one account see the same resets; only the
// profile that first saw a window (its reporter) announces it. A plain value, used from
// one thread.
class CodexUsageResetDetector {
public:
    // Takes the snapshot as the profile's baseline and returns the resets since the last
    // one, in bucket order, primary before secondary. A snapshot not later than the
    // baseline changes nothing.
    std::vector<CodexUsageResetWindow> observe(const CodexUsageSnapshot& snapshot,
                                               const Uuid& profileID);
    // Forgets the profile's baseline; the windows it reports stay its own.
    void invalidate(const Uuid& profileID);
    void invalidateBaselines();
    // Forgets every profile outside `profileIDs`, with the windows it reported.
    void retainProfiles(const std::set<Uuid>& profileIDs);

private:
    // Whose limit a window is: an account, or a profile without one (never shared).
    using Owner = std::variant<std::string, Uuid>;
    struct Key {
        Owner owner;
        std::string bucket;
        bool secondary = false;
        std::optional<std::int64_t> duration;

        auto operator<=>(const Key&) const = default;
    };

    void dropReportersOfChangedOwners();

    std::unordered_map<Uuid, CodexUsageSnapshot> baselines_;
    std::unordered_map<Uuid, Owner> owners_;
    std::map<Key, Uuid> reporters_;
};

}  // namespace morvanta
