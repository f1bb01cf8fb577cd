#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvanta {

// The parts of a URL (or relative reference) as RFC 3986 writes them, kept as written: no
// percent-decoding and no change of case. Links that arrive from outside the program are
// read with this one reader, so every check looks at the same parts.
struct UrlReference {
    std::optional<std::string> scheme;           // without its ":"
    std::optional<std::string> userInformation;  // before the "@" of the authority, when present
    std::optional<std::string> host;             // present with an authority; an IPv6 literal
                                                 // without its brackets; may be empty
    std::optional<std::string> port;             // digits after the host's ":", may be empty
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool operator==(const UrlReference&) const = default;

    // Absent for an empty text and for anything RFC 3986 does not allow: a character
    // outside the URL set (a space, a control, a byte above 0x7F, one of "<>\"{}|\\^`"), a
    // "%" not followed by two hexadecimal digits, a malformed scheme, brackets outside an
    // IPv6 host, a second "@" or "#", or a port that is not digits.
    [[nodiscard]] static std::optional<UrlReference> parse(std::string_view text);

    // Whether a fragment may hold `byte` as it is (RFC 3986: a path character, "/" or
    // "?"). "%" is not one: it may only begin an escape.
    [[nodiscard]] static bool isFragmentCharacter(unsigned char byte);

    // The scheme in lower case, or empty when there is none.
    [[nodiscard]] std::string lowercaseScheme() const;
    // Whether the scheme, in any letter case, is "http" or "https".
    [[nodiscard]] bool hasHTTPScheme() const;
};

}  // namespace morvanta
