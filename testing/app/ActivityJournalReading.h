#pragma once

#include <filesystem>
#include <fstream>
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

}  // namespace morvanta::testing
