#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ProfileDraft.h"
#include "core/foundation/AppLanguage.h"
#include "core/profiles/ProfileProxyConfiguration.h"
#include "core/proxy/VLESSConnection.h"

// How a profile's network route reads: the route line and the two check lines shown beside
// it. The texts are finished English texts; renderedRouteText translates a route line.

namespace morvanta {

struct DraftRoutePresentation {
    std::string routeText;
    std::string endpointCheckText;
    std::string proxyStatusText;

    bool operator==(const DraftRoutePresentation&) const = default;
};

inline constexpr char kUnchosenConnectionName[] = "Choose a connection";

// A VLESS name wins ("<transport> · <name>", "VLESS · <name>" without a transport), then a
// manual proxy ("<SCHEME> proxy · <endpoint>"), else "System route".
[[nodiscard]] DraftRoutePresentation draftRoutePresentation(
    const std::optional<ProfileProxyConfiguration>& proxy, const std::optional<std::string>& vlessName,
    std::optional<VLESSConnectionTransport> vlessTransport);

// A draft's route without the connection library: the proxy route reads "Proxy
// configuration incomplete" while its fields do not validate; every other route reads
// "System route".
[[nodiscard]] DraftRoutePresentation draftRouteWithoutLibrary(const ProfileDraft& draft);

// The wizard's draft: as networkPresentation, except that a VLESS route names its chosen
// connection, or "Choose a connection" when none is chosen or it left the library.
[[nodiscard]] DraftRoutePresentation draftNetworkPresentation(const ProfileDraft& draft,
                                                                  const std::vector<VLESSConnection>& connections);

// Translates a route line with only the route keys, so host and connection names are
// never translated.
[[nodiscard]] std::string renderedRouteText(std::string_view routeText, AppLanguage language);

}  // namespace morvanta
