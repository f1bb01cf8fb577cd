/*
 * Splits a URL or relative reference into scheme, user information, host, port, path, query and
 * fragment, without decoding and without changing case. parse first takes off the fragment at the
 * first "#" and then the query at the first "?" before it. It then takes the scheme and a "//"
 * authority, which it hands to readAuthority; what remains is the path. Each part is checked
 * against its own character set through isComponent, and any failure makes the whole result
 * absent, so a partly filled UrlReference is never returned. lowercaseScheme and hasHTTPScheme
 * read the parsed scheme afterwards.
 */
#include "core/foundation/UrlReference.h"

#include <algorithm>

namespace morvanta {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelimiter(char c) {
    return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' ||
           c == '+' || c == ',' || c == ';' || c == '=';
}
// Each byte is compared as a plain char, so bytes above 0x7F fail every range test in these
// predicates.
bool isPathCharacter(char c) { return isUnreserved(c) || isSubDelimiter(c) || c == ':' || c == '@'; }

// Every byte allowed by `allowed`, or a "%" with two hexadecimal digits.
template <typename Allowed>
bool isComponent(std::string_view text, Allowed allowed) {
    // A "%" needs two hex digits after it. The test i + 2 >= size rejects "%4" at the end (i=0,
    // size 2) while "%41" (size 3) passes, and the loop then skips both digits.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) {
                return false;
            }
            i += 2;
        } else if (!allowed(text[i])) {
            return false;
        }
    }
    return true;
}

// The scheme needs a letter first, then letters, digits, "+", "-" or ".". So "1http" and "ht_tp"
// both fail, and so does the empty scheme of ":nothing".
bool isScheme(std::string_view text) {
    return !text.empty() && isAlpha(text.front()) &&
           std::all_of(text.begin(), text.end(), [](char c) {
               return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.';
           });
}

// Fills userInformation, host and port from the text between "//" and the next "/". Only the first
// "@" splits off user information, so a second "@" lands in the host and fails its check.
// userInformation may be set before a later failure; parse then discards the whole url.
bool readAuthority(std::string_view authority, UrlReference& url) {
    if (const auto at = authority.find('@'); at != std::string_view::npos) {
        const std::string_view user = authority.substr(0, at);
        if (!isComponent(user, [](char c) { return isUnreserved(c) || isSubDelimiter(c) || c == ':'; })) {
            return false;
        }
        url.userInformation = std::string(user);
        authority.remove_prefix(at + 1);
    }
    std::string_view host;
    std::optional<std::string_view> port;
    // A bracketed host must contain ":" and may hold only hex digits, ":" and ".". The brackets
    // are dropped from host, and anything after "]" must be ":" followed by a port.
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        host = authority.substr(1, close - 1);
        if (host.find(':') == std::string_view::npos ||
            !std::all_of(host.begin(), host.end(),
                         [](char c) { return isHexDigit(c) || c == ':' || c == '.'; })) {
            return false;
        }
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return false;
            }
            port = after.substr(1);
        }
    } else {
        const auto colon = authority.find(':');
        host = authority.substr(0, colon);
        if (!isComponent(host, [](char c) { return isUnreserved(c) || isSubDelimiter(c); })) {
            return false;
        }
        if (colon != std::string_view::npos) {
            port = authority.substr(colon + 1);
        }
    }
    // An empty port, as in "host:", passes all_of and is kept as an empty string, not left absent.
    if (port && !std::all_of(port->begin(), port->end(), isDigit)) {
        return false;
    }
    url.host = std::string(host);
    if (port) {
        url.port = std::string(*port);
    }
    return true;
}

}  // namespace

std::optional<UrlReference> UrlReference::parse(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    UrlReference url;
    std::string_view rest = text;
    // The split happens at the first "#", so any later "#" stays in the fragment and fails
    // isFragmentCharacter.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        const std::string_view fragment = rest.substr(hash + 1);
        if (!isComponent(fragment, [](char c) { return isFragmentCharacter(static_cast<unsigned char>(c)); })) {
            return std::nullopt;
        }
        url.fragment = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    // The query runs from the first "?" of what remains, and further "?" and "/" are allowed
    // inside it.
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        const std::string_view query = rest.substr(question + 1);
        if (!isComponent(query, [](char c) { return isPathCharacter(c) || c == '/' || c == '?'; })) {
            return std::nullopt;
        }
        url.query = std::string(query);
        rest = rest.substr(0, question);
    }
    // A ":" before the first "/" ends the scheme; a relative reference cannot have one there.
    if (const auto colon = rest.find(':'); colon != std::string_view::npos && colon < rest.find('/')) {
        if (!isScheme(rest.substr(0, colon))) {
            return std::nullopt;
        }
        url.scheme = std::string(rest.substr(0, colon));
        rest.remove_prefix(colon + 1);
    }
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        if (!readAuthority(rest.substr(0, slash), url)) {
            return std::nullopt;
        }
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    if (!isComponent(rest, [](char c) { return isPathCharacter(c) || c == '/'; })) {
        return std::nullopt;
    }
    url.path = std::string(rest);
    return url;
}

// The byte < 0x80 test keeps high bytes out before the shared char predicates are applied to the
// cast value.
bool UrlReference::isFragmentCharacter(unsigned char byte) {
    const auto c = static_cast<char>(byte);
    return byte < 0x80 && (isPathCharacter(c) || c == '/' || c == '?');
}

// Only ASCII A to Z are lowered, by hand, so the result is the same under any C locale.
std::string UrlReference::lowercaseScheme() const {
    std::string lower = scheme.value_or("");
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower;
}

bool UrlReference::hasHTTPScheme() const {
    const std::string lower = lowercaseScheme();
    return lower == "http" || lower == "https";
}

}  // namespace morvanta
