/*
 * Maps RestoredProxyStatus to and from its raw names by handing both directions to
 * kRestoredProxyStatusTable.
 */
#include "core/proxy/RestoredProxyStatus.h"

namespace morvanta {

std::string_view toRaw(RestoredProxyStatus status) noexcept {
    return kRestoredProxyStatusTable.toRaw(status);
}

std::optional<RestoredProxyStatus> restoredProxyStatusFromRaw(std::string_view raw) noexcept {
    return kRestoredProxyStatusTable.fromRaw(raw);
}

}  // namespace morvanta
