#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace morvanta {

// Limits of one request to the local YouTrack gateway.
namespace YouTrackGatewayLimits {
inline constexpr std::size_t maximumHeaderBytes = 32768;
inline constexpr std::size_t maximumBodyBytes = 4194304;
// A connection's buffer may exceed the largest request by at most one read.
inline constexpr std::size_t maximumBufferBytes = maximumBodyBytes + maximumHeaderBytes;
inline constexpr std::size_t readBytes = 16384;
}  // namespace YouTrackGatewayLimits

// One complete request the gateway accepted.
struct GatewayHTTPRequest {
    std::string method;  // "GET", "POST" or "DELETE"
    std::string target;  // always "/mcp"
    // Lower-case names to values without surrounding spaces and tabs.
    std::map<std::string, std::string> headers;
    std::string body;

    bool operator==(const GatewayHTTPRequest&) const = default;
};

struct GatewayParseFailure {
    int status = 400;
    bool operator==(const GatewayParseFailure&) const = default;
};
struct GatewayParseIncomplete {
    bool operator==(const GatewayParseIncomplete&) const = default;
};
using GatewayParseResult = std::variant<GatewayParseFailure, GatewayHTTPRequest, GatewayParseIncomplete>;

// Judges everything a client has sent so far, from its first byte: a refusal with its
// status, the complete request, or a call for more bytes. The first rule that decides
// wins, so a PUT of any path is 405 and a wrong capability is only judged (401) once the
// whole body is there. A header value holding a control character other than a tab is
// refused (400): a lone CR or a NUL must never reach the upstream request.
[[nodiscard]] GatewayParseResult parseGatewayRequest(std::string_view buffer,
                                                     std::string_view capability);

// True only for two texts of equal length and equal bytes; the work does not depend on
// where they first differ.
[[nodiscard]] bool constantTimeEqual(std::string_view a, std::string_view b) noexcept;

// The reason phrase of an HTTP status code, for status lines the gateway writes itself.
[[nodiscard]] std::string_view httpReasonPhrase(int status) noexcept;

// "HTTP/1.1 <status> <phrase>\r\nContent-Length: 0\r\nConnection: close\r\n\r\n": the
// gateway's own refusals (the gateway only refuses with 400, 401, 404, 405, 413, 431;
// anything else reads as 502 Bad Gateway).
[[nodiscard]] std::string gatewayErrorResponse(int status);

}  // namespace morvanta
