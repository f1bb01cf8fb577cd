/*
 * Tests the routing error table and the router. They cover link classification over a table of
 * URLs, pairing for a known Claude profile, the first-partner search used when the source is
 * unknown, and the command line. Profiles get random ids and a shared default connection. Each
 * scenario states either the list positions of the expected Claude and Chrome profiles or the
 * expected failure case. expectOutcome checks that against whatever the routing call returns or
 * throws.
 */
#include "core/adapters/OAuthChromeRouter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

namespace morvanta {
namespace {

using Case = OAuthChromeRoutingError::Case;

// Two connection ids that differ only in their first group; profiles use the first unless a
// scenario says otherwise.
const Uuid kConnectionA = *Uuid::parse("AAAAAAAA-1111-4222-8333-944455556666");
const Uuid kConnectionB = *Uuid::parse("BBBBBBBB-1111-4222-8333-944455556666");

// Each profile gets a random id, so equal names and settings still give distinct profiles. Every
// one has a bundle path, so a command can be built from it.
AppProfile profile(const std::string& adapter, const std::string& name,
                   std::optional<Uuid> connection) {
    AppProfile result;
    result.id = Uuid::random();
    result.name = name;
    result.adapterIdentifier = adapter;
    result.proxyConnectionID = connection;
    result.application.bundlePath = "/Applications/Google Chrome.app";
    return result;
}
// These adapter strings must equal the launch adapters' identifiers, since the router recognises
// profiles only by that field.
AppProfile claude(const std::string& name, std::optional<Uuid> connection = kConnectionA) {
    return profile("com.morvanta.adapter.claude", name, connection);
}
AppProfile chrome(const std::string& name, std::optional<Uuid> connection = kConnectionA) {
    return profile("com.morvanta.adapter.chrome", name, connection);
}

// Either the positions of the route's two profiles in the list, or the failure.
using Positions = std::pair<std::size_t, std::size_t>;
using Expected = std::variant<Positions, Case>;

// A successful route must match the expected positions, and a routing error the expected case. Any
// other exception propagates out, and gtest reports it as a failure.
template <typename Routing>
void expectOutcome(const Routing& routing, const std::vector<AppProfile>& profiles,
                   const Expected& expected) {
    try {
        const OAuthChromeRoute route = routing();
        ASSERT_TRUE(std::holds_alternative<Positions>(expected))
            << "routed, expected: " << OAuthChromeRoutingError::kMessages.toRaw(std::get<Case>(expected));
        // Positions index into the same list, so the expected route is compared by value with
        // those two profiles.
        const auto [claudeAt, chromeAt] = std::get<Positions>(expected);
        EXPECT_EQ(route, (OAuthChromeRoute{profiles[claudeAt], profiles[chromeAt]}));
    } catch (const OAuthChromeRoutingError& error) {
        ASSERT_TRUE(std::holds_alternative<Case>(expected)) << "failed: " << error.what();
        EXPECT_EQ(error.kind(), std::get<Case>(expected)) << error.what();
    }
}

TEST(OAuthChromeRoutingErrorTest, EachCaseHasItsMessage) {
    // Listed in enum order, since kAllCases is compared position by position.
    const std::vector<std::pair<Case, std::string>> messages = {
        {Case::unsupportedURL, "This URL is not an OAuth authorization URL."},
        {Case::noClaudeProfile, "No Claude profile is available for OAuth routing."},
        {Case::noPairedChromeProfile, "No Chrome profile with the same name and VLESS route was found."},
        {Case::ambiguousChromeProfiles,
         "More than one Chrome profile matches this Claude profile. Rename the profiles or remove the duplicate."},
        {Case::chromeProfileNotRunning,
         "The paired Chrome profile is stopped. Start it in Morvanta, then retry the authorization link."},
    };
    ASSERT_EQ(OAuthChromeRoutingError::kAllCases.size(), messages.size());
    // Uses the std::hash specialisation, which hashes the case; a set with one entry per message
    // shows every case is a different error.
    std::unordered_set<OAuthChromeRoutingError> distinct;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const OAuthChromeRoutingError error(messages[i].first);
        EXPECT_EQ(OAuthChromeRoutingError::kAllCases[i], messages[i].first);
        EXPECT_EQ(std::string(error.what()), messages[i].second);
        EXPECT_EQ(error.errorDescription(), messages[i].second);
        EXPECT_EQ(error, OAuthChromeRoutingError(messages[i].first));
        distinct.insert(error);
    }
    EXPECT_EQ(distinct.size(), messages.size());
}

TEST(OAuthChromeRouterTest, TellsHTTPAndSignInLinks) {
    const OAuthChromeRouter router;
    const auto& hosts = OAuthChromeRouter::oauthHosts();
    // The set lists eleven hosts, and the suffix is 19 characters including its leading dot.
    EXPECT_EQ(hosts.size(), 11u);
    EXPECT_EQ(OAuthChromeRouter::kOAuthHostSuffix.size(), 19u);
    // The suffix without its dot must be listed, since ends_with never matches that bare host.
    EXPECT_TRUE(hosts.contains(std::string(OAuthChromeRouter::kOAuthHostSuffix.substr(1))));
    for (const auto& host : hosts) {
        EXPECT_TRUE(router.isOAuthURL("https://" + host + "/authorize?x=1")) << host;
        // isOAuthURL lower-cases only the link's host, so an upper-case entry could never match.
        EXPECT_EQ(host.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << host;
    }
    struct Link {
        std::string url;
        bool http;
        bool oauth;
    };
    // In the user-information link the host comes after the @. The link with three slashes has an
    // empty host, so it is HTTP but not sign-in. A space in the host makes parsing fail, so that
    // link is neither.
    const std::vector<Link> links = {
        {"HTTPS://ACCOUNTS.GOOGLE.COM/o/oauth2/auth", true, true},
        {"http://claude.ai/login", true, true},
        {"https://eu.tenant.auth.anthropic.com/callback", true, true},
        {"https://x.auth.anthropic.com", true, true},
        {"https://example.com/login", true, false},
        {"https://evilauth.anthropic.com/", true, false},  // the suffix starts with a dot
        {"https://auth.anthropic.com.example/", true, false},
        {"https://accounts.google.com@evil.example/", true, false},  // that was user information
        {"https:///accounts.google.com", true, false},                // no host
        {"hTTp://x", true, false},
        {"ftp://accounts.google.com/", false, false},
        {"mailto:someone@claude.ai", false, false},
        {"file:///claude.ai", false, false},
        {"accounts.google.com/o/oauth2", false, false},
        {"", false, false},
        {"https://claude .ai/", false, false},
    };
    for (const auto& link : links) {
        EXPECT_EQ(router.isHTTPURL(link.url), link.http) << link.url;
        EXPECT_EQ(router.isOAuthURL(link.url), link.oauth) << link.url;
    }
}

TEST(OAuthChromeRouterTest, PairsAClaudeProfileWithItsChromeProfile) {
    const OAuthChromeRouter router;
    // Both share the same manual proxy but no saved connection, which must not pair them.
    AppProfile manualClaude = claude("Work", std::nullopt);
    AppProfile manualChrome = chrome("Work", std::nullopt);
    manualClaude.proxy = manualChrome.proxy =
        ProfileProxyConfiguration(ProfileProxyScheme::socks5, "127.0.0.1", 1080);
    struct Scenario {
        const char* name;
        std::vector<AppProfile> profiles;  // the Claude profile asked about is the first
        Expected expected;
    };
    // Each scenario asks about its first profile. Name comparison ignores case beyond ASCII but
    // keeps spaces. In the third scenario index 1 has the wrong name and index 2 the wrong
    // connection, so the partner is index 3.
    const std::vector<Scenario> scenarios = {
        {"same name in another case, one connection", {claude("Work"), chrome("WORK")}, Positions{0, 1}},
        {"letter case beyond ASCII", {claude("\u00C4rzte"), chrome("\u00E4RZTE")}, Positions{0, 1}},
        {"partner found anywhere in the list",
         {claude("Work"), chrome("Home"), chrome("Work", kConnectionB), chrome("work")}, Positions{0, 3}},
        {"different connections", {claude("Work"), chrome("Work", kConnectionB)}, Case::noPairedChromeProfile},
        {"neither has a connection", {claude("Work", std::nullopt), chrome("Work", std::nullopt)},
         Case::noPairedChromeProfile},
        {"only the Chrome profile lacks one", {claude("Work"), chrome("Work", std::nullopt)},
         Case::noPairedChromeProfile},
        {"the same manual proxy counts for nothing", {manualClaude, manualChrome}, Case::noPairedChromeProfile},
        {"trailing space", {claude("Work "), chrome("Work")}, Case::noPairedChromeProfile},
        {"leading space", {claude("Work"), chrome(" Work")}, Case::noPairedChromeProfile},
        {"another Claude profile is never a partner", {claude("Work"), claude("Work")},
         Case::noPairedChromeProfile},
        {"another application is never a partner",
         {claude("Work"), profile("com.morvanta.adapter.zcode", "Work", kConnectionA)},
         Case::noPairedChromeProfile},
        {"two Chrome profiles of the same name", {claude("Work"), chrome("Work"), chrome("WORK")},
         Case::ambiguousChromeProfiles},
        {"asked about a Chrome profile", {chrome("Work"), chrome("Work")}, Case::noClaudeProfile},
    };
    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        const Uuid asked = scenario.profiles.front().id;
        expectOutcome([&] { return router.routeHTTPURL("https://example.com/", asked, scenario.profiles); },
                      scenario.profiles, scenario.expected);
    }

    // A random id matches no profile, so the result is noClaudeProfile even though a pair exists.
    const std::vector<AppProfile> paired = {claude("Work"), chrome("Work")};
    expectOutcome([&] { return router.routeHTTPURL("https://example.com/", Uuid::random(), paired); },
                  paired, Case::noClaudeProfile);
    // Links that aren't http or https are refused before any profile is looked at.
    for (const std::string url : {"ftp://example.com/", "mailto:a@example.com", "file:///x", "example.com"}) {
        SCOPED_TRACE(url);
        expectOutcome([&] { return router.routeHTTPURL(url, paired[0].id, paired); }, paired,
                      Case::unsupportedURL);
    }
}

TEST(OAuthChromeRouterTest, WithoutASourceTheFirstClaudeProfileWithAPartnerWins) {
    const OAuthChromeRouter router;
    struct Scenario {
        const char* name;
        std::vector<AppProfile> profiles;
        Expected expected;
    };
    // In the second scenario the first Claude profile's two partners end the search, though a
    // later Claude profile has exactly one. In the third, the later ambiguity is never reached.
    const std::vector<Scenario> scenarios = {
        {"first has none, second has one",
         {claude("Home"), chrome("Work"), claude("Work"), chrome("Other")}, Positions{2, 1}},
        {"first has two, second has one: ambiguity stops the search",
         {claude("Home"), chrome("Home"), chrome("HOME"), claude("Work"), chrome("Work")},
         Case::ambiguousChromeProfiles},
        {"first has one, a later one has two",
         {claude("Work"), chrome("Work"), claude("Home"), chrome("Home"), chrome("home")}, Positions{0, 1}},
        {"no partner anywhere", {claude("Work"), chrome("Home")}, Case::noPairedChromeProfile},
        {"no Claude profile", {chrome("Work"), chrome("Home")}, Case::noClaudeProfile},
        {"empty list", {}, Case::noClaudeProfile},
    };
    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        // route and routeAnyHTTPURL share one search, so each scenario must give the same outcome
        // through both; the upper-case scheme is accepted.
        expectOutcome([&] { return router.routeAnyHTTPURL("HTTPS://example.com/", scenario.profiles); },
                      scenario.profiles, scenario.expected);
        expectOutcome([&] { return router.route("https://claude.ai/oauth/authorize", scenario.profiles); },
                      scenario.profiles, scenario.expected);
    }
    const std::vector<AppProfile> paired = {claude("Work"), chrome("Work")};
    // An ordinary http link passes routeAnyHTTPURL but not route, which needs a sign-in host.
    expectOutcome([&] { return router.route("https://example.com/login", paired); }, paired,
                  Case::unsupportedURL);
    expectOutcome([&] { return router.routeAnyHTTPURL("ftp://example.com/", paired); }, paired,
                  Case::unsupportedURL);
}

TEST(OAuthChromeRouterTest, CommandOpensTheLinkInTheChromeProfilesOwnUserData) {
    const OAuthChromeRouter router;
    AppProfile chromeProfile = chrome("Work");
    chromeProfile.id = *Uuid::parse("0F3C1B2A-1111-4222-8333-944455556666");
    chromeProfile.application.bundlePath = "/Opt/Chrome Beta.app";
    const OAuthChromeRoute route{claude("Work"), chromeProfile};
    const std::string link = "HTTPS://Accounts.Google.com/o/oauth2/auth?redirect=%2Fback&x=1#frag";
    // The test expects the base directory's . and .. to be resolved and the id written in lower
    // case in the user-data path. The link must be passed on untouched.
    EXPECT_EQ(router.command(link, route, "/base/./data/../Morvanta/"),
              (std::vector<std::string>{
                  "/Opt/Chrome Beta.app/Contents/MacOS/Google Chrome",
                  "--user-data-dir=/base/Morvanta/Profiles/0f3c1b2a-1111-4222-8333-944455556666/user-data",
                  "--password-store=basic",
                  "--use-mock-keychain",
                  link,
              }));
}

}  // namespace
}  // namespace morvanta
