#pragma once

#include <cstdint>
#include <optional>

#include "core/foundation/LiveProcessIdentity.h"
#include "core/foundation/Uuid.h"
#include "core/profiles/ProfileProxyConfiguration.h"

namespace morvanta {

// What a sidecar start hands back: which start it was and where its proxy listens.
struct XraySidecarHandle {
    Uuid profileID;
    Uuid connectionID;
    // Fresh for every start; names it in the durable record and the guardian's socket path.
    Uuid generation;
    // The Xray process (the pid of the guardian's READY line).
    std::int32_t processID = 0;
    // Xray's SOCKS and HTTP port on 127.0.0.1.
    std::uint16_t loopbackPort = 0;
    // Xray's identity, captured at the end of the start.
    std::optional<LiveProcessIdentity> processIdentity;

    // socks5://127.0.0.1:<loopbackPort>.
    [[nodiscard]] ProfileProxyConfiguration localProxy() const;
    // http://127.0.0.1:<loopbackPort>.
    [[nodiscard]] ProfileProxyConfiguration localHTTPProxy() const;

    bool operator==(const XraySidecarHandle&) const = default;
};

}  // namespace morvanta
