#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/foundation/EnumTable.h"
#include "core/foundation/Uuid.h"

namespace morvanta {

// How a saved link reaches its server.
enum class VLESSConnectionTransport {
    realityTCP,
    grpc,
};

inline constexpr auto kVLESSConnectionTransportTable = makeEnumTable<VLESSConnectionTransport>(
    "VLESSConnectionTransport", {
        {VLESSConnectionTransport::realityTCP, "realityTCP"},
        {VLESSConnectionTransport::grpc, "grpc"},
    });

[[nodiscard]] std::string_view toRaw(VLESSConnectionTransport transport) noexcept;
[[nodiscard]] std::optional<VLESSConnectionTransport> vlessConnectionTransportFromRaw(
    std::string_view raw) noexcept;
// The label the interface shows, e.g. "VLESS (TCP + REALITY)".
[[nodiscard]] std::string_view displayName(VLESSConnectionTransport transport) noexcept;

// The security layer of a link.
enum class VLESSTransportSecurity {
    tls,
    reality,
};

inline constexpr auto kVLESSTransportSecurityTable = makeEnumTable<VLESSTransportSecurity>(
    "VLESSTransportSecurity", {
        {VLESSTransportSecurity::tls, "tls"},
        {VLESSTransportSecurity::reality, "reality"},
    });

[[nodiscard]] std::string_view toRaw(VLESSTransportSecurity security) noexcept;
[[nodiscard]] std::optional<VLESSTransportSecurity> vlessTransportSecurityFromRaw(
    std::string_view raw) noexcept;

// One entry of the connection library as the interface lists it. The link itself is
// never part of it: it holds the VLESS user id and stays in its own private file.
struct VLESSConnection {
    static constexpr std::size_t maximumNameCharacters = 60;

    Uuid id;
    std::string name;  // always in the form validatedName returns
    std::chrono::system_clock::time_point createdAt;
    std::chrono::system_clock::time_point updatedAt;
    VLESSConnectionTransport transport = VLESSConnectionTransport::realityTCP;

    // `name` goes through validatedName; throws invalidProxyConnectionName.
    VLESSConnection(const Uuid& id, std::string_view name,
                    std::chrono::system_clock::time_point createdAt,
                    std::chrono::system_clock::time_point updatedAt,
                    VLESSConnectionTransport transport);

    // White space and line breaks removed at both ends; the rest must hold 1 to 60
    // characters (grapheme clusters) and no control or format character. Throws
    // MorvantaCoreError::invalidProxyConnectionName.
    [[nodiscard]] static std::string validatedName(std::string_view name);

    bool operator==(const VLESSConnection&) const = default;
};

}  // namespace morvanta
