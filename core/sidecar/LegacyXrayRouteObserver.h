#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/foundation/LiveProcessIdentity.h"
#include "core/foundation/ProfilePaths.h"
#include "core/proxy/XrayDurableState.h"
#include "core/supervision/ProcessSnapshot.h"
#include "core/supervision/RestoredProxyObservation.h"

namespace morvanta {

// Confirms, from the process table alone, the route of a run whose sidecar an older build
// started (a record without protocol version 2, whose guardian cannot be asked for its
// status): the recorded guardian, its only Xray child and the application run must still
// form the route the record describes. It never signals, repairs or writes anything; the
// table is read twice and the record once more, and any difference refuses the route.
class LegacyXrayRouteObserver {
public:
    using Identity = std::function<std::optional<LiveProcessIdentity>(std::int32_t pid)>;
    using Arguments = std::function<std::optional<std::vector<std::string>>(std::int32_t pid)>;
    using Children = std::function<std::optional<std::vector<std::int32_t>>(std::int32_t pid)>;
    using VerifyBinaries =
        std::function<bool(const LiveProcessIdentity& guardian, const LiveProcessIdentity& xray)>;
    using ReadState = std::function<XrayDurableState(const ProfilePaths& paths)>;
    using VerifyListener = std::function<bool(std::int32_t pid, std::uint16_t port)>;

    Identity identity;
    Arguments arguments;
    Children children;
    VerifyBinaries verifyBinaries;
    ReadState readState;
    VerifyListener verifyListener;

    // The live operations, with the caller's listener check and binaries check (the seal
    // check lives above this library: signedBundleResources in core/adapters).
    LegacyXrayRouteObserver(VerifyListener listenerCheck, VerifyBinaries binariesCheck);

    // A confirmed route (status available, the loopback SOCKS proxy with the record's
    // generation, both identities); otherwise throws proxyDisconnected. Errors of the
    // proxy configuration, verifyBinaries, verifyListener and readState pass unchanged.
    [[nodiscard]] RestoredProxyObservation observe(const XrayDurableState& record,
                                                   const ProfilePaths& paths,
                                                   const ProcessSnapshot& run,
                                                   const LiveProcessIdentity& verifiedRoot) const;

    // The default of `children`.
    static std::optional<std::vector<std::int32_t>> liveChildren(std::int32_t pid);
};

}  // namespace morvanta
