#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// The connection a VLESS route names: a saved connection by its name, or a state the
// catalog words in the interface language (none chosen yet, or one the library no longer
// holds). A state is never passed as a name, so no name is ever read as a state.
struct VLESSConnectionLabel {
    enum class Kind : std::uint8_t { named, unchosen, missing };

    Kind kind = Kind::named;
    std::string name;  // of a named connection only

    VLESSConnectionLabel(std::string connectionName)  // NOLINT(google-explicit-constructor)
        : name(std::move(connectionName)) {}
    VLESSConnectionLabel(const char* connectionName) : name(connectionName) {}  // NOLINT(google-explicit-constructor)
    static VLESSConnectionLabel unchosen() { return VLESSConnectionLabel(Kind::unchosen); }
    static VLESSConnectionLabel missing() { return VLESSConnectionLabel(Kind::missing); }

    // A text about the connection from a template whose "{0}" is the connection: a name
    // goes in as a value, a state's words into the key, which the catalog then holds.
    [[nodiscard]] AppLocalizedString text(std::string_view pattern) const;

    bool operator==(const VLESSConnectionLabel&) const = default;

private:
    explicit VLESSConnectionLabel(Kind state) : kind(state) {}
};

// A saved profile (and a wizard draft on the VLESS route): a connection wins over a proxy
// given beside it.
[[nodiscard]] ProfileNetworkPresentation profileNetworkPresentation(
    const std::optional<ProfileProxyConfiguration>& proxy, const std::optional<VLESSConnectionLabel>& vless,
    std::optional<VLESSConnectionTransport> vlessTransport);

// A wizard draft on the system or the manual proxy route.
[[nodiscard]] ProfileNetworkPresentation networkPresentation(const ProfileDraft& draft);

// A wizard draft on any route: a VLESS route names its chosen connection from the library.
[[nodiscard]] ProfileNetworkPresentation draftNetworkPresentation(const ProfileDraft& draft,
                                                                  const std::vector<VLESSConnection>& connections);

// The route line in a language: only its template is translated.
[[nodiscard]] std::string renderedRoute(const ProfileNetworkPresentation& presentation, AppLanguage language);

}  // namespace morvanta
