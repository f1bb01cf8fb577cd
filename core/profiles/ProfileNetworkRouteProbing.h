#pragma once

#include <string>

#include "core/profiles/ProfileProxyConfiguration.h"

namespace morvanta {

// Tests whether a manual proxy reaches the internet; how the application model reaches
// the route probe.
class ProfileNetworkRouteProbing {
public:
    virtual ~ProfileNetworkRouteProbing() = default;
    // The public IP address seen through `proxy`, as text. Throws MorvantaCoreError.
    [[nodiscard]] virtual std::string probe(const ProfileProxyConfiguration& proxy) const = 0;
};

}  // namespace morvanta
