#pragma once

#include <optional>

#include "core/foundation/LiveProcessIdentity.h"
#include "core/proxy/RestoredProxyStatus.h"
#include "core/supervision/ProfileUsageRoute.h"

namespace morvanta {

// The guardian and its Xray child of a route that an older build started.
struct LegacyProxyIdentity {
    LiveProcessIdentity guardian;
    LiveProcessIdentity child;

    bool operator==(const LegacyProxyIdentity&) const = default;
};

// How far the proxy route of a restored run was confirmed, and the route it may be taken
// to use.
struct RestoredProxyObservation {
    RestoredProxyStatus status = RestoredProxyStatus::notApplicable;
    ProfileUsageRoute usageRoute = ProfileUsageRoute::system();
    // Only for a route that an older build started.
    std::optional<LegacyProxyIdentity> legacyIdentity;
    // The Xray process serving the route, where known.
    std::optional<LiveProcessIdentity> xrayIdentity;

    bool operator==(const RestoredProxyObservation&) const = default;
};

}  // namespace morvanta
