#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/foundation/EnumTable.h"
#include "core/foundation/Uuid.h"

namespace morvanta {

// What happened to a profile's proxy connection.
enum class ProfileActivityKind : std::uint8_t {
    proxyConnectionAvailable,
    proxyConnectionUnavailable,
    proxyDisconnected,
    proxyUnavailableWhileRunning,
};

inline constexpr auto kProfileActivityKindTable = makeEnumTable<ProfileActivityKind>(
    "ProfileActivityKind", {
        {ProfileActivityKind::proxyConnectionAvailable, "proxyConnectionAvailable"},
        {ProfileActivityKind::proxyConnectionUnavailable, "proxyConnectionUnavailable"},
        {ProfileActivityKind::proxyDisconnected, "proxyDisconnected"},
        {ProfileActivityKind::proxyUnavailableWhileRunning, "proxyUnavailableWhileRunning"},
    });
inline constexpr auto kProfileActivityKindAllCases = kProfileActivityKindTable.allCases();

// The case name, which is also its stored form.
[[nodiscard]] std::string_view toRaw(ProfileActivityKind kind) noexcept;
// Exact, case-sensitive match of a raw value; anything else gives none.
[[nodiscard]] std::optional<ProfileActivityKind> profileActivityKindFromRaw(
    std::string_view raw) noexcept;

void to_json(nlohmann::json& json, ProfileActivityKind kind);
void to_json(nlohmann::ordered_json& json, ProfileActivityKind kind);
// Throws DecodingError for a non-string or an unknown raw value.
void from_json(const nlohmann::json& json, ProfileActivityKind& kind);

// One record of a profile's activity journal (logs/activity.jsonl).
struct ProfileActivityEvent {
    Uuid id;
    Uuid profileID;
    ProfileActivityKind kind = ProfileActivityKind::proxyConnectionAvailable;
    std::chrono::system_clock::time_point occurredAt;
    std::optional<std::string> proxyName;
    std::string detail;

    bool operator==(const ProfileActivityEvent&) const = default;
};

// JSON form, keys in this order: "id" and "profileID" (upper-case UUID text), "kind" (raw
// value), "occurredAt" (seconds since 2001-01-01 00:00:00 UTC as a number), "proxyName"
// (left out when absent), "detail". Decoding accepts any key order and either UUID case,
// takes a missing or null "proxyName" as absent, reads "occurredAt" to the whole
// microsecond, and throws DecodingError for anything else that does not fit.
void to_json(nlohmann::ordered_json& json, const ProfileActivityEvent& event);
void to_json(nlohmann::json& json, const ProfileActivityEvent& event);
void from_json(const nlohmann::json& json, ProfileActivityEvent& event);

}  // namespace morvanta
