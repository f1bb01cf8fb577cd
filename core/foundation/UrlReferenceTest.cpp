/*
 * Tests UrlReference::parse against tables of accepted and refused texts. It also checks that
 * isFragmentCharacter agrees with the parser for every byte value, and that scheme matching
 * ignores case. Expected values are aggregate-initialised in member order: scheme,
 * userInformation, host, port, path, query, fragment.
 */
#include "core/foundation/UrlReference.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvanta {
namespace {

TEST(UrlReference, SplitsAValidReferenceIntoItsParts) {
    struct Case {
        std::string text;
        UrlReference expected;
    };
    // The cases cover several edge forms. "@host" gives an empty but present user information, and
    // "///" gives an empty host. A bracketed IPv6 host is stored without its brackets. In the
    // relative forms, a ":" after the first "/", or no ":" at all, leaves everything in the path.
    const std::vector<Case> cases = {
        {"https://claude.ai/login?next=%2F#top",
         {"https", std::nullopt, "claude.ai", std::nullopt, "/login", "next=%2F", "top"}},
        {"HTTPS://x", {"HTTPS", std::nullopt, "x", std::nullopt, "", std::nullopt, std::nullopt}},
        {"http://user:pw@host:8080/p", {"http", "user:pw", "host", "8080", "/p", std::nullopt, std::nullopt}},
        {"http://@host", {"http", "", "host", std::nullopt, "", std::nullopt, std::nullopt}},
        {"http://[::1]:80/", {"http", std::nullopt, "::1", "80", "/", std::nullopt, std::nullopt}},
        {"http:///path", {"http", std::nullopt, "", std::nullopt, "/path", std::nullopt, std::nullopt}},
        {"mailto:a@b.example", {"mailto", std::nullopt, std::nullopt, std::nullopt, "a@b.example",
                                std::nullopt, std::nullopt}},
        {"file:///etc/hosts", {"file", std::nullopt, "", std::nullopt, "/etc/hosts", std::nullopt,
                               std::nullopt}},
        {"//example.com/a", {std::nullopt, std::nullopt, "example.com", std::nullopt, "/a",
                             std::nullopt, std::nullopt}},
        {"relative/a:b", {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "relative/a:b",
                          std::nullopt, std::nullopt}},
        {"example.com", {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "example.com",
                         std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = UrlReference::parse(c.text);
        // ASSERT_TRUE ends the test at the first refused case, so later cases are not compared.
        ASSERT_TRUE(url);
        EXPECT_EQ(*url, c.expected);
    }
}

TEST(UrlReference, RefusesWhatIsNotAReference) {
    // Each text breaks one rule. The rules broken are: a space, a non-ASCII byte, a bad or short
    // escape, a scheme that starts with a digit or holds "_", a second "@" or "#", an unclosed or
    // non-hex IPv6 literal, a port with a letter, a character outside the URL set, brackets in a
    // path, and an empty scheme.
    for (const std::string text : {
             "", "https://exa mple.com", "https://example.com/\xc3\xa9", "https://e.com/%zz",
             "https://e.com/%4", "1http://x", "ht_tp://x", "https://a@b@c", "https://[::1",
             "https://[zz::1]/", "https://host:80a/", "https://e.com/a#b#c", "https://e.com/<x>",
             "https://e.com/a\"b", "https://e.com/{x}", "https://e.com/a|b", "https://e.com/a\\b",
             "https://e.com/\x01", "https://e.com/a[0]", ":nothing"}) {
        EXPECT_FALSE(UrlReference::parse(text)) << text;
    }
}

// Callers encode a fragment with this predicate before parsing, so it must be exactly the
// parser's own rule.
TEST(UrlReference, TellsTheBytesAFragmentMayHold) {
    // Appending the byte after "x:y#a" makes it the fragment's last byte, so parse succeeds
    // exactly when the fragment rule allows it. "#" fails because it becomes part of the fragment,
    // and byte 0 is kept because std::string holds it. "%" is skipped, since on its own it is a
    // truncated escape.
    for (int value = 0; value < 256; ++value) {
        const auto byte = static_cast<unsigned char>(value);
        if (byte == '%') {
            continue;  // only as an escape
        }
        const std::string text = std::string("x:y#a") + static_cast<char>(byte);
        EXPECT_EQ(UrlReference::parse(text).has_value(), UrlReference::isFragmentCharacter(byte))
            << "byte " << value;
    }
    EXPECT_FALSE(UrlReference::isFragmentCharacter('%'));
}

TEST(UrlReference, TellsAnHTTPSchemeInAnyCase) {
    EXPECT_TRUE(UrlReference::parse("HTTPS://x")->hasHTTPScheme());
    EXPECT_TRUE(UrlReference::parse("hTtP://x")->hasHTTPScheme());
    EXPECT_EQ(UrlReference::parse("HTTPS://x")->lowercaseScheme(), "https");
    // A text with no scheme, such as "x.example/a", gives an empty lowercaseScheme. "httpx" shows
    // that the whole scheme must match, not just a prefix.
    for (const std::string text : {"ftp://x", "mailto:a@b", "file:///x", "x.example/a", "httpx://x"}) {
        EXPECT_FALSE(UrlReference::parse(text)->hasHTTPScheme()) << text;
    }
}

}  // namespace
}  // namespace morvanta
