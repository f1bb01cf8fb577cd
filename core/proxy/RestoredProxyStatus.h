#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace morvanta {

// How far the proxy route of a run found again after a restart could be confirmed: no
// proxy route applies, confirmed, left unconfirmed, or gone. Ordered as declared.
enum class RestoredProxyStatus : std::uint8_t { notApplicable, available, unverified, unavailable };

// The raw values are the case names.
std::string_view toRaw(RestoredProxyStatus status) noexcept;
std::optional<RestoredProxyStatus> restoredProxyStatusFromRaw(std::string_view raw) noexcept;

}  // namespace morvanta
