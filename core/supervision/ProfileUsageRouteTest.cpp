/*
 * Table-driven tests for `ProfileUsageRoute`. `observed` is run on argument vectors covering
 * accepted proxies, every other route switch, combinations and spelling variants.
 * `matchingRestoredProfile` is run on plain, manual-proxy and VLESS profiles, with and without
 * fallback. A last test pins down that equality includes the generation. Every case runs under
 * `SCOPED_TRACE` and prints the actual route with `describe` on failure.
 */
#include "core/supervision/ProfileUsageRoute.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvanta {
namespace {

// Fixed identifiers. The tests only need them to parse, so that a generation and a connection ID
// are present.
const Uuid kGeneration = *Uuid::parse("7C9E6679-7425-40DE-944B-E07FC1F90AE7");
const Uuid kConnection = *Uuid::parse("16FD2706-8BAF-433B-82EB-8C7FADA847DA");

// Builds expected proxy routes the same way `observed` builds them, so comparisons rest on the
// defaulted `==`.
ProfileUsageRoute proxyRoute(ProfileProxyScheme scheme, const std::string& host, int port,
                             std::optional<Uuid> generation = std::nullopt) {
    return ProfileUsageRoute::proxy(ProfileProxyConfiguration(scheme, host, port), generation);
}

TEST(ProfileUsageRouteObserved, ReadsTheRouteFromTheArgumentVector) {
    using S = ProfileProxyScheme;
    const auto socks = proxyRoute(S::socks5, "127.0.0.1", 1080);
    const auto unavailable = ProfileUsageRoute::unavailable();
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        ProfileUsageRoute expected;
    };
    // Ordinary arguments mixed into several cases, to show that non-route arguments never affect
    // the result.
    const std::string app = "/opt/App/app";
    const std::string userData = "--user-data-dir=/base/user-data";
    // Cases in order: accepted proxies of each scheme, each other route switch on its own, a proxy
    // combined with another route switch, then spellings that `isRouteArgument` catches but the
    // exact switch prefix or `canonicalProxy` refuses.
    const std::vector<Case> cases = {
        {"no arguments", {}, ProfileUsageRoute::system()},
        {"no route switch", {app, userData, "--lang=en", "-proxy"}, ProfileUsageRoute::system()},
        {"canonical socks5", {app, userData, "--proxy-server=socks5://127.0.0.1:1080"}, socks},
        {"http host name", {"--proxy-server=http://proxy.example:8080"},
         proxyRoute(S::http, "proxy.example", 8080)},
        {"https", {"--proxy-server=https://10.0.0.1:443"}, proxyRoute(S::https, "10.0.0.1", 443)},
        {"IPv6 in brackets", {"--proxy-server=socks5://[::1]:1080"},
         proxyRoute(S::socks5, "::1", 1080)},
        {"lone no-proxy-server", {app, "--no-proxy-server"}, unavailable},
        {"no-proxy-server with one dash and spaces", {" -NO-PROXY-SERVER "}, unavailable},
        {"host-resolver-rules", {"--host-resolver-rules=MAP * 1.2.3.4"}, unavailable},
        {"host-rules", {"--host-rules=MAP * 1.2.3.4"}, unavailable},
        {"proxy switch plus proxy-bypass-list",
         {"--proxy-server=socks5://127.0.0.1:1080", "--proxy-bypass-list=*"}, unavailable},
        {"proxy switch plus a bare --", {"--proxy-server=socks5://127.0.0.1:1080", "--"},
         unavailable},
        {"bare -- alone", {app, "--"}, unavailable},
        {"proxy switch twice",
         {"--proxy-server=socks5://127.0.0.1:1080", "--proxy-server=socks5://127.0.0.1:1080"},
         unavailable},
        {"switch in upper case", {"--PROXY-SERVER=socks5://127.0.0.1:1080"}, unavailable},
        {"switch with one dash", {"-proxy-server=socks5://127.0.0.1:1080"}, unavailable},
        {"switch with leading space", {" --proxy-server=socks5://127.0.0.1:1080"}, unavailable},
        {"scheme in upper case", {"--proxy-server=SOCKS5://127.0.0.1:1080"}, unavailable},
        {"socks4 scheme", {"--proxy-server=socks4://127.0.0.1:1080"}, unavailable},
        {"no scheme", {"--proxy-server=127.0.0.1:1080"}, unavailable},
        {"user name", {"--proxy-server=socks5://user@127.0.0.1:1080"}, unavailable},
        {"user and password", {"--proxy-server=socks5://user:pw@127.0.0.1:1080"}, unavailable},
        {"trailing slash", {"--proxy-server=socks5://127.0.0.1:1080/"}, unavailable},
        {"query", {"--proxy-server=socks5://127.0.0.1:1080?x=1"}, unavailable},
        {"fragment", {"--proxy-server=socks5://127.0.0.1:1080#x"}, unavailable},
        {"no port", {"--proxy-server=socks5://127.0.0.1"}, unavailable},
        {"empty port", {"--proxy-server=socks5://127.0.0.1:"}, unavailable},
        {"port with leading zero", {"--proxy-server=socks5://127.0.0.1:01080"}, unavailable},
        {"port zero", {"--proxy-server=socks5://127.0.0.1:0"}, unavailable},
        {"port too large", {"--proxy-server=socks5://127.0.0.1:65536"}, unavailable},
        {"host in upper case", {"--proxy-server=http://Proxy.example:8080"}, unavailable},
        {"IPv6 without brackets", {"--proxy-server=socks5://::1:1080"}, unavailable},
        {"IPv6 not compressed", {"--proxy-server=socks5://[0:0:0:0:0:0:0:1]:1080"}, unavailable},
        {"IPv4 in brackets", {"--proxy-server=socks5://[127.0.0.1]:1080"}, unavailable},
        {"empty value", {"--proxy-server="}, unavailable},
        {"empty host", {"--proxy-server=socks5://:1080"}, unavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh route per case. `describe(route)` shows the actual variant when `EXPECT_EQ`
        // fails.
        const auto route = ProfileUsageRoute::observed(c.arguments);
        EXPECT_EQ(route, c.expected) << describe(route);
    }
}

TEST(ProfileUsageRouteMatching, ReconcilesTheObservedRouteWithTheProfile) {
    using S = ProfileProxyScheme;
    // `plain` and `manual` have no `proxyConnectionID`, so they take the exact-equality branch.
    // `vless` has one and takes the verified-route branch.
    AppProfile plain;
    AppProfile manual;
    manual.proxy = ProfileProxyConfiguration(S::http, "proxy.example", 8080);
    AppProfile vless;
    vless.proxyConnectionID = kConnection;
    AppProfile vlessWithFallback = vless;
    // The fallback flags are set only to show they change nothing: both fallback cases still
    // expect unavailable.
    vlessWithFallback.allowSystemRouteFallback = true;
    AppProfile plainWithFallback = plain;
    plainWithFallback.allowSystemRouteFallback = true;

    const auto system = ProfileUsageRoute::system();
    const auto unavailable = ProfileUsageRoute::unavailable();
    // `sidecar` and `confirmed` share the same address and differ only in the generation. An
    // observed route never has one, so `sidecar` stands for what `observed` would return.
    const auto sidecar = proxyRoute(S::socks5, "127.0.0.1", 40000);
    const auto confirmed = proxyRoute(S::socks5, "127.0.0.1", 40000, kGeneration);
    struct Case {
        std::string name;
        const AppProfile& profile;
        ProfileUsageRoute observed;
        ProfileUsageRoute verified;
        ProfileUsageRoute expected;
    };
    // Each case gives the observed route (the receiver), the verified VLESS route passed in, and
    // the result. For manual and plain profiles the verified route is irrelevant and is varied
    // freely.
    const std::vector<Case> cases = {
        {"no proxy, system observed", plain, system, confirmed, system},
        {"no proxy, proxy observed", plain, sidecar, confirmed, unavailable},
        {"no proxy, unavailable observed", plain, unavailable, system, unavailable},
        {"fallback never lets a proxy pass", plainWithFallback, sidecar, system, unavailable},
        {"manual proxy observed", manual, proxyRoute(S::http, "proxy.example", 8080), system,
         proxyRoute(S::http, "proxy.example", 8080)},
        {"manual proxy, other port", manual, proxyRoute(S::http, "proxy.example", 8081), system,
         unavailable},
        {"manual proxy, system observed", manual, system, system, unavailable},
        {"vless confirmed", vless, sidecar, confirmed, confirmed},
        {"vless confirmed, other port", vless, proxyRoute(S::socks5, "127.0.0.1", 40001),
         confirmed, unavailable},
        {"vless confirmed, other scheme", vless, proxyRoute(S::http, "127.0.0.1", 40000),
         confirmed, unavailable},
        {"vless confirmed, other host", vless, proxyRoute(S::socks5, "localhost", 40000),
         confirmed, unavailable},
        {"vless without generation", vless, sidecar, sidecar, unavailable},
        {"vless, nothing confirmed", vless, sidecar, unavailable, unavailable},
        {"vless, system observed", vless, system, confirmed, unavailable},
        {"vless, system observed with fallback", vlessWithFallback, system, system, unavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Called on `observed`: the receiver is the observed route, not the verified one.
        const auto route = c.observed.matchingRestoredProfile(c.profile, c.verified);
        EXPECT_EQ(route, c.expected) << describe(route);
    }
}

TEST(ProfileUsageRouteEquality, ProxyRoutesDifferByGeneration) {
    const ProfileProxyConfiguration socks(ProfileProxyScheme::socks5, "127.0.0.1", 1080);
    // The generation takes part in the defaulted `==`, which is why `matchingRestoredProfile`
    // returns the verified route rather than the observed one.
    EXPECT_NE(ProfileUsageRoute::proxy(socks), ProfileUsageRoute::proxy(socks, kGeneration));
    EXPECT_EQ(ProfileUsageRoute::proxy(socks, kGeneration),
              ProfileUsageRoute::proxy(socks, kGeneration));
    // System and unavailable are both empty structs but distinct alternatives of the variant, so
    // they compare unequal.
    EXPECT_NE(ProfileUsageRoute::system(), ProfileUsageRoute::unavailable());
}

}  // namespace
}  // namespace morvanta
