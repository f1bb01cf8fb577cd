#include <algorithm>
#include <utility>

#include "app/AppModel.h"

// What the profile cards show of a proxy, and the actions of the proxy banner, the
// direct-launch offer and the connection library's error text.

namespace morvanta {

std::optional<ProfileProxyHealth> AppModel::proxyHealth(const AppProfile& profile) const {
    assertMainThread();
    if (!profile.proxy && !profile.proxyConnectionID) {
        return std::nullopt;
    }
    const auto found = profileProxyHealth().find(profile.id);
    return found == profileProxyHealth().end() ? ProfileProxyHealth::unverified() : found->second;
}

std::optional<VLESSConnectionTransport> AppModel::proxyConnectionTransport(const AppProfile& profile) const {
    assertMainThread();
    if (!profile.proxyConnectionID) {
        return std::nullopt;
    }
    for (const VLESSConnection& connection : proxyConnections()) {
        if (connection.id == *profile.proxyConnectionID) {
            return connection.transport;
        }
    }
    return std::nullopt;
}

void AppModel::dismissProxyIncident() {
    assertMainThread();
    proxyIncident.set(std::nullopt);
}

void AppModel::openProxyIncidentDiagnostics() {
    assertMainThread();
    const std::optional<ProxyIncident> incident = proxyIncident();
    if (!incident) {
        return;
    }
    selectedProfileID.set(incident->profileID);
    section.set(AppSection::profiles);
    proxyIncident.set(std::nullopt);
}

void AppModel::cancelDirectLaunchOffer() {
    assertMainThread();
    pendingDirectLaunchProfileID.set(std::nullopt);
}

void AppModel::dismissProxyConnectionError() {
    assertMainThread();
    proxyConnectionError.set(std::nullopt);
}

}  // namespace morvanta
