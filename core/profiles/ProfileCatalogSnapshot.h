#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/foundation/EnumTable.h"
#include "core/profiles/AppProfile.h"

namespace morvanta {

// Whether the catalog could confirm that its last state is safely on disk. While the last
// load said `unconfirmed` the profiles are readable, but launching stays disabled.
enum class ProfileCatalogDurability : std::uint8_t { confirmed, unconfirmed };

inline constexpr auto kProfileCatalogDurabilityTable = makeEnumTable<ProfileCatalogDurability>(
    "ProfileCatalogDurability", {
        {ProfileCatalogDurability::confirmed, "confirmed"},
        {ProfileCatalogDurability::unconfirmed, "unconfirmed"},
    });
inline constexpr auto kProfileCatalogDurabilityAllCases = kProfileCatalogDurabilityTable.allCases();

// "confirmed", "unconfirmed".
[[nodiscard]] std::string_view toRaw(ProfileCatalogDurability durability) noexcept;
[[nodiscard]] std::optional<ProfileCatalogDurability> profileCatalogDurabilityFromRaw(
    std::string_view raw) noexcept;

void to_json(nlohmann::json& json, ProfileCatalogDurability durability);
// Throws DecodingError for a non-string or an unknown value.
void from_json(const nlohmann::json& json, ProfileCatalogDurability& durability);

// What a catalog load returns. Equal when the profiles are equal position by position, the
// durability is the same and so are the kept records.
struct ProfileCatalogSnapshot {
    std::vector<AppProfile> profiles;
    ProfileCatalogDurability durability = ProfileCatalogDurability::confirmed;
    // The first load: the records of cut changes it kept without acting on them (one that
    // does not read, or one it cannot decide on while the catalog is missing), each said as
    // its file name and why.
    std::vector<std::string> keptChangeRecords{};

    friend bool operator==(const ProfileCatalogSnapshot&, const ProfileCatalogSnapshot&) = default;
};

}  // namespace morvanta
