#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/foundation/ProfilePaths.h"
#include "core/supervision/ProfileActivityEvent.h"

namespace morvanta::testing {

// The events in a profile's activity journal as written, in file order; none when there is
// no journal.
inline std::vector<ProfileActivityEvent> activityJournalEvents(const std::filesystem::path& base,
                                                               const Uuid& profileID) {
    std::ifstream file(ProfilePaths(profileID, base).logs / ProfilePaths::activityJournalFileName);
    std::vector<ProfileActivityEvent> events;
    for (std::string line; std::getline(file, line);) {
        events.push_back(nlohmann::json::parse(line).get<ProfileActivityEvent>());
    }
    return events;
}

// What a journal event says, without its identifier, profile and time: what most
// expectations compare.
struct JournalEntry {
    ProfileActivityKind kind;
    std::optional<std::string> proxyName;
    std::string detail;

    static JournalEntry of(const ProfileActivityEvent& event) {
        return {event.kind, event.proxyName, event.detail};
    }
    bool operator==(const JournalEntry&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const JournalEntry& entry) {
    return out << toRaw(entry.kind) << " " << entry.proxyName.value_or("(none)") << ": " << entry.detail;
}

}  // namespace morvanta::testing
