/*
 * Converts ProfileCatalogDurability to and from its raw text and its JSON form by handing every
 * direction to kProfileCatalogDurabilityTable, so the names and the rejection of an unknown value
 * come from that one table.
 */
#include "core/profiles/ProfileCatalogSnapshot.h"

#include <nlohmann/json.hpp>

#include "core/foundation/DecodingError.h"

namespace morvanta {

std::string_view toRaw(ProfileCatalogDurability durability) noexcept {
    return kProfileCatalogDurabilityTable.toRaw(durability);
}

std::optional<ProfileCatalogDurability> profileCatalogDurabilityFromRaw(std::string_view raw) noexcept {
    return kProfileCatalogDurabilityTable.fromRaw(raw);
}

void to_json(nlohmann::json& json, ProfileCatalogDurability durability) {
    kProfileCatalogDurabilityTable.toJson(json, durability);
}

void from_json(const nlohmann::json& json, ProfileCatalogDurability& durability) {
    durability = kProfileCatalogDurabilityTable.fromJson(json);
}

}  // namespace morvanta
