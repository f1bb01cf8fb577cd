/*
 * Checks the proxy endpoint type through table-driven cases. failureOf turns a thrown
 * MorvantaCoreError into its description, so each case compares either a canonical host or an
 * exact message. The tests cover host canonicalisation and refusal, the order of the port and host
 * checks, endpoint and URI text, exact matching of scheme raw values, and JSON reading. The JSON
 * test shows that a read canonicalises the host and that every bad document gives the same
 * dataCorrupted error.
 */
#include "core/profiles/ProfileProxyConfiguration.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>

#include "core/foundation/DecodingError.h"
#include "core/foundation/MorvantaCoreError.h"

namespace morvanta {
namespace {

const std::string kPort = "Proxy port must be between 1 and 65535.";
const std::string kHost = "Proxy host must be a valid ASCII hostname or IP address.";

// The result is the error description, or none when run returns normally. Any other exception type
// escapes and fails the test, and a MorvantaCoreError of the wrong kind fails the EXPECT but still
// returns its text.
template <typename Run>
std::optional<std::string> failureOf(Run&& run) {
    try {
        run();
    } catch (const MorvantaCoreError& error) {
        EXPECT_EQ(error.kind(), MorvantaCoreError::Case::invalidProxyConfiguration);
        return error.errorDescription();
    }
    return std::nullopt;
}

// labels(61) is 253 bytes, exactly the limit, and labels(62) is one byte over. No single label
// exceeds 63, so only the total-length limit can refuse them.
std::string labels(std::size_t lastLabelLength) {
    // Three labels of 63 and one more: 3 * 64 + lastLabelLength bytes in all.
    return std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
           std::string(lastLabelLength, 'd');
}

TEST(ProfileProxyConfigurationTest, CanonicalHosts) {
    struct Case {
        std::string host;
        std::optional<std::string> canonical;  // none: refused
    };
    const std::vector<Case> cases = {
        {"  Proxy.Example.COM\n", "proxy.example.com"},
        {"\u3000proxy.example.com\u2028", "proxy.example.com"},  // Unicode blanks are trimmed
        {"localhost", "localhost"},
        {"1.2.3.example", "1.2.3.example"},
        {"xn--bcher-kva.example", "xn--bcher-kva.example"},
        {std::string(63, 'a') + ".example", std::string(63, 'a') + ".example"},
        {labels(61), labels(61)},  // 253 bytes
        {"  " + labels(61) + " ", labels(61)},  // 253 bytes after trimming
        {labels(62), std::nullopt},  // 254 bytes
        {std::string(64, 'a') + ".example", std::nullopt},
        {"proxy.example.", std::nullopt},
        {"a..b", std::nullopt},
        {".a", std::nullopt},
        {"-a.example", std::nullopt},
        {"a-.example", std::nullopt},
        {"my_proxy.local", std::nullopt},
        {"b\u00fccher.example", std::nullopt},  // non-ASCII is refused, not converted
        {"a b", std::nullopt},
        {"a\tb", std::nullopt},
        {"", std::nullopt},
        {" \n ", std::nullopt},
        // IPv4: only plain dotted decimal, never rewritten.
        {"192.168.1.10", "192.168.1.10"},
        {"0.0.0.0", "0.0.0.0"},
        {"192.168.001.010", std::nullopt},
        {"127.1", std::nullopt},
        {"123", std::nullopt},
        {"0x7f.0.0.1", std::nullopt},
        {"010.0.0.1", std::nullopt},
        {"256.1.1.1", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        // IPv6: rewritten to the compressed lower-case form.
        {"2001:0DB8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
        {"::FFFF:192.0.2.1", "::ffff:192.0.2.1"},
        {"::1", "::1"},
        {"[::1]", std::nullopt},
        {"fe80::1%en0", std::nullopt},
        {"1:2:3", std::nullopt},
        {"::g", std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.canonical) {
            EXPECT_EQ(ProfileProxyConfiguration::normalizeHost(c.host), *c.canonical) << c.host;
        } else {
            // The host text is streamed after a failure so the failing case is named.
            EXPECT_EQ(failureOf([&] { (void)ProfileProxyConfiguration::normalizeHost(c.host); }), kHost)
                << c.host;
        }
    }
}

TEST(ProfileProxyConfigurationTest, PortIsCheckedBeforeTheHost) {
    struct Case {
        std::int64_t port;
        std::string host;
        std::optional<std::string> message;
    };
    // A valid port with a bad host is what makes the host message appear; with both wrong, only
    // the port is reported.
    const std::vector<Case> cases = {
        {0, "proxy.example", kPort},
        {65536, "proxy.example", kPort},
        {-1, "proxy.example", kPort},
        {0, "bad host", kPort},  // both faults: the port is reported
        {65536, "", kPort},
        {INT64_MAX, "proxy.example", kPort},
        {1, "proxy.example", std::nullopt},
        {65535, "proxy.example", std::nullopt},
        {8080, "bad host", kHost},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureOf([&] { (void)ProfileProxyConfiguration(ProfileProxyScheme::http, c.host, c.port); }),
                  c.message)
            << c.port << " " << c.host;
    }
    // The mixed-case host comes back lowered, and validated() returns a value equal to the
    // original.
    const ProfileProxyConfiguration highest(ProfileProxyScheme::https, "Proxy.Example", 65535);
    EXPECT_EQ(highest.port(), 65535);
    EXPECT_EQ(highest.host(), "proxy.example");
    EXPECT_EQ(highest.validated(), highest);
}

TEST(ProfileProxyConfigurationTest, EndpointAndUri) {
    // The IPv6 cases get brackets in both endpoint() and uri(), while the IPv4 and name cases do
    // not.
    const ProfileProxyConfiguration v6(ProfileProxyScheme::http, "2001:db8::1", 8080);
    EXPECT_EQ(v6.endpoint(), "[2001:db8::1]:8080");
    EXPECT_EQ(v6.uri(), "http://[2001:db8::1]:8080");
    const ProfileProxyConfiguration loopback6(ProfileProxyScheme::socks5, "::1", 1080);
    EXPECT_EQ(loopback6.uri(), "socks5://[::1]:1080");
    const ProfileProxyConfiguration v4(ProfileProxyScheme::socks5, "127.0.0.1", 1080);
    EXPECT_EQ(v4.endpoint(), "127.0.0.1:1080");
    EXPECT_EQ(v4.uri(), "socks5://127.0.0.1:1080");
    const ProfileProxyConfiguration name(ProfileProxyScheme::https, "proxy.example", 443);
    EXPECT_EQ(name.uri(), "https://proxy.example:443");
}

TEST(ProfileProxyConfigurationTest, SchemeRawValues) {
    EXPECT_EQ(profileProxySchemeFromRaw("socks5"), ProfileProxyScheme::socks5);
    EXPECT_EQ(toRaw(ProfileProxyScheme::https), "https");
    // Matching is exact: upper case and partial names give no scheme.
    EXPECT_FALSE(profileProxySchemeFromRaw("SOCKS5"));
    EXPECT_FALSE(profileProxySchemeFromRaw("socks"));
}

TEST(ProfileProxyConfigurationTest, JsonReadValidatesAndWriteKeepsTheStoredForm) {
    const auto read = [](const char* text) {
        return ProfileProxyConfiguration::fromJson(nlohmann::json::parse(text));
    };
    // The upper-case stored host comes back lowered, and toJson writes that canonical form rather
    // than the text that was read.
    const auto upper = read(R"({"scheme":"socks5","host":"PROXY.Example.COM","port":1080})");
    EXPECT_EQ(upper.host(), "proxy.example.com");
    EXPECT_EQ(upper.scheme(), ProfileProxyScheme::socks5);
    EXPECT_EQ(upper.toJson(), nlohmann::json::parse(R"({"scheme":"socks5","host":"proxy.example.com","port":1080})"));
    // This round trip goes through the adl_serializer specialisation in both directions.
    EXPECT_EQ(nlohmann::json(upper).get<ProfileProxyConfiguration>(), upper);

    // Each document fails at a different step: an unknown scheme, a port out of range, of the
    // wrong type or too large for int64, a missing key, a bracketed host, a null host, a numeric
    // scheme, and an array instead of an object.
    const std::vector<std::string> corrupted = {
        R"({"scheme":"SOCKS5","host":"proxy.example","port":1080})",
        R"({"scheme":"socks5","host":"proxy.example","port":0})",
        R"({"scheme":"socks5","host":"proxy.example","port":65536})",
        R"({"scheme":"socks5","host":"proxy.example","port":"1080"})",
        R"({"scheme":"socks5","host":"proxy.example","port":1080.5})",
        R"({"scheme":"socks5","host":"proxy.example","port":18446744073709551615})",
        R"({"scheme":"socks5","host":"proxy.example"})",
        R"({"scheme":"socks5","host":"[::1]","port":1080})",
        R"({"scheme":"socks5","host":null,"port":1080})",
        R"({"scheme":5,"host":"proxy.example","port":1080})",
        R"(["socks5","proxy.example",1080])",
    };
    for (const auto& text : corrupted) {
        try {
            (void)read(text.c_str());
            // Reached only if a corrupted document was accepted.
            ADD_FAILURE() << "accepted " << text;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted) << text;
            EXPECT_EQ(error.debugDescription(), "Invalid proxy configuration.") << text;
            // The empty path shows that the message is not prefixed at this level.
            EXPECT_EQ(error.codingPath(), "") << text;
        }
    }
}

}  // namespace
}  // namespace morvanta
