/*
 * Validates manual proxy endpoints, rewrites them to one canonical form, and reads and writes them
 * as JSON. The constructor checks the port first, then passes the host to normalizeHost.
 * normalizeHost trims the host, allows only printable ASCII up to 253 bytes, and then takes the
 * IPv6 path if the host has a colon or the name/IPv4 path if it does not. Every host refusal goes
 * through refuseHost, so all of them carry the same message. fromJson reads the three fields and
 * runs the same constructor, while toJson writes the stored canonical fields back unchanged.
 */
#include "core/profiles/ProfileProxyConfiguration.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <nlohmann/json.hpp>

#include "core/foundation/DecodingError.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/UnicodeText.h"

namespace morvanta {
namespace {

constexpr std::string_view kPortMessage = "Proxy port must be between 1 and 65535.";
constexpr std::string_view kHostMessage = "Proxy host must be a valid ASCII hostname or IP address.";
constexpr std::string_view kDecodingMessage = "Invalid proxy configuration.";
// Both limits are checked after trimming, so blanks around a 253-byte host do not count against
// it.
constexpr std::size_t kMaximumHostBytes = 253;
constexpr std::size_t kMaximumLabelBytes = 63;

[[noreturn]] void refuseHost() {
    throw MorvantaCoreError::invalidProxyConfiguration(std::string(kHostMessage));
}

// This compares raw byte values rather than using locale rules, so no byte of a non-ASCII
// character ever matches.
bool isAsciiLetterOrDigit(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Only A to Z change and every other byte is copied as it is, so the length never changes.
std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// A host without ":": plain dotted-decimal IPv4, or a host name of LDH labels.
std::string normalizeNameOrIPv4(const std::string& candidate) {
    // inet_aton also takes shortened, octal and hexadecimal forms; only a text that
    // inet_ntop writes back unchanged is accepted, so those are refused, not rewritten.
    in_addr address{};
    if (::inet_aton(candidate.c_str(), &address) != 0) {
        char formatted[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &address, formatted, sizeof formatted) == nullptr ||
            candidate != formatted) {
            refuseHost();
        }
        return candidate;
    }
    // All digits and dots, yet not an address: 256.1.1.1, 1.2.3.4.5.
    if (candidate.find_first_not_of("0123456789.") == std::string::npos) {
        refuseHost();
    }
    if (candidate.back() == '.') {
        refuseHost();
    }
    // Labels are checked on the lowered copy, and that copy is returned, so "Proxy.Example.COM"
    // and "proxy.example.com" store the same host.
    std::string lowered = asciiLowercased(candidate);
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = lowered.find('.', start);
        // The label runs from start to the next dot, or to the end for the last label; in "a..b"
        // the second label is empty and is refused.
        const std::string_view label =
            std::string_view(lowered).substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (label.empty() || label.size() > kMaximumLabelBytes || label.front() == '-' ||
            label.back() == '-') {
            refuseHost();
        }
        for (const char c : label) {
            if (!isAsciiLetterOrDigit(c) && c != '-') {
                refuseHost();
            }
        }
        if (dot == std::string::npos) {
            break;
        }
        start = dot + 1;
    }
    return lowered;
}

std::string normalizeIPv6(const std::string& candidate) {
    // A bracketed literal such as "[::1]" or a zone index such as "fe80::1%en0" is refused before
    // parsing, not stripped.
    if (candidate.find_first_of("%[]") != std::string::npos) {
        refuseHost();
    }
    in6_addr address{};
    if (::inet_pton(AF_INET6, candidate.c_str(), &address) != 1) {
        refuseHost();
    }
    char formatted[INET6_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET6, &address, formatted, sizeof formatted) == nullptr) {
        refuseHost();
    }
    // inet_ntop writes the compressed form, so "2001:0DB8:0000:0000:0000:0000:0000:0001" becomes
    // "2001:db8::1". Lowering it makes the hex lower-case whatever case the formatter used.
    return asciiLowercased(formatted);
}

}  // namespace

std::string_view toRaw(ProfileProxyScheme scheme) noexcept {
    return kProfileProxySchemeTable.toRaw(scheme);
}

std::string_view displayName(ProfileProxyScheme scheme) noexcept {
    switch (scheme) {
        case ProfileProxyScheme::http:
            return "HTTP";
        case ProfileProxyScheme::https:
            return "HTTPS";
        case ProfileProxyScheme::socks5:
            return "SOCKS5";
    }
    // This is reached only for a value outside the three enumerators.
    return "HTTP";
}

std::optional<ProfileProxyScheme> profileProxySchemeFromRaw(std::string_view raw) noexcept {
    return kProfileProxySchemeTable.fromRaw(raw);
}

void to_json(nlohmann::json& json, ProfileProxyScheme scheme) {
    kProfileProxySchemeTable.toJson(json, scheme);
}

void from_json(const nlohmann::json& json, ProfileProxyScheme& scheme) {
    scheme = kProfileProxySchemeTable.fromJson(json);
}

ProfileProxyConfiguration::ProfileProxyConfiguration(ProfileProxyScheme scheme,
                                                     std::string_view host, std::int64_t port)
    : scheme_(scheme), port_(0) {
    // The check runs on the 64-bit input before narrowing, so 65536 is refused rather than
    // wrapping to 0. A bad port is reported even when the host is bad too.
    if (port < 1 || port > 65535) {
        throw MorvantaCoreError::invalidProxyConfiguration(std::string(kPortMessage));
    }
    host_ = normalizeHost(host);
    port_ = static_cast<std::uint16_t>(port);
}

std::string ProfileProxyConfiguration::normalizeHost(std::string_view host) {
    // Unicode blanks are trimmed first; whatever non-ASCII remains then fails the byte check
    // below.
    const std::string candidate(UnicodeText::trimmingWhitespaceAndLineBreaks(host));
    if (candidate.empty() || candidate.size() > kMaximumHostBytes) {
        refuseHost();
    }
    // Printable ASCII only; any byte of a non-ASCII scalar falls outside this range.
    for (const char c : candidate) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x21 || byte > 0x7E) {
            refuseHost();
        }
    }
    // A name or dotted IPv4 address never contains a colon, so any colon sends the host to the
    // IPv6 parser. A "host:port" text is therefore refused there.
    if (candidate.find(':') == std::string::npos) {
        return normalizeNameOrIPv4(candidate);
    }
    return normalizeIPv6(candidate);
}

// Because host_ is already canonical, a valid value comes back equal to itself.
ProfileProxyConfiguration ProfileProxyConfiguration::validated() const {
    return ProfileProxyConfiguration(scheme_, host_, port_);
}

std::string ProfileProxyConfiguration::endpoint() const {
    // By the invariant, only an IPv6 host can contain a colon, so this test alone decides whether
    // brackets are added.
    if (host_.find(':') != std::string::npos) {
        return "[" + host_ + "]:" + std::to_string(port_);
    }
    return host_ + ":" + std::to_string(port_);
}

std::string ProfileProxyConfiguration::uri() const {
    return std::string(toRaw(scheme_)) + "://" + endpoint();
}

ProfileProxyConfiguration ProfileProxyConfiguration::fromJson(const nlohmann::json& json) {
    // Every failure on the way is the same corrupted-data error: the reader of a stored
    // document cares that the endpoint is unusable, not which step noticed.
    try {
        JsonDecoding::requireObject(json);
        ProfileProxyScheme scheme{};
        from_json(JsonDecoding::required(json, "scheme"), scheme);
        const std::string host = JsonDecoding::string(JsonDecoding::required(json, "host"), "host");
        const auto& port = JsonDecoding::required(json, "port");
        // Large positive JSON numbers are held as unsigned; refusing those above 65535 here keeps
        // 18446744073709551615 from being read back as -1. A fraction such as 1080.5 fails
        // is_number_integer.
        if (!port.is_number_integer() ||
            (port.is_number_unsigned() && port.get<std::uint64_t>() > 65535)) {
            throw DecodingError::typeMismatch("an integer", "port");
        }
        return ProfileProxyConfiguration(scheme, host, port.get<std::int64_t>());
    } catch (const DecodingError&) {
    } catch (const MorvantaCoreError&) {
    }
    // Only a caught failure reaches this line, so the error carries the fixed description and no
    // coding path.
    throw DecodingError::dataCorrupted(std::string(kDecodingMessage));
}

nlohmann::json ProfileProxyConfiguration::toJson() const {
    return nlohmann::json{{"scheme", toRaw(scheme_)}, {"host", host_}, {"port", port_}};
}

}  // namespace morvanta

namespace nlohmann {

// Both directions delegate to the class, so generic get<> and json(value) go through the same
// validation.
morvanta::ProfileProxyConfiguration adl_serializer<morvanta::ProfileProxyConfiguration>::from_json(
    const json& json) {
    return morvanta::ProfileProxyConfiguration::fromJson(json);
}

void adl_serializer<morvanta::ProfileProxyConfiguration>::to_json(
    json& json, const morvanta::ProfileProxyConfiguration& configuration) {
    json = configuration.toJson();
}

}  // namespace nlohmann
