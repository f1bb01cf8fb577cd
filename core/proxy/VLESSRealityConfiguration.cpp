#include "core/proxy/VLESSRealityConfiguration.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <map>
#include <utility>
#include <nlohmann/json.hpp>

#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/PercentEncoding.h"
#include "core/foundation/StrictJson.h"
#include "core/foundation/UnicodeText.h"
#include "core/foundation/UrlReference.h"

namespace morvanta {
namespace {

// Marks a failed check inside the parser; the constructor turns it into the one public
// error, so no message can tell which rule a link broke.
struct ValidationFailure {};

// Each check in this file goes through here, so the constructor's catch-all block is the single
// exit for a refused link.
void require(bool condition) {
    if (!condition) {
        throw ValidationFailure{};
    }
}

constexpr std::string_view kScheme = "vless";
constexpr std::string_view kPrefix = "vless://";
// These are the usual DNS limits: 253 bytes for the whole name and 63 for one label.
constexpr std::size_t kMaximumHostBytes = 253;
constexpr std::size_t kMaximumLabelBytes = 63;
constexpr std::size_t kMaximumServiceNameBytes = 1024;
constexpr std::size_t kMaximumSpiderXBytes = 512;
constexpr std::size_t kMaximumShortIDCharacters = 16;
constexpr std::string_view kVisionFlow = "xtls-rprx-vision";

// Matched exactly and case-sensitively by isSupportedFingerprint, so "Chrome" is refused.
constexpr std::array<std::string_view, 8> kSupportedFingerprints = {
    "chrome", "firefox", "safari", "ios", "android", "edge", "random", "randomized"};

bool isAlpha(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) noexcept {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Only the ASCII letters A to Z change; every other byte, including UTF-8 sequences, is copied as
// it is.
std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

bool equalIgnoringASCIICase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && asciiLowercased(a) == asciiLowercased(b);
}


// Any component that percentDecoded cannot decode refuses the whole link instead of being kept
// raw.
std::string decoded(std::string_view component) {
    auto result = percentDecoded(component);
    require(result.has_value());
    return std::move(*result);
}

// --- The name: people pass links around with it unencoded ---

// The link with every byte of its fragment (the connection's name, which nothing reads)
// that a fragment may not hold percent-encoded, as a careful sender would have written
// it: spaces, non-ASCII letters, "[DE]", "|", a "%" that begins no escape, a second "#".
// Escapes already there stay. Control characters and broken UTF-8 never get here, and
// everything before the first "#" is left for the strict readings below.
std::string withEncodedFragment(std::string_view text) {
    // The first "#" starts the fragment; any later "#" falls inside the encoded part, so it cannot
    // start a second fragment.
    const auto hash = text.find('#');
    if (hash == std::string_view::npos) {
        return std::string(text);
    }
    return std::string(text.substr(0, hash + 1)) +
           percentEncodedKeepingEscapes(text.substr(hash + 1), UrlReference::isFragmentCharacter);
}

// --- The raw cut: the host and port exactly as written in the link ---

struct RawEndpoint {
    std::string_view host;
    std::string_view port;
};

RawEndpoint rawEndpoint(std::string_view text) {
    require(text.substr(0, kPrefix.size()) == kPrefix);
    const std::string_view rest = text.substr(kPrefix.size());
    // The authority ends at the first "/", "?" or "#", the same cut a URL parser makes.
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    const auto at = authority.rfind('@');
    require(at != std::string_view::npos);
    const std::string_view hostPort = authority.substr(at + 1);
    require(!hostPort.empty());
    // A bracketed host must be followed at once by ":" and a port: "[::1]:443" yields host "::1"
    // and port "443"; "[::1]" alone is refused.
    if (hostPort.front() == '[') {
        const auto close = hostPort.find(']');
        require(close != std::string_view::npos && close + 1 < hostPort.size() &&
                hostPort[close + 1] == ':');
        return {hostPort.substr(1, close - 1), hostPort.substr(close + 2)};
    }
    const auto colon = hostPort.find(':');
    // Exactly one colon is allowed, so an unbracketed IPv6 address and a host with no port are
    // both refused.
    require(colon != std::string_view::npos &&
            hostPort.find(':', colon + 1) == std::string_view::npos);
    return {hostPort.substr(0, colon), hostPort.substr(colon + 1)};
}

// --- The standard reading (RFC 3986), for a link that has an authority ---

UrlReference parseURL(std::string_view text) {
    std::optional<UrlReference> url = UrlReference::parse(text);
    // A link without a scheme or host is refused here, before any field is read.
    require(url && url->scheme && url->host);
    return std::move(*url);
}

// The decimal port 1 to 65535; the text must be its own canonical rendering.
std::uint16_t portNumber(std::string_view text) {
    // Leading zeros and anything longer than five characters are refused up front, so "08080"
    // fails. Five digits can add up to at most 99999, which fits in unsigned.
    require(!text.empty() && text.size() <= 5 && text.front() != '0');
    unsigned value = 0;
    for (const char c : text) {
        require(isDigit(c));
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // "0" is already refused by the leading-zero check. "65536" passes the length check but fails
    // this range.
    require(value >= 1 && value <= 65535);
    return static_cast<std::uint16_t>(value);
}

// --- Value rules ---

bool isHostname(std::string_view text) {
    // A trailing dot ("example.com.") is refused, as is any whitespace around the name.
    if (text.empty() || text.size() > kMaximumHostBytes ||
        UnicodeText::trimmingWhitespaceAndLineBreaks(text).size() != text.size() ||
        text.back() == '.') {
        return false;
    }
    std::size_t start = 0;
    while (true) {
        // The loop walks one label per dot; an empty label from ".." or a leading "." returns
        // false.
        const auto dot = text.find('.', start);
        const std::string_view label =
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.empty() || label.size() > kMaximumLabelBytes || label.front() == '-' ||
            label.back() == '-') {
            return false;
        }
        for (const char c : label) {
            // Only letters, digits and "-" may appear, so "_" and non-ASCII bytes are refused.
            if (!isAlpha(c) && !isDigit(c) && c != '-') {
                return false;
            }
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        start = dot + 1;
    }
}

std::string validatedEndpointHost(std::string_view host) {
    // Only printable ASCII without space (33 to 126) passes, so non-ASCII host names are refused
    // before any branch.
    require(!host.empty() && host.size() <= kMaximumHostBytes);
    for (const char c : host) {
        require(c >= 33 && c <= 126);
    }
    const std::string text(host);
    // Any colon sends the host to the IPv6 branch. The address is rebuilt by inet_ntop and
    // lowercased, so "2001:DB8:0::1" is stored as "2001:db8::1".
    if (host.find(':') != std::string_view::npos) {
        in6_addr address{};
        require(::inet_pton(AF_INET6, text.c_str(), &address) == 1);
        std::array<char, INET6_ADDRSTRLEN> rendered{};
        require(::inet_ntop(AF_INET6, &address, rendered.data(), rendered.size()) != nullptr);
        return asciiLowercased(rendered.data());
    }
    // Text made only of digits and dots must be a valid IPv4 address; "123" or "1.2.3" will not
    // fall through to the host-name rule.
    if (host.find_first_not_of("0123456789.") == std::string_view::npos) {
        in_addr address{};
        require(::inet_pton(AF_INET, text.c_str(), &address) == 1);
        std::array<char, INET_ADDRSTRLEN> rendered{};
        require(::inet_ntop(AF_INET, &address, rendered.data(), rendered.size()) != nullptr);
        // The input must equal inet_ntop's rendering, so any spelling that would be written
        // differently is refused rather than rewritten.
        require(host == rendered.data());
        return text;
    }
    require(isHostname(host));
    return asciiLowercased(host);
}

// Both bounds are inclusive character counts; padding "=" and the standard "+" and "/" are
// refused.
bool isBase64URL(std::string_view text, std::size_t minimumBytes, std::size_t maximumBytes) {
    if (text.size() < minimumBytes || text.size() > maximumBytes) {
        return false;
    }
    for (const char c : text) {
        if (!isAlpha(c) && !isDigit(c) && c != '-' && c != '_') {
            return false;
        }
    }
    return true;
}

// The name may hold non-ASCII text up to 1024 bytes, but not surrounding whitespace or control and
// format characters.
bool isServiceName(std::string_view text) {
    return !text.empty() && text.size() <= kMaximumServiceNameBytes &&
           UnicodeText::trimmingWhitespaceAndLineBreaks(text).size() == text.size() &&
           !UnicodeText::containsControlOrFormat(text);
}

bool isShortID(std::string_view text) {
    // Empty passes, since zero is even; "abc" fails as odd, and at most 16 hex digits are allowed.
    if (text.size() > kMaximumShortIDCharacters || text.size() % 2 != 0) {
        return false;
    }
    for (const char c : text) {
        if (!isHexDigit(c)) {
            return false;
        }
    }
    return true;
}

bool isSupportedFingerprint(std::string_view text) {
    for (const auto fingerprint : kSupportedFingerprints) {
        if (fingerprint == text) {
            return true;
        }
    }
    return false;
}

// --- The query ---

enum class Form { realityTCP, grpcTLS, grpcReality };
enum class Presence { required, optional, forbidden };

// One row per query key, with its presence in each of the three forms. in() maps a form to its
// column.
struct KeyRule {
    std::string_view name;
    Presence realityTCP;
    Presence grpcTLS;
    Presence grpcReality;

    [[nodiscard]] Presence in(Form form) const noexcept {
        switch (form) {
            case Form::realityTCP:
                return realityTCP;
            case Form::grpcTLS:
                return grpcTLS;
            case Form::grpcReality:
                return grpcReality;
        }
        // Reached only for a Form value outside the three enumerators, which is then treated as
        // forbidden.
        return Presence::forbidden;
    }
};

// Short aliases keep each table row on one line; the columns run realityTCP, grpcTLS, grpcReality.
constexpr Presence R = Presence::required;
constexpr Presence O = Presence::optional;
constexpr Presence F = Presence::forbidden;

// Every key a link may carry, and in which form.
constexpr std::array<KeyRule, 14> kKeyRules = {{
    {"type", R, R, R},
    {"security", R, R, R},
    {"encryption", O, O, O},
    {"sni", R, R, R},
    {"flow", R, F, F},
    {"pbk", R, F, R},
    {"fp", R, O, R},
    {"sid", O, F, O},
    {"spx", O, F, O},
    {"pqv", O, F, O},
    {"serviceName", F, R, R},
    {"mode", F, O, O},
    {"alpn", F, O, O},
    {"authority", F, O, O},
}};

using QueryItems = std::map<std::string, std::string, std::less<>>;

// Items split at "&", each at its first "="; names and values percent-decoded, "+"
// kept. Every item needs a value (empty is one) and a name, and no name may repeat.
QueryItems queryItems(std::string_view query) {
    QueryItems items;
    std::size_t start = 0;
    while (true) {
        const auto ampersand = query.find('&', start);
        const std::string_view item = query.substr(
            start, ampersand == std::string_view::npos ? std::string_view::npos : ampersand - start);
        const auto equals = item.find('=');
        // An item without "=" is refused: "a=1&b", a trailing "&" and "&&" all produce such items.
        // "a=" is accepted with an empty value.
        require(equals != std::string_view::npos);
        std::string name = decoded(item.substr(0, equals));
        require(!name.empty());
        // Names are compared after decoding, so "sni=x&%73ni=y" is refused as a duplicate.
        require(items.emplace(std::move(name), decoded(item.substr(equals + 1))).second);
        if (ampersand == std::string_view::npos) {
            return items;
        }
        start = ampersand + 1;
    }
}

// Returns a copy, so callers may move out of the result without touching the map.
std::optional<std::string> value(const QueryItems& items, std::string_view name) {
    const auto found = items.find(name);
    if (found == items.end()) {
        return std::nullopt;
    }
    return found->second;
}

}  // namespace

VLESSRealityConfiguration::VLESSRealityConfiguration(std::string_view uri) {
    try {
        // 1. The text as given: nothing around it, bounded, no control characters.
        require(!uri.empty() && uri.size() <= maximumLinkBytes);
        // Refuses any whitespace or line break at either end instead of trimming it.
        require(UnicodeText::trimmingWhitespaceAndLineBreaks(uri).size() == uri.size());
        require(!UnicodeText::containsControlOrFormat(uri));

        require(UnicodeText::isValidUtf8(uri));

        // 2-8. Both readings of the authority must agree.
        const std::string link = withEncodedFragment(uri);
        // The raw cut and the URL parser both read the same fragment-encoded text, so their
        // results can be compared directly.
        const RawEndpoint raw = rawEndpoint(link);
        const UrlReference url = parseURL(link);
        require(*url.scheme == kScheme);
        // A ":" in the user part (a password) is refused; the decoded user part must parse as a
        // UUID.
        require(url.userInformation && url.userInformation->find(':') == std::string::npos);
        const auto user = Uuid::parse(decoded(*url.userInformation));
        require(user.has_value());
        userID_ = *user;
        // No default port is applied; a link without an explicit port fails here.
        require(!url.host->empty() && url.port.has_value());
        port_ = portNumber(*url.port);
        // The raw host is not decoded, so a host spelled with escapes such as "%61" fails this
        // comparison. Only ASCII case may differ.
        require(equalIgnoringASCIICase(raw.host, decoded(*url.host)));
        // portNumber accepted only canonical text, so this ties the raw cut's port to the same
        // number.
        require(raw.port == std::to_string(port_));
        // Even a lone "/" before the query refuses the link.
        require(url.path.empty());

        // 9. The host in canonical form.
        host_ = validatedEndpointHost(decoded(*url.host));

        // 10-12. The query and its common keys.
        require(url.query.has_value());
        const QueryItems items = queryItems(*url.query);
        // The encryption key is optional, but when present it must be "none".
        if (const auto encryption = value(items, "encryption")) {
            require(*encryption == "none");
        }
        const auto type = value(items, "type");
        const auto security = value(items, "security");
        const auto sni = value(items, "sni");
        require(type && security && sni);
        require(*security == "tls" || *security == "reality");
        // sni must be a host name, so an IP literal there is refused.
        require(isHostname(*sni));

        // 13. The form.
        Form form = Form::realityTCP;
        // tcp is accepted only with reality; "tcp" with "tls" falls into the else branch and fails
        // the "grpc" check.
        if (*type == "tcp" && *security == "reality") {
            form = Form::realityTCP;
        } else {
            require(*type == "grpc");
            form = *security == "tls" ? Form::grpcTLS : Form::grpcReality;
        }

        // 14. Keys allowed and required for the form.
        for (const auto& [name, ignored] : items) {
            bool known = false;
            for (const auto& rule : kKeyRules) {
                if (rule.name == name) {
                    require(rule.in(form) != Presence::forbidden);
                    known = true;
                    break;
                }
            }
            require(known);
        }
        // After the unknown keys are refused, this loop checks that every required key for the
        // form is present.
        for (const auto& rule : kKeyRules) {
            if (rule.in(form) == Presence::required) {
                require(items.find(rule.name) != items.end());
            }
        }

        // 14-15. Values and fields.
        transport_ = form == Form::realityTCP ? VLESSConnectionTransport::realityTCP
                                              : VLESSConnectionTransport::grpc;
        security_ = form == Form::grpcTLS ? VLESSTransportSecurity::tls
                                          : VLESSTransportSecurity::reality;
        // Lowercased so that the stored name compares and renders the same whatever case the link
        // used.
        serverName_ = asciiLowercased(*sni);
        if (const auto flow = value(items, "flow")) {
            require(*flow == kVisionFlow);
        }
        if (auto publicKey = value(items, "pbk")) {
            // The public key must be 32 to 64 base64url characters.
            require(isBase64URL(*publicKey, 32, 64));
            publicKey_ = std::move(publicKey);
        }
        if (auto fingerprint = value(items, "fp")) {
            require(isSupportedFingerprint(*fingerprint));
            fingerprint_ = std::move(*fingerprint);
        } else {
            // The table allows fp to be absent only in the gRPC + TLS column.
            fingerprint_ = "chrome";  // only gRPC + TLS may leave it out
        }
        // The optional REALITY keys, in the order sid, spx, pqv.
        if (auto shortID = value(items, "sid")) {
            require(isShortID(*shortID));
            shortID_ = asciiLowercased(*shortID);
        }
        if (auto spiderX = value(items, "spx")) {
            // spx must be non-empty, start with "/" and stay within 512 bytes.
            require(!spiderX->empty() && spiderX->front() == '/' &&
                    spiderX->size() <= kMaximumSpiderXBytes);
            spiderX_ = std::move(spiderX);
        }
        if (auto verify = value(items, "pqv")) {
            // pqv accepts 64 to 16384 base64url characters.
            require(isBase64URL(*verify, 64, 16384));
            mldsa65Verify_ = std::move(verify);
        }
        if (auto serviceName = value(items, "serviceName")) {
            require(isServiceName(*serviceName));
            serviceName_ = std::move(serviceName);
        }
        if (const auto mode = value(items, "mode")) {
            // mode is checked but not stored; xrayJSON always writes multiMode false.
            require(*mode == "gun");
        }
        if (auto alpn = value(items, "alpn")) {
            require(*alpn == "h2");
            alpn_ = std::move(alpn);
        }
        if (auto authority = value(items, "authority")) {
            require(isHostname(*authority));
            authority_ = std::move(authority);
        }
    } catch (...) {
        // Whatever failed inside (a broken rule, or even memory), the caller learns only
        // that the link was refused.
        throw MorvantaCoreError::invalidVLESSConfiguration();
    }
}

std::string VLESSRealityConfiguration::xrayJSON(std::uint16_t loopbackPort) const {
    const bool grpc = transport_ == VLESSConnectionTransport::grpc;
    const bool reality = security_ == VLESSTransportSecurity::reality;
    // The dereferences below depend on these fields. The key table already requires serviceName in
    // both gRPC forms and pbk in both REALITY forms.
    if ((grpc && !serviceName_) || (reality && !publicKey_)) {
        throw MorvantaCoreError::invalidVLESSConfiguration();
    }
    using Json = nlohmann::json;

    Json user = {{"id", userID_.lowerString()}, {"encryption", "none"}};
    if (transport_ == VLESSConnectionTransport::realityTCP) {
        // Matches the table, where flow is required only for TCP + REALITY.
        user["flow"] = kVisionFlow;
    }
    Json stream = {{"network", grpc ? "grpc" : "tcp"}, {"security", toRaw(security_)}};
    if (grpc) {
        stream["grpcSettings"] = {{"serviceName", *serviceName_}, {"multiMode", false}};
        if (authority_) {
            stream["grpcSettings"]["authority"] = *authority_;
        }
    }
    if (reality) {
        Json settings = {{"fingerprint", fingerprint_},
                         {"serverName", serverName_},
                         {"publicKey", *publicKey_}};
        if (shortID_) settings["shortId"] = *shortID_;
        if (spiderX_) settings["spiderX"] = *spiderX_;
        if (mldsa65Verify_) settings["mldsa65Verify"] = *mldsa65Verify_;
        // The single accepted value "h2" is written as a one-element array.
        if (alpn_) settings["alpn"] = Json::array({*alpn_});
        stream["realitySettings"] = std::move(settings);
    } else {
        Json settings = {{"fingerprint", fingerprint_}, {"serverName", serverName_}};
        if (alpn_) settings["alpn"] = Json::array({*alpn_});
        stream["tlsSettings"] = std::move(settings);
    }
    // The outbound connects to the canonical host_, which for IPv6 has no brackets.
    const Json configuration = {
        {"log", {{"loglevel", "warning"}}},
        {"inbounds",
         Json::array({{{"listen", "127.0.0.1"},
                       {"port", loopbackPort},
                       {"protocol", "socks"},
                       {"settings", {{"auth", "noauth"}, {"udp", false}}}}})},
        {"outbounds",
         Json::array({{{"protocol", "vless"},
                       {"settings",
                        {{"vnext", Json::array({{{"address", host_},
                                                 {"port", port_},
                                                 {"users", Json::array({std::move(user)})}}})}}},
                       {"streamSettings", std::move(stream)}}})},
    };
    // Because keys are sorted, two equal configurations produce the same text.
    return compactSortedJsonEscapingSlashes(configuration);
}

}  // namespace morvanta
