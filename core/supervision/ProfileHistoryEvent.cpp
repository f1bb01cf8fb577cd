/*
 * Forwards the raw-string and JSON conversions of ProfileHistoryKind to kProfileHistoryKindTable,
 * so names, parsing and the JSON form all come from that one table.
 */
#include "core/supervision/ProfileHistoryEvent.h"

#include <nlohmann/json.hpp>

#include "core/foundation/DecodingError.h"

namespace morvanta {

std::string_view toRaw(ProfileHistoryKind kind) noexcept {
    return kProfileHistoryKindTable.toRaw(kind);
}

std::optional<ProfileHistoryKind> profileHistoryKindFromRaw(std::string_view raw) noexcept {
    return kProfileHistoryKindTable.fromRaw(raw);
}

void to_json(nlohmann::json& json, ProfileHistoryKind kind) {
    kProfileHistoryKindTable.toJson(json, kind);
}

void from_json(const nlohmann::json& json, ProfileHistoryKind& kind) {
    kind = kProfileHistoryKindTable.fromJson(json);
}

}  // namespace morvanta
