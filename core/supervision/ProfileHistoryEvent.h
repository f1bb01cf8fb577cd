#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/foundation/EnumTable.h"
#include "core/foundation/Uuid.h"

namespace morvanta {

// The classes of the activity history, in the order the history filter offers them.
enum class ProfileHistoryKind : std::uint8_t { launch, stop, recovery, proxy, error };

inline constexpr auto kProfileHistoryKindTable = makeEnumTable<ProfileHistoryKind>(
    "ProfileHistoryKind", {
        {ProfileHistoryKind::launch, "Launch"},
        {ProfileHistoryKind::stop, "Stop"},
        {ProfileHistoryKind::recovery, "Recovery"},
        {ProfileHistoryKind::proxy, "Proxy"},
        {ProfileHistoryKind::error, "Error"},
    });
inline constexpr auto kProfileHistoryKindAllCases = kProfileHistoryKindTable.allCases();

// "Launch", "Stop", "Recovery", "Proxy", "Error".
[[nodiscard]] std::string_view toRaw(ProfileHistoryKind kind) noexcept;
// Exact, case-sensitive match of a raw value; anything else gives none.
[[nodiscard]] std::optional<ProfileHistoryKind> profileHistoryKindFromRaw(
    std::string_view raw) noexcept;

void to_json(nlohmann::json& json, ProfileHistoryKind kind);
// Throws DecodingError for a non-string or an unknown raw value.
void from_json(const nlohmann::json& json, ProfileHistoryKind& kind);

// One entry of the merged activity history.
struct ProfileHistoryEvent {
    // "<profile UUID, upper case>:<journal file name>:<line>", unique within a snapshot.
    // <line> is the decimal index of the line among the file's non-empty lines; for an
    // activity journal too large to read whole it is "@" and the line's byte offset in
    // the file as 20 decimal digits (see ProfileActivityReader).
    std::string id;
    Uuid profileID;
    ProfileHistoryKind kind = ProfileHistoryKind::launch;
    std::chrono::system_clock::time_point occurredAt;
    // One line of English.
    std::string summary;
    std::optional<Uuid> runID;

    bool operator==(const ProfileHistoryEvent&) const = default;
};

// What one read of the history gives: the events, newest first, and how many profiles,
// files and lines could not be used.
struct ProfileHistorySnapshot {
    std::vector<ProfileHistoryEvent> events;
    std::int64_t ignoredEntryCount = 0;

    bool operator==(const ProfileHistorySnapshot&) const = default;
};

}  // namespace morvanta
