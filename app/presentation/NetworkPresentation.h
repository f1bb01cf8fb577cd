#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/ProfileDraft.h"
#include "core/foundation/AppLanguage.h"
#include "core/foundation/AppLocalizedString.h"
#include "core/profiles/ProfileProxyConfiguration.h"
#include "core/proxy/VLESSConnection.h"

// How a profile's network route reads, for the Profiles page and the new-profile wizard
// alike: the route line and the two check lines shown beside it.

namespace morvanta {

struct ProfileNetworkPresentation {
    // "System route", "{0} proxy · {1}" or "Proxy configuration incomplete"; a VLESS route
    // is "{0}" with the finished text, so a connection name is never looked up in the
    // catalog, nor mistaken for a proxy route because it holds " proxy · ".
    AppLocalizedString route;
    std::string endpointCheck = "Not checked";
    std::string proxyStatus = "Not verified";

    bool operator==(const ProfileNetworkPresentation&) const = default;
};

// The name a VLESS route shows while its connection is not chosen or has left the library.
inline constexpr char kUnchosenConnectionName[] = "Choose a connection";

// A saved profile (and a wizard draft on the VLESS route): a connection name wins over a
// proxy given beside it.
[[nodiscard]] ProfileNetworkPresentation profileNetworkPresentation(
    const std::optional<ProfileProxyConfiguration>& proxy, const std::optional<std::string>& vlessName,
    std::optional<VLESSConnectionTransport> vlessTransport);

// A wizard draft on the system or the manual proxy route.
[[nodiscard]] ProfileNetworkPresentation networkPresentation(const ProfileDraft& draft);

// A wizard draft on any route: a VLESS route names its chosen connection from the library.
[[nodiscard]] ProfileNetworkPresentation draftNetworkPresentation(const ProfileDraft& draft,
                                                                  const std::vector<VLESSConnection>& connections);

// The route line in a language: only its template is translated.
[[nodiscard]] std::string renderedRoute(const ProfileNetworkPresentation& presentation, AppLanguage language);

}  // namespace morvanta
