/*
 * Checks the route presentations by their rendered text. Table-driven cases cover saved profiles,
 * drafts with and without the connection library, and rendering in English, Russian and Chinese.
 * Each case goes through renderedRoute, and several also assert that the two check lines keep
 * their defaults. Other cases make sure a connection name that looks like a catalog key, a route
 * template or a state is shown exactly as given.
 */
#include "app/presentation/NetworkPresentation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/foundation/AppLocalization.h"

namespace morvanta {
namespace {

// Renders in English, so each expectation compares whole finished strings.
std::string english(const ProfileNetworkPresentation& presentation) {
    return renderedRoute(presentation, AppLanguage::english);
}

TEST(NetworkPresentationTest, RouteOfASavedProfile) {
    // The IPv6 loopback host is expected back in brackets as "[::1]:1080".
    const ProfileProxyConfiguration socks(ProfileProxyScheme::socks5, "::1", 1080);
    struct Case {
        std::optional<ProfileProxyConfiguration> proxy;
        // An optional string, which the call below converts into an optional VLESSConnectionLabel
        // through the implicit name constructor.
        std::optional<std::string> name;
        std::optional<VLESSConnectionTransport> transport;
        std::string route;
    };
    // The second case gives both a proxy and a name, and expects the VLESS route because the
    // connection wins.
    const std::vector<Case> cases = {
        {std::nullopt, "Home", std::nullopt, "VLESS · Home"},
        {socks, "Home", std::nullopt, "VLESS · Home"},
        {std::nullopt, "Home", VLESSConnectionTransport::grpc, "VLESS (gRPC) · Home"},
        {socks, std::nullopt, std::nullopt, "SOCKS5 proxy · [::1]:1080"},
        {ProfileProxyConfiguration(ProfileProxyScheme::socks5, "127.0.0.1", 1080), std::nullopt, std::nullopt,
         "SOCKS5 proxy · 127.0.0.1:1080"},
        {std::nullopt, std::nullopt, std::nullopt, "System route"},
        // A connection named like a catalog key is still shown as it is.
        {std::nullopt, "{0}", std::nullopt, "VLESS · {0}"},
    };
    for (const Case& c : cases) {
        // Labels any failing expectation with the route it expected.
        SCOPED_TRACE(c.route);
        const auto presentation = profileNetworkPresentation(c.proxy, c.name, c.transport);
        EXPECT_EQ(english(presentation), c.route);
        EXPECT_EQ(presentation.endpointCheck, "Not checked");
        EXPECT_EQ(presentation.proxyStatus, "Not verified");
    }
}

TEST(NetworkPresentationTest, RouteOfADraftWithoutTheLibrary) {
    // A new draft starts on the system route, which the first expectation confirms.
    ProfileDraft draft = ProfileDraft::forNewProfile(Uuid::random());
    EXPECT_EQ(english(networkPresentation(draft)), "System route");
    draft.networkRoute = ProfileDraft::NetworkRoute::proxy;
    draft.proxyScheme = ProfileProxyScheme::http;
    draft.proxyHost = "proxy.example";
    draft.proxyPort = "8080";
    EXPECT_EQ(english(networkPresentation(draft)), "HTTP proxy · proxy.example:8080");
    // Each port must fail validation: empty, not a number, above 65535, or with trailing
    // characters.
    for (const std::string port : {"", "eighty", "65536", "8080x"}) {
        SCOPED_TRACE(port);
        draft.proxyPort = port;
        const auto presentation = networkPresentation(draft);
        EXPECT_EQ(english(presentation), "Proxy configuration incomplete");
        EXPECT_EQ(presentation.endpointCheck, "Not checked");
    }
}

TEST(NetworkPresentationTest, RouteOfADraftNamesItsConnectionFromTheLibrary) {
    const Uuid connectionID = Uuid::random();
    // A single saved connection with the gRPC transport, whose ID the VLESS case selects.
    const std::vector<VLESSConnection> library = {
        VLESSConnection(connectionID, "Office", {}, {}, VLESSConnectionTransport::grpc)};
    struct Case {
        ProfileDraft::NetworkRoute route;
        std::string host;
        std::string port;
        std::optional<Uuid> connection;
        const char* routeText;
    };
    // The mixed-case host is expected lower-cased, "bad host" is rejected, and the system route
    // ignores the port. An ID that is absent from the library reads the same as no ID.
    const Case cases[] = {
        {ProfileDraft::NetworkRoute::system, "", "8080", {}, "System route"},
        {ProfileDraft::NetworkRoute::proxy, "Proxy.Example", "1080", {}, "HTTP proxy · proxy.example:1080"},
        {ProfileDraft::NetworkRoute::proxy, "proxy.example", "10", {}, "HTTP proxy · proxy.example:10"},
        {ProfileDraft::NetworkRoute::proxy, "proxy.example", "", {}, "Proxy configuration incomplete"},
        {ProfileDraft::NetworkRoute::proxy, "bad host", "1080", {}, "Proxy configuration incomplete"},
        {ProfileDraft::NetworkRoute::vless, "", "8080", connectionID, "VLESS (gRPC) · Office"},
        // Nothing chosen, or a connection deleted from the library meanwhile.
        {ProfileDraft::NetworkRoute::vless, "", "8080", {}, "VLESS · Choose a connection"},
        {ProfileDraft::NetworkRoute::vless, "", "8080", Uuid::random(), "VLESS · Choose a connection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.routeText);
        // A fresh draft for each case, so no field carries over. proxyScheme keeps the new draft's
        // default, which the expectations show to be HTTP.
        ProfileDraft draft = ProfileDraft::forNewProfile(Uuid::random());
        draft.networkRoute = c.route;
        draft.proxyHost = c.host;
        draft.proxyPort = c.port;
        draft.proxyConnectionID = c.connection;
        const ProfileNetworkPresentation shown = draftNetworkPresentation(draft, library);
        EXPECT_EQ(english(shown), c.routeText);
        EXPECT_EQ(shown.endpointCheck, "Not checked");
        EXPECT_EQ(shown.proxyStatus, "Not verified");
    }
}

// Route templates translate while values stay as given, whether a host or a connection name.
TEST(NetworkPresentationTest, OnlyTheRouteTemplatesTranslate) {
    const auto russian = [](const ProfileNetworkPresentation& presentation) {
        return renderedRoute(presentation, AppLanguage::russian);
    };
    EXPECT_EQ(russian(profileNetworkPresentation(std::nullopt, std::nullopt, std::nullopt)), "Системный маршрут");
    EXPECT_EQ(russian(profileNetworkPresentation(ProfileProxyConfiguration(ProfileProxyScheme::socks5, "cancel", 1),
                                                 std::nullopt, std::nullopt)),
              "Прокси SOCKS5 · cancel:1");
    // Connection names are never catalog keys, even when one reads like a route.
    struct Case {
        std::string name;
        std::string shown;
    };
    // Names that equal a catalog key, a route template or a proxy-shaped route still render
    // verbatim after the translated transport prefix.
    const Case names[] = {
        {"Cancel", "VLESS (gRPC) · Cancel"},
        {"System route", "VLESS (gRPC) · System route"},
        {"Home proxy · office", "VLESS (gRPC) · Home proxy · office"},
    };
    for (const Case& c : names) {
        EXPECT_EQ(russian(profileNetworkPresentation(std::nullopt, c.name, VLESSConnectionTransport::grpc)), c.shown);
    }
}

// A route without a usable connection says so in the interface language: the wizard's draft
// with none chosen (or one deleted meanwhile), a saved profile whose connection is gone.
TEST(NetworkPresentationTest, ARouteWithoutItsConnectionReadsInEveryLanguage) {
    // The first draft chooses nothing. The second chooses a random ID that the empty library
    // cannot hold. The saved profile's missing label keeps its plain "VLESS" prefix even though a
    // gRPC transport is given.
    ProfileDraft draft = ProfileDraft::forNewProfile(Uuid::random());
    draft.networkRoute = ProfileDraft::NetworkRoute::vless;
    const ProfileNetworkPresentation unchosen = draftNetworkPresentation(draft, {});
    draft.proxyConnectionID = Uuid::random();
    const ProfileNetworkPresentation deleted = draftNetworkPresentation(draft, {});
    const ProfileNetworkPresentation missing =
        profileNetworkPresentation(std::nullopt, VLESSConnectionLabel::missing(), VLESSConnectionTransport::grpc);
    struct Case {
        // A reference into the locals above, which outlive the case array.
        const ProfileNetworkPresentation& route;
        AppLanguage language;
        std::string text;
    };
    const Case cases[] = {
        {unchosen, AppLanguage::english, "VLESS · Choose a connection"},
        {unchosen, AppLanguage::russian, "VLESS · Выберите подключение"},
        {unchosen, AppLanguage::chinese, "VLESS · 选择连接"},
        {deleted, AppLanguage::russian, "VLESS · Выберите подключение"},
        {missing, AppLanguage::english, "VLESS · Missing connection"},
        {missing, AppLanguage::russian, "VLESS · Подключение отсутствует"},
        {missing, AppLanguage::chinese, "VLESS · 连接缺失"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(renderedRoute(c.route, c.language), c.text);
    }
    // A connection named like the state is still a name.
    EXPECT_EQ(renderedRoute(profileNetworkPresentation(std::nullopt, "Missing connection", std::nullopt),
                            AppLanguage::russian),
              "VLESS · Missing connection");
}

}  // namespace
}  // namespace morvanta
