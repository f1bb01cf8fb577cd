/*
 * Gives the transport and security enums their raw names through their tables, and the transports
 * their display labels. It also builds VLESSConnection, whose constructor sends the name through
 * validatedName, so no entry is built around an unchecked name.
 */
#include "core/proxy/VLESSConnection.h"

#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/UnicodeText.h"

namespace morvanta {

std::string_view toRaw(VLESSConnectionTransport transport) noexcept {
    return kVLESSConnectionTransportTable.toRaw(transport);
}

std::optional<VLESSConnectionTransport> vlessConnectionTransportFromRaw(
    std::string_view raw) noexcept {
    return kVLESSConnectionTransportTable.fromRaw(raw);
}

std::string_view displayName(VLESSConnectionTransport transport) noexcept {
    switch (transport) {
        case VLESSConnectionTransport::realityTCP:
            return "VLESS (TCP + REALITY)";
        case VLESSConnectionTransport::grpc:
            return "VLESS (gRPC)";
    }
    // Reached only for a value outside the enumerators, which falls back to the realityTCP label.
    return "VLESS (TCP + REALITY)";
}

std::string_view toRaw(VLESSTransportSecurity security) noexcept {
    return kVLESSTransportSecurityTable.toRaw(security);
}

std::optional<VLESSTransportSecurity> vlessTransportSecurityFromRaw(std::string_view raw) noexcept {
    return kVLESSTransportSecurityTable.fromRaw(raw);
}

VLESSConnection::VLESSConnection(const Uuid& connectionID, std::string_view connectionName,
                                 std::chrono::system_clock::time_point created,
                                 std::chrono::system_clock::time_point updated,
                                 VLESSConnectionTransport connectionTransport)
    : id(connectionID),
      name(validatedName(connectionName)),
      createdAt(created),
      updatedAt(updated),
      transport(connectionTransport) {}

std::string VLESSConnection::validatedName(std::string_view name) {
    // The trimmed view points into the caller's text and is copied into a std::string only once it
    // passes.
    const std::string_view trimmed = UnicodeText::trimmingWhitespaceAndLineBreaks(name);
    // A character is at least one byte, so only a text over 60 bytes needs counting;
    // the check for controls comes first so that a bad byte never reaches the counter.
    if (trimmed.empty() || UnicodeText::containsControlOrFormat(trimmed) ||
        (trimmed.size() > maximumNameCharacters &&
         UnicodeText::characterCount(trimmed) > maximumNameCharacters)) {
        // Reached for an empty trimmed name, any control or format character, or more than 60
        // characters. For example, 21 three-byte characters (63 bytes) get counted and pass, while
        // 61 ASCII letters fail.
        throw MorvantaCoreError::invalidProxyConnectionName();
    }
    return std::string(trimmed);
}

}  // namespace morvanta
