/*
 * Parses and judges the raw bytes a client has sent to the local gateway, and writes the gateway's
 * own fixed replies. parseGatewayRequest applies its rules in a fixed order to the whole buffer on
 * every call: line endings, the size and encoding of the header block, the request line, each
 * header line, the body length, the exact end of the request, and last the capability. The small
 * helpers in the unnamed namespace trim text, split it and test it for that parser.
 * constantTimeEqual compares the capability, and httpReasonPhrase supplies the phrase that
 * gatewayErrorResponse writes.
 */
#include "core/usage/YouTrackGatewayRequest.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/foundation/UnicodeText.h"

namespace morvanta {
namespace {

// Marks the end of the header block; any body starts right after these four bytes.
constexpr std::string_view kHeaderEnd = "\r\n\r\n";

// Wraps a status in the failure alternative, so each refusal below is a single return.
GatewayParseResult refuse(int status) { return GatewayParseFailure{status}; }

// Lower-cases only A to Z and leaves every other byte unchanged, including UTF-8 lead and
// continuation bytes; header names are folded with it so every lookup uses lower-case keys.
char lowerAscii(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trimSpacesAndTabs(std::string_view text) noexcept {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Tab is the only control byte a value may hold; any other byte below 0x20, and DEL (0x7f), makes
// this true, so a lone CR or a NUL left inside a value is caught here.
bool holdsControlCharacter(std::string_view value) noexcept {
    return std::any_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7f;
    });
}

// Always returns at least one piece: text without the separator comes back as itself, and a
// trailing separator yields an empty last piece, e.g. "a\r\nb\r\n" gives "a", "b", "".
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    while (true) {
        const auto at = text.find(separator);
        if (at == std::string_view::npos) {
            pieces.push_back(text);
            return pieces;
        }
        pieces.push_back(text.substr(0, at));
        text.remove_prefix(at + separator.size());
    }
}

// A decimal integer with an optional sign, as a lenient integer parser reads it; absent
// for anything else or for a value beyond the largest body.
std::optional<std::size_t> contentLength(std::string_view text) noexcept {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        // Checking after every digit keeps value far below the uint64 range: for "4194305" the
        // value is 419430 after six digits and 4194305 after seven, which is past the limit and
        // returns absent, so a longer run of digits never overflows.
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > YouTrackGatewayLimits::maximumBodyBytes) {
            return std::nullopt;
        }
    }
    // Only zero may carry a minus sign: "-0" gives 0, while "-1" gives absent, which the caller
    // turns into 413.
    if (negative && value != 0) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(value);
}

}  // namespace

GatewayParseResult parseGatewayRequest(std::string_view buffer, std::string_view capability) {
    // Also runs over body bytes, so an LF without a CR in front of it is refused anywhere in the
    // buffer; an LF as the very first byte (i == 0) is refused without reading before the buffer.
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        if (buffer[i] == '\n' && (i == 0 || buffer[i - 1] != '\r')) {
            return refuse(400);
        }
    }
    const auto headerEnd = buffer.find(kHeaderEnd);
    if (headerEnd == std::string_view::npos) {
        // Without an end, the buffer may keep growing up to the header limit: 32768 bytes wait for
        // more, while 32769 get 431.
        return buffer.size() > YouTrackGatewayLimits::maximumHeaderBytes ? refuse(431)
                                                                         : GatewayParseIncomplete{};
    }
    const std::string_view block = buffer.substr(0, headerEnd);
    // A block whose end has arrived but which is over the limit gets 400, not 431.
    if (block.size() > YouTrackGatewayLimits::maximumHeaderBytes || !UnicodeText::isValidUtf8(block)) {
        return refuse(400);
    }
    // Every LF already follows a CR (above), so none is left once the CR LF pairs go.

    const auto lines = split(block, "\r\n");
    // lines.front() exists even for an empty block, because split always returns a piece;
    // splitting on single spaces makes a doubled space produce more than three parts, hence 400.
    const auto requestLine = split(lines.front(), " ");
    if (requestLine.size() != 3 || requestLine[2] != "HTTP/1.1") {
        return refuse(400);
    }
    const std::string_view method = requestLine[0];
    // The method is judged before the path and before any header, so PUT /other is 405 and a PUT
    // with a broken header is still 405.
    if (method != "GET" && method != "POST" && method != "DELETE") {
        return refuse(405);
    }
    // The target must match exactly, so one with a query such as /mcp?x=1 is 404.
    if (requestLine[1] != "/mcp") {
        return refuse(404);
    }

    GatewayHTTPRequest request;
    request.method = std::string(method);
    request.target = std::string(requestLine[1]);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        // A line starting with a space or a tab would continue the previous header (folding); such
        // a line is refused, not joined.
        if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            return refuse(400);
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            return refuse(400);
        }
        std::string name(line.substr(0, colon));
        std::transform(name.begin(), name.end(), name.begin(), lowerAscii);
        const std::string_view value = trimSpacesAndTabs(line.substr(colon + 1));
        if (holdsControlCharacter(value)) {
            return refuse(400);
        }
        // Names are already lower-cased, so Content-Length and content-LENGTH collide here and the
        // second one is refused.
        if (!request.headers.emplace(std::move(name), std::string(value)).second) {
            return refuse(400);
        }
    }
    // Only Content-Length framing is accepted; a Transfer-Encoding header with any value is 400.
    if (request.headers.contains("transfer-encoding")) {
        return refuse(400);
    }
    std::size_t bodyLength = 0;
    if (const auto found = request.headers.find("content-length"); found != request.headers.end()) {
        const auto length = contentLength(found->second);
        // A negative, non-numeric or oversized length all read as 413.
        if (!length) {
            return refuse(413);
        }
        bodyLength = *length;
    }
    // With no Content-Length the body length is 0, so "GET /mcp HTTP/1.1\r\n\r\n" has headerEnd 17
    // and requestEnd 21.
    const std::size_t requestEnd = headerEnd + kHeaderEnd.size() + bodyLength;
    if (buffer.size() < requestEnd) {
        return GatewayParseIncomplete{};
    }
    // Bytes past the declared body, such as the start of a second pipelined request, are refused
    // rather than kept.
    if (buffer.size() > requestEnd) {
        return refuse(400);
    }
    // Judged last, so a client with a wrong capability waits for its full body before getting 401;
    // the value is compared byte for byte, case included.
    const auto presented = request.headers.find("x-morvanta-capability");
    if (presented == request.headers.end() || !constantTimeEqual(presented->second, capability)) {
        return refuse(401);
    }
    request.body = std::string(buffer.substr(headerEnd + kHeaderEnd.size()));
    return request;
}

bool constantTimeEqual(std::string_view a, std::string_view b) noexcept {
    // A length mismatch alone makes the result false, even where the zero padding below would hide
    // it: for "a\0" against "a", index 1 reads 0 from both, so x ^ y is 0, but difference already
    // starts at 1.
    unsigned difference = a.size() == b.size() ? 0U : 1U;
    const std::size_t length = std::max(a.size(), b.size());
    // Loops over the longer length and reads 0 past either end, so the number of steps depends
    // only on the lengths, not on where the texts first differ.
    for (std::size_t i = 0; i < length; ++i) {
        const auto x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0U;
        const auto y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0U;
        difference |= x ^ y;
    }
    return difference == 0;
}

std::string_view httpReasonPhrase(int status) noexcept {
    static constexpr std::array<std::pair<int, std::string_view>, 62> kPhrases{{
        {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
        {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
        {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"},
        {207, "Multi-Status"}, {208, "Already Reported"}, {226, "IM Used"},
        {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"},
        {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
        {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
        {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"},
        {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
        {406, "Not Acceptable"}, {407, "Proxy Authentication Required"},
        {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"},
        {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
        {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"}, {421, "Misdirected Request"},
        {422, "Unprocessable Content"}, {423, "Locked"}, {424, "Failed Dependency"},
        {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
        {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
        {503, "Service Unavailable"}, {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"}, {508, "Loop Detected"}, {510, "Not Extended"},
        {511, "Network Authentication Required"}, {418, "I'm a teapot"},
    }};
    // A linear search, so the order of the entries in the table does not matter.
    for (const auto& [code, phrase] : kPhrases) {
        if (code == status) {
            return phrase;
        }
    }
    // Codes without a registered phrase are named by their class.
    switch (status / 100) {
    case 1: return "Informational";
    case 2: return "Success";
    case 3: return "Redirection";
    case 4: return "Client Error";
    case 5: return "Server Error";
    // Codes 0 to 99, negative codes and codes of 600 and above end up here.
    default: return "Unknown";
    }
}

std::string gatewayErrorResponse(int status) {
    // Only these statuses keep their own phrase; for any other status the number is kept but the
    // phrase is Bad Gateway, e.g. 500 gives "HTTP/1.1 500 Bad Gateway".
    static constexpr std::array<int, 6> kRefusals{400, 401, 404, 405, 413, 431};
    const bool refusal = std::find(kRefusals.begin(), kRefusals.end(), status) != kRefusals.end();
    return fmt::format("HTTP/1.1 {} {}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", status,
                       refusal ? httpReasonPhrase(status) : std::string_view("Bad Gateway"));
}

}  // namespace morvanta
