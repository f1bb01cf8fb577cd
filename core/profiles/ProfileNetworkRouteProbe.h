#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/profiles/ProfileNetworkRouteProbing.h"
#include "core/profiles/ProfileProxyConfiguration.h"

namespace morvanta {

// Asks curl to fetch the root of a public IP-echo service over HTTPS through a manual
// proxy, and accepts the answer only when it is a bare IP address. Blocks the calling
// thread while curl runs; keeps nothing between calls.
class ProfileNetworkRouteProbe final : public ProfileNetworkRouteProbing {
public:
    // Takes curl's argument list and returns what curl wrote to standard output, or throws.
    using Runner = std::function<std::string(const std::vector<std::string>& arguments)>;

    // Runs /usr/bin/curl through a default CurlProcessRunner.
    ProfileNetworkRouteProbe();
    explicit ProfileNetworkRouteProbe(Runner run);

    // The IP-echo service's root over HTTPS; the last argument of every probe.
    [[nodiscard]] static const std::string& endpoint();

    // Port 0: invalidProxyConfiguration("Proxy port must be between 1 and 65535."); a
    // refused host: the host rule's error. Anything else that goes wrong (curl failing,
    // an answer over 64 bytes, not UTF-8, or not an IPv4 or IPv6 address once trimmed):
    // proxyPreflightFailed. A MorvantaCoreError from the runner passes unchanged.
    [[nodiscard]] std::string probe(const ProfileProxyConfiguration& proxy) const override;

    // The runner in use.
    Runner run;
};

}  // namespace morvanta
