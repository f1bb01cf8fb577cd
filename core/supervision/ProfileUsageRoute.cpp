/*
 * Works out the network route a run uses from its argument vector and checks that route against a
 * restored profile. `observed` keeps only the arguments `isRouteArgument` matches. No match gives
 * the system route. A single `--proxy-server=` value goes to `canonicalProxy`, which rebuilds a
 * `ProfileProxyConfiguration` and accepts it only when its `uri()` gives back the same text.
 * `matchingRestoredProfile` compares the observed route either with the profile's manual proxy or
 * with the sidecar's verified route. `describe` renders any of the three variants as text.
 */
#include "core/supervision/ProfileUsageRoute.h"

#include <charconv>
#include <cstdint>
#include <string_view>

#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/UnicodeText.h"

namespace morvanta {
namespace {

// Compared case-sensitively with `starts_with`, while `isRouteArgument` lower-cases. So
// `--PROXY-SERVER=...` counts as a route switch but fails here, and the route becomes unavailable.
constexpr std::string_view kProxySwitch = "--proxy-server=";

bool isRouteArgument(const std::string& argument) {
    if (argument == "--") {
        return true;  // everything after it would be taken as a URL, not a switch
    }
    // Any amount of surrounding whitespace and any number of leading dashes are ignored. The match
    // is therefore wider than what `observed` accepts: a variant spelling counts as a route switch
    // and makes the route unavailable instead of being passed over as system.
    std::string_view name = UnicodeText::trimmingWhitespaceAndLineBreaks(argument);
    while (name.starts_with('-')) {
        name.remove_prefix(1);
    }
    const std::string lower = UnicodeText::lowercased(name);
    // "proxy-" needs its trailing dash. "-proxy" reduces to "proxy" and is not a route argument,
    // while "--proxy-bypass-list=*" is.
    for (const std::string_view prefix :
         {"proxy-", "no-proxy-server", "host-resolver-rules", "host-rules"}) {
        if (lower.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

// The value of a lone "--proxy-server=" switch. Only a proxy written exactly in its
// canonical form is accepted, so the comparison with a profile's proxy is a plain one:
// anything a URL parser would accept beyond that (user, path, query, other spellings of
// the host or port) fails the final comparison anyway.
std::optional<ProfileProxyConfiguration> canonicalProxy(std::string_view value) {
    const auto separator = value.find("://");
    if (separator == std::string_view::npos) {
        return std::nullopt;
    }
    const auto scheme = profileProxySchemeFromRaw(value.substr(0, separator));
    if (!scheme) {
        return std::nullopt;
    }
    const std::string_view authority = value.substr(separator + 3);
    if (authority.find_first_of("/?#@") != std::string_view::npos) {
        return std::nullopt;
    }
    // The last colon separates the port, so "[::1]:1080" gives the host "[::1]" and the port
    // "1080". An unbracketed "::1:1080" splits into host "::1" and port 1080, and the tests expect
    // it to end as unavailable.
    const auto colon = authority.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view host = authority.substr(0, colon);
    const std::string_view portText = authority.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    // A sign or trailing characters fail because `position` must reach `end`. No range is checked
    // here: "0" and "65536" parse, and the tests expect both to end as unavailable.
    std::int64_t port = 0;
    const auto* end = portText.data() + portText.size();
    const auto [position, error] = std::from_chars(portText.data(), end, port);
    if (host.empty() || portText.empty() || error != std::errc() || position != end) {
        return std::nullopt;
    }
    // The constructor can throw `MorvantaCoreError`, which is turned into "not canonical" rather
    // than escaping `observed`.
    try {
        ProfileProxyConfiguration configuration(*scheme, host, port);
        // The round trip rejects any spelling the constructor normalises. For example "01080"
        // parses to 1080, `uri()` writes ":1080", and the texts differ.
        if (configuration.uri() != value) {
            return std::nullopt;
        }
        return configuration;
    } catch (const MorvantaCoreError&) {
        return std::nullopt;
    }
}

}  // namespace

ProfileUsageRoute ProfileUsageRoute::proxy(ProfileProxyConfiguration configuration,
                                           std::optional<Uuid> generation) {
    return ProfileUsageRoute(Proxy{std::move(configuration), generation});
}

ProfileUsageRoute ProfileUsageRoute::unavailable() { return ProfileUsageRoute(Unavailable{}); }

ProfileUsageRoute ProfileUsageRoute::system() { return ProfileUsageRoute(System{}); }

// Holds pointers into `arguments`, which stay valid only for this call.
ProfileUsageRoute ProfileUsageRoute::observed(const std::vector<std::string>& arguments) {
    std::vector<const std::string*> routeArguments;
    for (const auto& argument : arguments) {
        if (isRouteArgument(argument)) {
            routeArguments.push_back(&argument);
        }
    }
    if (routeArguments.empty()) {
        return system();
    }
    const std::string& only = *routeArguments.front();
    // Two route switches (even the same one twice), or a lone switch that is not exactly
    // `--proxy-server=`, such as `--no-proxy-server` or a bare `--`, make the route unavailable.
    if (routeArguments.size() > 1 || !only.starts_with(kProxySwitch)) {
        return unavailable();
    }
    auto configuration = canonicalProxy(std::string_view(only).substr(kProxySwitch.size()));
    return configuration ? proxy(std::move(*configuration)) : unavailable();
}

ProfileUsageRoute ProfileUsageRoute::matchingRestoredProfile(
    const AppProfile& profile, const ProfileUsageRoute& verifiedVLESS) const {
    // Without a saved VLESS connection, the whole route must equal the profile's expectation. A
    // generation on this route would also make it differ.
    if (!profile.proxyConnectionID) {
        const ProfileUsageRoute expected = profile.proxy ? proxy(*profile.proxy) : system();
        return *this == expected ? *this : unavailable();
    }
    const Proxy* observedProxy = proxyRoute();
    const Proxy* verified = verifiedVLESS.proxyRoute();
    // The observed route never carries a generation, so it is not compared.
    if (observedProxy == nullptr || verified == nullptr || !verified->generation ||
        observedProxy->configuration != verified->configuration) {
        return unavailable();
    }
    // Returns the verified route with its generation, not this one, which never has a generation.
    return verifiedVLESS;
}

std::string describe(const ProfileUsageRoute& route) {
    // Only a proxy route carries details. Of the two empty alternatives, `isSystem` decides the
    // name.
    if (const auto* proxy = route.proxyRoute()) {
        return "proxy(" + proxy->configuration.uri() +
               (proxy->generation ? ", generation " + proxy->generation->lowerString() : "") + ")";
    }
    return route.isSystem() ? "system" : "unavailable";
}

}  // namespace morvanta
