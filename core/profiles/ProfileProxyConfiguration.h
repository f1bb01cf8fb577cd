#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/foundation/EnumTable.h"

namespace morvanta {

enum class ProfileProxyScheme : std::uint8_t { http, https, socks5 };

// In the order of the scheme picker.
inline constexpr auto kProfileProxySchemeTable = makeEnumTable<ProfileProxyScheme>(
    "ProfileProxyScheme", {
        {ProfileProxyScheme::http, "http"},
        {ProfileProxyScheme::https, "https"},
        {ProfileProxyScheme::socks5, "socks5"},
    });
inline constexpr auto kProfileProxySchemeAllCases = kProfileProxySchemeTable.allCases();

// "http", "https", "socks5"; also the URI scheme callers write.
[[nodiscard]] std::string_view toRaw(ProfileProxyScheme scheme) noexcept;
// "HTTP", "HTTPS", "SOCKS5": the scheme as the interface names it.
[[nodiscard]] std::string_view displayName(ProfileProxyScheme scheme) noexcept;
// Exact, case-sensitive match of a raw value; anything else gives none.
[[nodiscard]] std::optional<ProfileProxyScheme> profileProxySchemeFromRaw(std::string_view raw) noexcept;

void to_json(nlohmann::json& json, ProfileProxyScheme scheme);
// Throws DecodingError for a non-string or an unknown scheme.
void from_json(const nlohmann::json& json, ProfileProxyScheme& scheme);

// A manual proxy endpoint in its one canonical form, so that two spellings of the same
// endpoint never coexist in the catalog, in launch plans or in route comparisons.
//
// Invariant: every value has a canonical host (a lower-case ASCII host name, dotted-decimal
// IPv4, or IPv6 as inet_ntop writes it, without brackets) and a port from 1 to 65535. The
// only ways to make one are the validating constructor and the JSON reader, so the fields
// are read-only.
class ProfileProxyConfiguration {
public:
    // Throws MorvantaCoreError::invalidProxyConfiguration: "Proxy port must be between 1 and
    // 65535." when the port is out of range (checked first; the host is then not looked at),
    // "Proxy host must be a valid ASCII hostname or IP address." when the host is refused.
    ProfileProxyConfiguration(ProfileProxyScheme scheme, std::string_view host, std::int64_t port);

    // The canonical form of a host text, or MorvantaCoreError::invalidProxyConfiguration
    // with the host message. Leading and trailing white space and line breaks are removed;
    // IPv4 must already be plain dotted decimal (127.1 is refused, not rewritten); IPv6 is
    // rewritten to its compressed lower-case form; no brackets, no zone index, no non-ASCII.
    [[nodiscard]] static std::string normalizeHost(std::string_view host);

    // A copy with the checks run again (port, then host), for callers that were handed a
    // configuration and use it for a launch or a probe.
    [[nodiscard]] ProfileProxyConfiguration validated() const;

    [[nodiscard]] ProfileProxyScheme scheme() const noexcept { return scheme_; }
    [[nodiscard]] const std::string& host() const noexcept { return host_; }
    [[nodiscard]] std::uint16_t port() const noexcept { return port_; }

    // "host:port", or "[host]:port" when the host is an IPv6 address.
    [[nodiscard]] std::string endpoint() const;
    // "scheme://" + endpoint(), e.g. "socks5://[::1]:1080".
    [[nodiscard]] std::string uri() const;

    bool operator==(const ProfileProxyConfiguration&) const = default;

    // JSON object form {"scheme", "host", "port"}. Reading runs the constructor, so a stored
    // host is normalised on the way in. Any failure (missing key, wrong type, unknown scheme,
    // bad port or host) is one DecodingError, kind dataCorrupted, with the description
    // "Invalid proxy configuration." and an empty coding path for the caller to prefix.
    [[nodiscard]] static ProfileProxyConfiguration fromJson(const nlohmann::json& json);
    [[nodiscard]] nlohmann::json toJson() const;

private:
    ProfileProxyScheme scheme_;
    std::string host_;
    std::uint16_t port_;
};

}  // namespace morvanta

namespace nlohmann {
// The configuration has no unchecked default, so JSON reads construct it directly.
template <>
struct adl_serializer<morvanta::ProfileProxyConfiguration> {
    static morvanta::ProfileProxyConfiguration from_json(const json& json);
    static void to_json(json& json, const morvanta::ProfileProxyConfiguration& configuration);
};
}  // namespace nlohmann
