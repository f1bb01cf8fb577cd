#include "core/profiles/ProfileCatalogSnapshot.h"

#include <nlohmann/json.hpp>

#include "core/foundation/DecodingError.h"

namespace morvanta {

std::string_view toRaw(ProfileCatalogDurability durability) noexcept {
    return durability == ProfileCatalogDurability::confirmed ? "confirmed" : "unconfirmed";
}

std::optional<ProfileCatalogDurability> profileCatalogDurabilityFromRaw(std::string_view raw) noexcept {
    for (const auto durability : kProfileCatalogDurabilityAllCases) {
        if (toRaw(durability) == raw) {
            return durability;
        }
    }
    return std::nullopt;
}

void to_json(nlohmann::json& json, ProfileCatalogDurability durability) {
    json = std::string(toRaw(durability));
}

void from_json(const nlohmann::json& json, ProfileCatalogDurability& durability) {
    if (!json.is_string()) {
        throw DecodingError::typeMismatch("a string");
    }
    const auto parsed = profileCatalogDurabilityFromRaw(json.get_ref<const std::string&>());
    if (!parsed) {
        throw DecodingError::dataCorrupted("Unknown catalog durability.");
    }
    durability = *parsed;
}

}  // namespace morvanta
