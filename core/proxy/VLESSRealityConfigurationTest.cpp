#include "core/proxy/VLESSRealityConfiguration.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/foundation/MorvantaCoreError.h"

namespace morvanta {
namespace {

const std::string kUser = "b831381d-6324-4d53-ad4f-8cda48b30811";
const std::string kKey = "SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc";  // 43 bytes
const std::string kTcpQuery = "type=tcp&security=reality&encryption=none&sni=www.example.org"
                              "&flow=xtls-rprx-vision&pbk=" + kKey + "&fp=chrome";
const std::string kGrpcTlsQuery = "type=grpc&security=tls&sni=grpc.example.com&serviceName=tunnel";
const std::string kGrpcRealityQuery =
    "type=grpc&security=reality&sni=www.example.org&pbk=" + kKey + "&fp=firefox&serviceName=svc";

std::string link(const std::string& query, const std::string& hostPort = "example.com:443") {
    return "vless://" + kUser + "@" + hostPort + "?" + query;
}

std::string repeated(char c, std::size_t count) { return std::string(count, c); }

// A host name of exactly `bytes` bytes made of 63-byte labels.
std::string hostOfLength(std::size_t bytes) {
    std::string host;
    while (host.size() < bytes) {
        if (!host.empty()) host += '.';
        host += repeated('a', std::min<std::size_t>(63, bytes - host.size()));
    }
    return host;
}

// The TCP link padded with a fragment to exactly `bytes` bytes.
std::string linkOfLength(std::size_t bytes) {
    std::string text = link(kTcpQuery) + "#";
    return text + repeated('f', bytes - text.size());
}

struct AcceptCase {
    std::string label;
    std::string uri;
    std::function<void(const VLESSRealityConfiguration&)> check;
};

TEST(VLESSRealityConfigurationTest, AcceptsTheAllowedForms) {
    const std::vector<AcceptCase> cases = {
        {"TCP + REALITY", link(kTcpQuery),
         [](const VLESSRealityConfiguration& c) {
             EXPECT_EQ(c.userID().lowerString(), kUser);
             EXPECT_EQ(c.host(), "example.com");
             EXPECT_EQ(c.port(), 443);
             EXPECT_EQ(c.transport(), VLESSConnectionTransport::realityTCP);
             EXPECT_EQ(c.security(), VLESSTransportSecurity::reality);
             EXPECT_EQ(c.serverName(), "www.example.org");
             EXPECT_EQ(c.publicKey(), kKey);
             EXPECT_EQ(c.fingerprint(), "chrome");
             EXPECT_FALSE(c.shortID() || c.spiderX() || c.mldsa65Verify() || c.serviceName() ||
                          c.authority() || c.alpn());
         }},
        {"gRPC + TLS without fp gives chrome", link(kGrpcTlsQuery),
         [](const VLESSRealityConfiguration& c) {
             EXPECT_EQ(c.transport(), VLESSConnectionTransport::grpc);
             EXPECT_EQ(c.security(), VLESSTransportSecurity::tls);
             EXPECT_EQ(c.fingerprint(), "chrome");
             EXPECT_EQ(c.serviceName(), "tunnel");
             EXPECT_FALSE(c.publicKey() || c.shortID());
         }},
        {"gRPC + REALITY with every optional key",
         link(kGrpcRealityQuery + "&mode=gun&alpn=h2&authority=CDN.example.com&sid=ABCD&spx=/a"),
         [](const VLESSRealityConfiguration& c) {
             EXPECT_EQ(c.security(), VLESSTransportSecurity::reality);
             EXPECT_EQ(c.alpn(), "h2");
             EXPECT_EQ(c.authority(), "CDN.example.com");  // kept as written
             EXPECT_EQ(c.shortID(), "abcd");
             EXPECT_EQ(c.spiderX(), "/a");
         }},
        {"a fragment changes nothing", link(kTcpQuery) + "#my-server",
         [](const VLESSRealityConfiguration& c) {
             EXPECT_EQ(c, VLESSRealityConfiguration(link(kTcpQuery)));
         }},
        {"upper-case host and sni are lowered",
         link("type=tcp&security=reality&sni=WWW.Example.ORG&flow=xtls-rprx-vision&pbk=" + kKey +
                  "&fp=chrome",
              "EXAMPLE.Com:443"),
         [](const VLESSRealityConfiguration& c) {
             EXPECT_EQ(c.host(), "example.com");
             EXPECT_EQ(c.serverName(), "www.example.org");
         }},
        {"upper-case user id", "vless://B831381D-6324-4D53-AD4F-8CDA48B30811@example.com:443?" + kTcpQuery,
         [](const VLESSRealityConfiguration& c) { EXPECT_EQ(c.userID().lowerString(), kUser); }},
        {"encryption may be left out", link("type=grpc&security=tls&sni=a.b&serviceName=s"),
         [](const VLESSRealityConfiguration&) {}},
        {"percent-encoded key counts as its decoded name",
         link("%74ype=tcp&security=reality&sni=www.example.org&flow=xtls-rprx-vision&pbk=" + kKey +
              "&fp=chrome"),
         [](const VLESSRealityConfiguration& c) {
             EXPECT_EQ(c.transport(), VLESSConnectionTransport::realityTCP);
         }},
        {"percent-encoded value is decoded", link(kTcpQuery + "&spx=%2Fsearch%3Fq%3D1"),
         [](const VLESSRealityConfiguration& c) { EXPECT_EQ(c.spiderX(), "/search?q=1"); }},
        {"\"+\" is not a space", link(kGrpcTlsQuery + "+x"),
         [](const VLESSRealityConfiguration& c) { EXPECT_EQ(c.serviceName(), "tunnel+x"); }},
        {"empty sid", link(kTcpQuery + "&sid="),
         [](const VLESSRealityConfiguration& c) { EXPECT_EQ(c.shortID(), ""); }},
        {"bracketed IPv6 comes back without brackets, compressed, lower case",
         link(kTcpQuery, "[2001:DB8:0:0:0:0:0:1]:443"),
         [](const VLESSRealityConfiguration& c) { EXPECT_EQ(c.host(), "2001:db8::1"); }},
        {"bracketed IPv6 with an IPv4 tail", link(kTcpQuery, "[::FFFF:10.0.0.1]:8443"),
         [](const VLESSRealityConfiguration& c) { EXPECT_EQ(c.host(), "::ffff:10.0.0.1"); }},
        {"IPv4", link(kTcpQuery, "10.0.0.1:1"),
         [](const VLESSRealityConfiguration& c) {
             EXPECT_EQ(c.host(), "10.0.0.1");
             EXPECT_EQ(c.port(), 1);
         }},
        {"all-digit labels and port 65535", link(kTcpQuery, "1.example.2:65535"),
         [](const VLESSRealityConfiguration& c) { EXPECT_EQ(c.port(), 65535); }},
        // Each limit at its largest accepted value.
        {"host of 253 bytes", link(kTcpQuery, hostOfLength(253) + ":443"),
         [](const VLESSRealityConfiguration& c) { EXPECT_EQ(c.host().size(), 253U); }},
        {"label of 63 bytes", link(kTcpQuery, repeated('x', 63) + ".com:443"),
         [](const VLESSRealityConfiguration&) {}},
        {"pbk of 32 bytes",
         link("type=tcp&security=reality&sni=a.b&flow=xtls-rprx-vision&fp=ios&pbk=" +
              repeated('k', 32)),
         [](const VLESSRealityConfiguration&) {}},
        {"pbk of 64 bytes",
         link("type=tcp&security=reality&sni=a.b&flow=xtls-rprx-vision&fp=ios&pbk=" +
              repeated('k', 64)),
         [](const VLESSRealityConfiguration&) {}},
        {"sid of 16 hex digits", link(kTcpQuery + "&sid=0123456789abcDEF"),
         [](const VLESSRealityConfiguration& c) { EXPECT_EQ(c.shortID(), "0123456789abcdef"); }},
        {"spx of 512 bytes", link(kTcpQuery + "&spx=/" + repeated('s', 511)),
         [](const VLESSRealityConfiguration&) {}},
        {"pqv of 64 bytes", link(kTcpQuery + "&pqv=" + repeated('q', 64)),
         [](const VLESSRealityConfiguration&) {}},
        {"pqv of 16384 bytes", link(kTcpQuery + "&pqv=" + repeated('q', 16384)),
         [](const VLESSRealityConfiguration& c) { EXPECT_EQ(c.mldsa65Verify()->size(), 16384U); }},
        {"serviceName of 1024 bytes with \"/\"",
         link("type=grpc&security=tls&sni=a.b&serviceName=/" + repeated('n', 1023)),
         [](const VLESSRealityConfiguration&) {}},
        {"link of 32768 bytes", linkOfLength(32768), [](const VLESSRealityConfiguration&) {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.label);
        try {
            test.check(VLESSRealityConfiguration(test.uri));
        } catch (const std::exception& error) {
            ADD_FAILURE() << "refused: " << error.what();
        }
    }
}

// Links passed from person to person carry the connection's name as it reads: it counts as
// percent-encoded, and only there.
TEST(VLESSRealityConfigurationTest, TakesNamesWrittenOutInTheFragment) {
    const std::vector<std::pair<std::string, std::string>> accepted = {
        {"Cyrillic", "\u0421\u0435\u0440\u0432\u0435\u0440 \u041c\u043e\u0441\u043a\u0432\u0430"},
        {"Chinese", "\u9999\u6e2f\u8282\u70b9"},
        {"a flag emoji", "\U0001F1E9\U0001F1EA Frankfurt"},
        {"spaces", "my home server"},
        {"accented Latin", "caf\u00e9"},
        {"mixed with escapes", "Tokyo%20\u6771\u4eac 2"},
        {"brackets", "[DE] Berlin"},
        {"a bar", "US | fast"},
        {"a second #", "Server #1"},
        {"a lone %", "DE 100% fast"},
        {"% before one hex digit", "50%F"},
        {"% at the end", "100%"},
        {"quotes", "\"Home\""},
        {"angle brackets, braces, backslash, caret and backquote", "<a>{b}\\c^d`e"},
        {"only punctuation", "#%[]|\"<>{}^`\\"},
    };
    const VLESSRealityConfiguration plain(link(kTcpQuery));
    for (const auto& [label, name] : accepted) {
        SCOPED_TRACE(label);
        try {
            EXPECT_EQ(VLESSRealityConfiguration(link(kTcpQuery) + "#" + name), plain);
        } catch (const std::exception& error) {
            ADD_FAILURE() << "refused: " << error.what();
        }
    }

    const std::vector<std::pair<std::string, std::string>> refused = {
        {"lone continuation byte", link(kTcpQuery) + "#a\x80" "b"},
        {"truncated sequence", link(kTcpQuery) + "#a\xe2\x82"},
        {"overlong slash", link(kTcpQuery) + "#a\xc0\xaf" "b"},
        {"encoded surrogate", link(kTcpQuery) + "#a\xed\xa0\x80" "b"},
        {"beyond U+10FFFF", link(kTcpQuery) + "#a\xf4\x90\x80\x80"},
        {"a trailing space", link(kTcpQuery) + "#name "},
        {"a tab in the name", link(kTcpQuery) + "#US\tfast"},
        {"a line break in the name", link(kTcpQuery) + "#US\nfast"},
        {"a carriage return in the name", link(kTcpQuery) + "#US\rfast"},
        {"an escape character in the name", link(kTcpQuery) + "#US\x1b[1mfast"},
        {"a delete character in the name", link(kTcpQuery) + "#US\x7f"},
        {"a C1 control in the name", link(kTcpQuery) + "#US\u0085fast"},
        {"a bar in the query", link(kTcpQuery + "&sid=ab|cd") + "#name"},
        {"a lone % in the query", link(kGrpcTlsQuery + "%") + "#name"},
        {"brackets in the query", link(kGrpcTlsQuery + "&x=[a]") + "#name"},
        {"a quote in the host", link(kTcpQuery, "exa\"mple.com:443") + "#name"},
        {"a space in the query", link(kTcpQuery + "&sid=ab cd") + "#name"},
        {"Cyrillic in the query", link(kGrpcTlsQuery + "\u0441") + "#name"},
        {"Cyrillic in the host", link(kTcpQuery, "\u043f\u0440\u0438\u043c\u0435\u0440.com:443") + "#name"},
        {"a space in the host", link(kTcpQuery, "exa mple.com:443")},
    };
    for (const auto& [label, uri] : refused) {
        SCOPED_TRACE(label);
        EXPECT_THROW((void)VLESSRealityConfiguration(uri), MorvantaCoreError);
    }
}

TEST(VLESSRealityConfigurationTest, RefusesEverythingElse) {
    const std::string grpcWith = "type=grpc&security=tls&sni=a.b&serviceName=s&";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"upper-case scheme", "VLESS://" + kUser + "@example.com:443?" + kTcpQuery},
        {"other scheme", "vmess://" + kUser + "@example.com:443?" + kTcpQuery},
        {"trailing newline", link(kTcpQuery) + "\n"},
        {"leading space", " " + link(kTcpQuery)},
        {"control character in the fragment", link(kTcpQuery) + "#a\x01" "b"},
        {"format character in the fragment", link(kTcpQuery) + "#a\u200Bb"},
        {"not UTF-8", link(kTcpQuery) + "#\xff"},
        {"link of 32769 bytes", linkOfLength(32769)},
        {"user part not a UUID", "vless://not-a-uuid@example.com:443?" + kTcpQuery},
        {"empty user part", "vless://@example.com:443?" + kTcpQuery},
        {"no user part", "vless://example.com:443?" + kTcpQuery},
        {"password part", "vless://" + kUser + ":secret@example.com:443?" + kTcpQuery},
        {"two @", "vless://x@" + kUser + "@example.com:443?" + kTcpQuery},
        {"port 0443", link(kTcpQuery, "example.com:0443")},
        {"port 0", link(kTcpQuery, "example.com:0")},
        {"port 65536", link(kTcpQuery, "example.com:65536")},
        {"port +443", link(kTcpQuery, "example.com:+443")},
        {"port of many digits", link(kTcpQuery, "example.com:0000000000000000000443")},
        {"no port", link(kTcpQuery, "example.com")},
        {"empty port", link(kTcpQuery, "example.com:")},
        {"a / before the query", "vless://" + kUser + "@example.com:443/?" + kTcpQuery},
        {"a path", "vless://" + kUser + "@example.com:443/x?" + kTcpQuery},
        {"no query", "vless://" + kUser + "@example.com:443"},
        {"empty query", "vless://" + kUser + "@example.com:443?"},
        {"IPv6 without brackets", link(kTcpQuery, "2001:db8::1:443")},
        {"bracketed IPv6 without a port", link(kTcpQuery, "[2001:db8::1]")},
        {"text between ] and :", link(kTcpQuery, "[2001:db8::1]x:443")},
        {"unclosed bracket", link(kTcpQuery, "[2001:db8::1:443")},
        {"bracketed IPv4", link(kTcpQuery, "[10.0.0.1]:443")},
        {"bracketed name", link(kTcpQuery, "[example.com]:443")},
        {"invalid IPv6", link(kTcpQuery, "[2001:db8:::1]:443")},
        {"IPv6 zone", link(kTcpQuery, "[fe80::1%25eth0]:443")},
        {"IPv4 with a leading zero", link(kTcpQuery, "010.0.0.1:443")},
        {"short IPv4", link(kTcpQuery, "10.1:443")},
        {"IPv4 out of range", link(kTcpQuery, "10.0.0.256:443")},
        {"percent-encoded host", link(kTcpQuery, "ex%61mple.com:443")},
        {"host of 254 bytes", link(kTcpQuery, hostOfLength(254) + ":443")},
        {"label of 64 bytes", link(kTcpQuery, repeated('x', 64) + ".com:443")},
        {"label beginning with -", link(kTcpQuery, "-x.example.com:443")},
        {"label ending with -", link(kTcpQuery, "x-.example.com:443")},
        {"host ending in .", link(kTcpQuery, "example.com.:443")},
        {"two dots in a row", link(kTcpQuery, "example..com:443")},
        {"underscore in the host", link(kTcpQuery, "ex_ample.com:443")},
        {"repeated key", link(kTcpQuery + "&fp=chrome")},
        {"repeated key, one percent-encoded", link(kTcpQuery + "&%66p=chrome")},
        {"repeated type with another value", link(kTcpQuery + "&type=grpc")},
        {"key outside the table", link(kTcpQuery + "&headerType=none")},
        {"key in another letter case", link(kTcpQuery + "&Type=tcp")},
        {"item without =", link(kTcpQuery + "&sid")},
        {"item with an empty name", link(kTcpQuery + "&=x")},
        {"empty item", link(kTcpQuery + "&&sid=")},
        {"bad percent escape", link(kTcpQuery + "&spx=/%zz")},
        {"percent escape of invalid UTF-8", link(kTcpQuery + "&spx=/%ff")},
        {"tcp with tls",
         link("type=tcp&security=tls&sni=a.b&flow=xtls-rprx-vision&pbk=" + kKey + "&fp=chrome")},
        {"unknown type", link("type=ws&security=tls&sni=a.b&serviceName=s")},
        {"unknown security", link("type=grpc&security=none&sni=a.b&serviceName=s")},
        {"security in upper case", link("type=grpc&security=TLS&sni=a.b&serviceName=s")},
        {"no type", link("security=tls&sni=a.b&serviceName=s")},
        {"no sni", link("type=grpc&security=tls&serviceName=s")},
        {"empty sni", link("type=grpc&security=tls&sni=&serviceName=s")},
        {"invalid sni", link("type=grpc&security=tls&sni=a_b.c&serviceName=s")},
        {"TCP without flow",
         link("type=tcp&security=reality&sni=a.b&pbk=" + kKey + "&fp=chrome")},
        {"other flow", link("type=tcp&security=reality&sni=a.b&flow=xtls-rprx-direct&pbk=" + kKey +
                            "&fp=chrome")},
        {"flow in gRPC", link(grpcWith + "flow=xtls-rprx-vision")},
        {"pbk in gRPC + TLS", link(grpcWith + "pbk=" + kKey)},
        {"sid in gRPC + TLS", link(grpcWith + "sid=ab")},
        {"serviceName in TCP", link(kTcpQuery + "&serviceName=s")},
        {"alpn in TCP", link(kTcpQuery + "&alpn=h2")},
        {"gRPC without serviceName", link("type=grpc&security=tls&sni=a.b")},
        {"empty serviceName", link("type=grpc&security=tls&sni=a.b&serviceName=")},
        {"serviceName of 1025 bytes",
         link("type=grpc&security=tls&sni=a.b&serviceName=" + repeated('n', 1025))},
        {"serviceName with a leading space", link("type=grpc&security=tls&sni=a.b&serviceName=%20s")},
        {"serviceName with a control character",
         link("type=grpc&security=tls&sni=a.b&serviceName=s%0Ax")},
        {"fp in another letter case", link(grpcWith + "fp=Chrome")},
        {"unknown fp", link(grpcWith + "fp=opera")},
        {"REALITY without fp",
         link("type=tcp&security=reality&sni=a.b&flow=xtls-rprx-vision&pbk=" + kKey)},
        {"REALITY without pbk", link("type=grpc&security=reality&sni=a.b&fp=ios&serviceName=s")},
        {"pbk of 31 bytes",
         link("type=tcp&security=reality&sni=a.b&flow=xtls-rprx-vision&fp=ios&pbk=" +
              repeated('k', 31))},
        {"pbk of 65 bytes",
         link("type=tcp&security=reality&sni=a.b&flow=xtls-rprx-vision&fp=ios&pbk=" +
              repeated('k', 65))},
        {"pbk with =", link("type=tcp&security=reality&sni=a.b&flow=xtls-rprx-vision&fp=ios&pbk=" +
                            repeated('k', 42) + "%3D")},
        {"pbk with +", link("type=tcp&security=reality&sni=a.b&flow=xtls-rprx-vision&fp=ios&pbk=" +
                            repeated('k', 42) + "+")},
        {"odd sid", link(kTcpQuery + "&sid=abc")},
        {"sid of 17 digits", link(kTcpQuery + "&sid=0123456789abcdef0")},
        {"sid of 18 digits", link(kTcpQuery + "&sid=0123456789abcdef01")},
        {"sid not hexadecimal", link(kTcpQuery + "&sid=zz")},
        {"spx without a leading /", link(kTcpQuery + "&spx=abc")},
        {"empty spx", link(kTcpQuery + "&spx=")},
        {"spx of 513 bytes", link(kTcpQuery + "&spx=/" + repeated('s', 512))},
        {"pqv of 63 bytes", link(kTcpQuery + "&pqv=" + repeated('q', 63))},
        {"pqv of 16385 bytes", link(kTcpQuery + "&pqv=" + repeated('q', 16385))},
        {"encryption=aes", link(kTcpQuery + "&encryption=aes")},
        {"empty encryption", link("type=grpc&security=tls&sni=a.b&serviceName=s&encryption=")},
        {"mode=multi", link(grpcWith + "mode=multi")},
        {"alpn=h3", link(grpcWith + "alpn=h3")},
        {"invalid authority", link(grpcWith + "authority=a..b")},
    };
    for (const auto& [label, uri] : cases) {
        SCOPED_TRACE(label);
        try {
            (void)VLESSRealityConfiguration(uri);
            ADD_FAILURE() << "accepted";
        } catch (const MorvantaCoreError& error) {
            EXPECT_EQ(error.kind(), MorvantaCoreError::Case::invalidVLESSConfiguration);
            // The message never repeats any part of the link.
            EXPECT_EQ(std::string(error.what()),
                      "The VLESS link is invalid or uses unsupported settings.");
        }
    }
}

// The generated configurations, byte for byte.
TEST(VLESSRealityConfigurationTest, WritesTheXrayConfigurationOfEachForm) {
    const std::string pqv = repeated('Q', 64);
    const std::string inbound =
        R"({"inbounds":[{"listen":"127.0.0.1","port":10808,"protocol":"socks",)"
        R"("settings":{"auth":"noauth","udp":false}}],"log":{"loglevel":"warning"},)";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"vless://B831381D-6324-4D53-AD4F-8CDA48B30811@Example.COM:443?type=tcp&security=reality"
         "&sni=www.example.org&flow=xtls-rprx-vision&pbk=" + kKey +
             "&fp=chrome&sid=AB12&spx=%2Fsearch%2Fq#home",
         inbound +
             R"("outbounds":[{"protocol":"vless","settings":{"vnext":[{"address":"example.com",)"
             R"("port":443,"users":[{"encryption":"none","flow":"xtls-rprx-vision",)"
             R"("id":"b831381d-6324-4d53-ad4f-8cda48b30811"}]}]},"streamSettings":{)"
             R"("network":"tcp","realitySettings":{"fingerprint":"chrome","publicKey":")" + kKey +
             R"(","serverName":"www.example.org","shortId":"ab12","spiderX":"\/search\/q"},)"
             R"("security":"reality"}}]})"},
        {link("type=grpc&security=tls&sni=grpc.example.com&serviceName=tunnel/v1"
              "&authority=cdn.example.com&alpn=h2&mode=gun&encryption=none",
              "grpc.example.com:8443"),
         inbound +
             R"("outbounds":[{"protocol":"vless","settings":{"vnext":[{"address":"grpc.example.com",)"
             R"("port":8443,"users":[{"encryption":"none",)"
             R"("id":"b831381d-6324-4d53-ad4f-8cda48b30811"}]}]},"streamSettings":{)"
             R"("grpcSettings":{"authority":"cdn.example.com","multiMode":false,)"
             R"("serviceName":"tunnel\/v1"},"network":"grpc","security":"tls",)"
             R"("tlsSettings":{"alpn":["h2"],"fingerprint":"chrome","serverName":"grpc.example.com"}}}]})"},
        {link("type=grpc&security=reality&sni=www.example.org&pbk=" + kKey +
                  "&fp=safari&serviceName=grpc&alpn=h2&sid=&pqv=" + pqv,
              "[2001:DB8::0:1]:2053"),
         inbound +
             R"("outbounds":[{"protocol":"vless","settings":{"vnext":[{"address":"2001:db8::1",)"
             R"("port":2053,"users":[{"encryption":"none",)"
             R"("id":"b831381d-6324-4d53-ad4f-8cda48b30811"}]}]},"streamSettings":{)"
             R"("grpcSettings":{"multiMode":false,"serviceName":"grpc"},"network":"grpc",)"
             R"("realitySettings":{"alpn":["h2"],"fingerprint":"safari","mldsa65Verify":")" + pqv +
             R"(","publicKey":")" + kKey +
             R"(","serverName":"www.example.org","shortId":""},"security":"reality"}}]})"},
    };
    for (const auto& [uri, expected] : cases) {
        SCOPED_TRACE(uri);
        EXPECT_EQ(VLESSRealityConfiguration(uri).xrayJSON(10808), expected);
    }
}

TEST(VLESSConnectionTest, NameRule) {
    const std::string cyrillic60 = [] {
        std::string text;
        for (int i = 0; i < 60; ++i) text += "\u0416";  // two bytes each
        return text;
    }();
    std::string combined;  // 60 characters of two scalars each
    for (int i = 0; i < 60; ++i) combined += "e\u0301";
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"  Home server \n", "Home server"},
        {cyrillic60, cyrillic60},
        {cyrillic60 + "\u0416", std::nullopt},
        {std::string(60, 'a'), std::string(60, 'a')},
        {std::string(61, 'a'), std::nullopt},
        {combined, combined},
        {combined + "e", std::nullopt},
        {"\U0001F468\u200D\U0001F469", std::nullopt},  // the joiner is a format character
        {"", std::nullopt},
        {" \t\u00A0\u2028 ", std::nullopt},
        {"a\x01" "b", std::nullopt},
        {"a\u200Eb", std::nullopt},  // a format character
        {"a\xffz", std::nullopt},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        if (expected) {
            EXPECT_EQ(VLESSConnection::validatedName(name), *expected);
        } else {
            try {
                (void)VLESSConnection::validatedName(name);
                ADD_FAILURE() << "accepted";
            } catch (const MorvantaCoreError& error) {
                EXPECT_EQ(error.kind(), MorvantaCoreError::Case::invalidProxyConnectionName);
            }
        }
    }
}

TEST(VLESSConnectionTest, RawValuesAndLabels) {
    EXPECT_EQ(vlessConnectionTransportFromRaw("grpc"), VLESSConnectionTransport::grpc);
    EXPECT_EQ(vlessConnectionTransportFromRaw("realityTCP"), VLESSConnectionTransport::realityTCP);
    EXPECT_EQ(vlessConnectionTransportFromRaw("GRPC"), std::nullopt);
    EXPECT_EQ(vlessTransportSecurityFromRaw("reality"), VLESSTransportSecurity::reality);
    EXPECT_EQ(vlessTransportSecurityFromRaw("none"), std::nullopt);
    EXPECT_EQ(displayName(VLESSConnectionTransport::realityTCP), "VLESS (TCP + REALITY)");
    EXPECT_EQ(displayName(VLESSConnectionTransport::grpc), "VLESS (gRPC)");
}

}  // namespace
}  // namespace morvanta
