#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/foundation/Uuid.h"
#include "core/proxy/VLESSConnection.h"

namespace morvanta {

// The validated content of one vless:// link, and the Xray client configuration made
// from it.
//
// Links come from chats, web pages and subscription files, so the parser is an
// allow-list: exactly three forms are accepted (TCP + REALITY with the vision flow,
// gRPC + TLS, gRPC + REALITY), every query key must be known for the form and every
// value must follow its rule. The URL is split by hand: a general URL library would
// normalise letter case, escapes and dot segments that must be refused here instead.
// The parser runs in linear time over at most 32768 bytes and never throws anything but
// MorvantaCoreError::invalidVLESSConfiguration, which says nothing of the link.
class VLESSRealityConfiguration {
public:
    static constexpr std::size_t maximumLinkBytes = 32768;

    // Throws MorvantaCoreError::invalidVLESSConfiguration for every rejected link.
    explicit VLESSRealityConfiguration(std::string_view uri);

    // The complete Xray client configuration: one SOCKS inbound on 127.0.0.1 at
    // `loopbackPort` without authentication or UDP, one VLESS outbound for this link.
    // Compact JSON, keys sorted, "/" escaped.
    [[nodiscard]] std::string xrayJSON(std::uint16_t loopbackPort) const;

    [[nodiscard]] const Uuid& userID() const noexcept { return userID_; }
    // Canonical: an IPv6 address without brackets, compressed and in lower case; a host
    // name in lower case; an IPv4 address as written.
    [[nodiscard]] const std::string& host() const noexcept { return host_; }
    [[nodiscard]] std::uint16_t port() const noexcept { return port_; }
    [[nodiscard]] VLESSConnectionTransport transport() const noexcept { return transport_; }
    [[nodiscard]] VLESSTransportSecurity security() const noexcept { return security_; }
    [[nodiscard]] const std::string& serverName() const noexcept { return serverName_; }
    [[nodiscard]] const std::optional<std::string>& publicKey() const noexcept { return publicKey_; }
    [[nodiscard]] const std::optional<std::string>& shortID() const noexcept { return shortID_; }
    [[nodiscard]] const std::string& fingerprint() const noexcept { return fingerprint_; }
    [[nodiscard]] const std::optional<std::string>& spiderX() const noexcept { return spiderX_; }
    [[nodiscard]] const std::optional<std::string>& mldsa65Verify() const noexcept {
        return mldsa65Verify_;
    }
    [[nodiscard]] const std::optional<std::string>& serviceName() const noexcept {
        return serviceName_;
    }
    [[nodiscard]] const std::optional<std::string>& authority() const noexcept { return authority_; }
    [[nodiscard]] const std::optional<std::string>& alpn() const noexcept { return alpn_; }

    bool operator==(const VLESSRealityConfiguration&) const = default;

private:
    Uuid userID_;
    std::string host_;
    std::uint16_t port_ = 0;
    VLESSConnectionTransport transport_ = VLESSConnectionTransport::realityTCP;
    VLESSTransportSecurity security_ = VLESSTransportSecurity::reality;
    std::string serverName_;
    std::optional<std::string> publicKey_;
    std::optional<std::string> shortID_;
    std::string fingerprint_;
    std::optional<std::string> spiderX_;
    std::optional<std::string> mldsa65Verify_;
    std::optional<std::string> serviceName_;
    std::optional<std::string> authority_;
    std::optional<std::string> alpn_;
};

}  // namespace morvanta
