/*
 * Tests the request judge against a table of buffers and expected results, then checks
 * constantTimeEqual and the fixed error lines. Each table case is built from a request line, some
 * header lines and an optional body. The expected result is one of three: a refusal status, a
 * complete request, or a call for more bytes. A refusal is compared by its status alone, and the
 * other two results are compared whole. The case names double as the gtest names of the
 * instantiated tests.
 */
#include "core/usage/YouTrackGatewayRequest.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace morvanta {
namespace {

// Sixty-four lower-case letters: the capability that every case presents unless it builds its own
// header.
const std::string kCapability(64, 'a');

// Each header line must end in its own CR LF; the CR LF added after them closes the block, so
// empty headers give "GET /mcp HTTP/1.1\r\n\r\n".
std::string request(std::string_view requestLine, std::string_view headers, std::string_view body = {}) {
    return std::string(requestLine) + "\r\n" + std::string(headers) + "\r\n" + std::string(body);
}

// The name is in mixed case on purpose: the parser lower-cases it to x-morvanta-capability, which
// is the key that accepted() adds.
std::string capabilityHeader() { return "X-Morvanta-Capability: " + kCapability + "\r\n"; }

struct ParseCase {
    const char* name;
    std::string buffer;
    GatewayParseResult expected;
};

// Lets gtest print a failing case by its name instead of its bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class GatewayRequestParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(GatewayRequestParseTest, JudgesTheBufferByTheFirstRuleThatDecides) {
    const auto& c = GetParam();
    const auto result = parseGatewayRequest(c.buffer, kCapability);
    // A refusal is matched by status only; the ASSERT ends the test before std::get could throw
    // when no refusal was expected.
    if (const auto* failure = std::get_if<GatewayParseFailure>(&result)) {
        ASSERT_TRUE(std::holds_alternative<GatewayParseFailure>(c.expected)) << "refused " << failure->status;
        EXPECT_EQ(failure->status, std::get<GatewayParseFailure>(c.expected).status);
    } else {
        EXPECT_EQ(result, c.expected);
    }
}

// Builds the expected request: the capability is added under its lower-case name, so extra headers
// must also be given lower-case, with values as the parser trims them.
GatewayHTTPRequest accepted(std::string method, std::map<std::string, std::string> extra, std::string body = {}) {
    extra.emplace("x-morvanta-capability", kCapability);
    return GatewayHTTPRequest{std::move(method), "/mcp", std::move(extra), std::move(body)};
}

// With this value the block is 17 + 2 + 89 + 3 + 32748 = 32859 bytes, past the 32768 limit while
// its end is present, so the expected refusal is 400, not 431.
const std::string kBigHeaderValue(32768 - 20, 'v');

// Cases that present a capability and have no Content-Length are complete requests, so the
// capability is judged at once; post_with_body also checks that spaces and tabs around a value are
// trimmed while a tab inside it is kept.
INSTANTIATE_TEST_SUITE_P(
    Rules, GatewayRequestParseTest,
    ::testing::Values(
        ParseCase{"get", request("GET /mcp HTTP/1.1", capabilityHeader()), accepted("GET", {})},
        ParseCase{"post_with_body",
                  request("POST /mcp HTTP/1.1", capabilityHeader() + "Content-Length: 2\r\nAccept:  \t a/b \t\r\n", "{}"),
                  accepted("POST", {{"content-length", "2"}, {"accept", "a/b"}}, "{}")},
        ParseCase{"delete", request("DELETE /mcp HTTP/1.1", capabilityHeader()), accepted("DELETE", {})},
        ParseCase{"plus_sign_length", request("POST /mcp HTTP/1.1", capabilityHeader() + "Content-Length: +4\r\n", "abcd"),
                  accepted("POST", {{"content-length", "+4"}}, "abcd")},
        ParseCase{"minus_zero_length", request("POST /mcp HTTP/1.1", capabilityHeader() + "Content-Length: -0\r\n"),
                  accepted("POST", {{"content-length", "-0"}})},
        ParseCase{"put_of_other_path_is_405_before_404", request("PUT /other HTTP/1.1", ""), GatewayParseFailure{405}},
        ParseCase{"lower_case_method", request("get /mcp HTTP/1.1", capabilityHeader()), GatewayParseFailure{405}},
        ParseCase{"put_with_cr_in_header_is_still_405", request("PUT /mcp HTTP/1.1", "Accept: a\rb\r\n"),
                  GatewayParseFailure{405}},
        ParseCase{"query", request("GET /mcp?x=1 HTTP/1.1", capabilityHeader()), GatewayParseFailure{404}},
        ParseCase{"http_1_0", request("GET /mcp HTTP/1.0", capabilityHeader()), GatewayParseFailure{400}},
        ParseCase{"two_spaces", request("GET  /mcp HTTP/1.1", capabilityHeader()), GatewayParseFailure{400}},
        ParseCase{"bare_lf_in_headers", "GET /mcp HTTP/1.1\r\nA: b\n" + capabilityHeader() + "\r\n",
                  GatewayParseFailure{400}},
        ParseCase{"bare_lf_in_body", request("POST /mcp HTTP/1.1", capabilityHeader() + "Content-Length: 3\r\n", "{\n}"),
                  GatewayParseFailure{400}},
        ParseCase{"lf_first", "\nGET", GatewayParseFailure{400}},
        ParseCase{"lone_cr_in_accept", request("GET /mcp HTTP/1.1", capabilityHeader() + "Accept: a\rb\r\n"),
                  GatewayParseFailure{400}},
        ParseCase{"nul_in_value", request("GET /mcp HTTP/1.1", capabilityHeader() + std::string("Accept: a\0b\r\n", 13)),
                  GatewayParseFailure{400}},
        ParseCase{"tab_in_value_is_fine", request("GET /mcp HTTP/1.1", capabilityHeader() + "Accept: a\tb\r\n"),
                  accepted("GET", {{"accept", "a\tb"}})},
        ParseCase{"folded_line", request("GET /mcp HTTP/1.1", capabilityHeader() + "Accept: a\r\n b\r\n"),
                  GatewayParseFailure{400}},
        ParseCase{"no_colon", request("GET /mcp HTTP/1.1", capabilityHeader() + "Accept\r\n"), GatewayParseFailure{400}},
        ParseCase{"empty_name", request("GET /mcp HTTP/1.1", capabilityHeader() + ": x\r\n"), GatewayParseFailure{400}},
        ParseCase{"duplicate_length_differing_in_case",
                  request("POST /mcp HTTP/1.1", capabilityHeader() + "Content-Length: 0\r\ncontent-LENGTH: 0\r\n"),
                  GatewayParseFailure{400}},
        ParseCase{"transfer_encoding", request("POST /mcp HTTP/1.1", capabilityHeader() + "Transfer-Encoding: chunked\r\n"),
                  GatewayParseFailure{400}},
        ParseCase{"length_one_past_the_limit",
                  request("POST /mcp HTTP/1.1", capabilityHeader() + "Content-Length: 4194305\r\n"), GatewayParseFailure{413}},
        ParseCase{"negative_length", request("POST /mcp HTTP/1.1", capabilityHeader() + "Content-Length: -1\r\n"),
                  GatewayParseFailure{413}},
        ParseCase{"length_not_a_number", request("POST /mcp HTTP/1.1", capabilityHeader() + "Content-Length: 1e3\r\n"),
                  GatewayParseFailure{413}},
        ParseCase{"length_at_the_limit_waits_for_the_body",
                  request("POST /mcp HTTP/1.1", capabilityHeader() + "Content-Length: 4194304\r\n"), GatewayParseIncomplete{}},
        ParseCase{"body_still_coming", request("POST /mcp HTTP/1.1", capabilityHeader() + "Content-Length: 5\r\n", "abc"),
                  GatewayParseIncomplete{}},
        ParseCase{"pipelined_bytes", request("GET /mcp HTTP/1.1", capabilityHeader()) + "GET", GatewayParseFailure{400}},
        ParseCase{"missing_capability", request("GET /mcp HTTP/1.1", "Accept: x\r\n"), GatewayParseFailure{401}},
        ParseCase{"capability_in_upper_case",
                  request("GET /mcp HTTP/1.1", "X-Morvanta-Capability: " + std::string(64, 'A') + "\r\n"),
                  GatewayParseFailure{401}},
        ParseCase{"wrong_capability_judged_only_after_the_body",
                  request("POST /mcp HTTP/1.1", "X-Morvanta-Capability: b\r\nContent-Length: 4\r\n", "ab"),
                  GatewayParseIncomplete{}},
        ParseCase{"no_header_end_yet", "GET /mcp HTTP/1.1\r\nAccept: x\r\n", GatewayParseIncomplete{}},
        ParseCase{"32768_bytes_without_an_end", std::string(32768, 'x'), GatewayParseIncomplete{}},
        ParseCase{"32769_bytes_without_an_end", std::string(32769, 'x'), GatewayParseFailure{431}},
        ParseCase{"header_block_past_the_limit_with_its_end",
                  request("GET /mcp HTTP/1.1", capabilityHeader() + "A: " + kBigHeaderValue + "\r\n"),
                  GatewayParseFailure{400}},
        ParseCase{"invalid_utf8_header", request("GET /mcp HTTP/1.1", capabilityHeader() + "A: \xff\r\n"),
                  GatewayParseFailure{400}}),
    [](const auto& test) { return std::string(test.param.name); });

// Covers equal texts, a difference in the last byte, a prefix in both orders, a difference in case
// only, and a trailing NUL that the zero padding alone would hide.
TEST(GatewayCapabilityTest, EqualOnlyForTheSameBytes) {
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    // std::string_view("a\0", 2) keeps the NUL, which construction from the bare literal would
    // drop at the first zero byte.
    for (const auto& c : std::vector<Case>{{"", "", true},
                                           {"abc", "abc", true},
                                           {"abc", "abd", false},
                                           {"abc", "ab", false},
                                           {"ab", "abc", false},
                                           {"abc", "ABC", false},
                                           {"", "a", false},
                                           {std::string_view("a\0", 2), "a", false}}) {
        EXPECT_EQ(constantTimeEqual(c.a, c.b), c.equal) << c.a << " / " << c.b;
    }
}

// 431 and 413 are refusals and keep their own phrases; 502 and 500 are not, so both read Bad
// Gateway while their status numbers stay.
TEST(GatewayErrorResponseTest, WritesTheFixedStatusLines) {
    EXPECT_EQ(gatewayErrorResponse(431),
              "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(gatewayErrorResponse(413), "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(gatewayErrorResponse(502), "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(gatewayErrorResponse(500), "HTTP/1.1 500 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(httpReasonPhrase(302), "Found");
    // 299 has no entry in the table, so the phrase for the 2xx class is used.
    EXPECT_EQ(httpReasonPhrase(299), "Success");
}

}  // namespace
}  // namespace morvanta
