#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/foundation/Uuid.h"
#include "core/profiles/AppProfile.h"
#include "core/profiles/ProfileProxyConfiguration.h"

namespace morvanta {

// The network route a run actually uses, read from its argument vector, and the route a
// restored run may be taken to use once that is compared with its profile.
class ProfileUsageRoute {
public:
    // The run's traffic goes through this proxy. `generation` is the sidecar start when
    // the route is a verified VLESS sidecar, absent otherwise.
    struct Proxy {
        ProfileProxyConfiguration configuration;
        std::optional<Uuid> generation;
        bool operator==(const Proxy&) const = default;
    };
    // Contradictory, unsupported, or not what the profile requires.
    struct Unavailable {
        bool operator==(const Unavailable&) const = default;
    };
    // No proxy switch: the system route.
    struct System {
        bool operator==(const System&) const = default;
    };

    static ProfileUsageRoute proxy(ProfileProxyConfiguration configuration,
                                   std::optional<Uuid> generation = std::nullopt);
    static ProfileUsageRoute unavailable();
    static ProfileUsageRoute system();

    // The proxy case, or null for the other two.
    [[nodiscard]] const Proxy* proxyRoute() const noexcept { return std::get_if<Proxy>(&value_); }
    [[nodiscard]] bool isUnavailable() const noexcept {
        return std::holds_alternative<Unavailable>(value_);
    }
    [[nodiscard]] bool isSystem() const noexcept { return std::holds_alternative<System>(value_); }

    // The route of a process from its argument vector; every doubt is unavailable. Route
    // switches are those whose name (trimmed, leading dashes removed, lower-cased) begins
    // with "proxy-", "no-proxy-server", "host-resolver-rules" or "host-rules", and a bare
    // "--". None: system. Exactly one, "--proxy-server=" followed by a proxy in canonical
    // form ("socks5://127.0.0.1:1080"): that proxy. Anything else: unavailable.
    static ProfileUsageRoute observed(const std::vector<std::string>& arguments);

    // The route a restored run may be taken to use, the observed route being this one.
    // Without a saved VLESS connection the profile's manual proxy (or the system route)
    // must be observed exactly. With one, `verifiedVLESS` (the sidecar's confirmed route)
    // is the answer when it carries a generation and names the observed proxy's scheme,
    // host and port. Everything else is unavailable, whatever the profile's fallback
    // setting says.
    [[nodiscard]] ProfileUsageRoute matchingRestoredProfile(
        const AppProfile& profile, const ProfileUsageRoute& verifiedVLESS) const;

    bool operator==(const ProfileUsageRoute&) const = default;

private:
    using Value = std::variant<Proxy, Unavailable, System>;
    explicit ProfileUsageRoute(Value value) : value_(std::move(value)) {}

    Value value_;
};

// "proxy(socks5://127.0.0.1:1080, generation <uuid>)", "unavailable", "system": for test
// messages and diagnostics.
std::string describe(const ProfileUsageRoute& route);

}  // namespace morvanta
