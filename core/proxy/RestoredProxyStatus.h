#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/foundation/EnumTable.h"

namespace morvanta {

// How far the proxy route of a run found again after a restart could be confirmed: no
// proxy route applies, confirmed, left unconfirmed, or gone. Ordered as declared.
enum class RestoredProxyStatus : std::uint8_t { notApplicable, available, unverified, unavailable };

// The raw values are the case names.
inline constexpr auto kRestoredProxyStatusTable = makeEnumTable<RestoredProxyStatus>(
    "RestoredProxyStatus", {
        {RestoredProxyStatus::notApplicable, "notApplicable"},
        {RestoredProxyStatus::available, "available"},
        {RestoredProxyStatus::unverified, "unverified"},
        {RestoredProxyStatus::unavailable, "unavailable"},
    });

[[nodiscard]] std::string_view toRaw(RestoredProxyStatus status) noexcept;
[[nodiscard]] std::optional<RestoredProxyStatus> restoredProxyStatusFromRaw(
    std::string_view raw) noexcept;

}  // namespace morvanta
