/*
 * Reads what a profile card shows of its proxy, namely its health and its connection's transport,
 * and carries out the user's actions on the proxy incident banner, the offer to launch over the
 * system route and the connection error text. Each action runs on the main thread and clears the
 * value it answers. The retry and the direct-launch confirmation are coroutines that look the
 * profile up again in the listed profiles and hand a copy to launchProfile. The retry does this
 * only after a fresh connection test recorded the route as available.
 */
#include <algorithm>
#include <utility>

#include "app/AppModel.h"

// What the profile cards show of a proxy, and the actions of the proxy banner, the
// direct-launch offer and the connection library's error text.

namespace morvanta {

// Gives nullopt for a profile with neither a manual proxy nor a linked connection, so its card
// shows no health. A proxied profile with no recorded health reads as unverified, as does one
// linked to a connection that no longer exists.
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
    // A link to a deleted connection finds nothing here and gives nullopt, the same as a profile
    // with no link.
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

Task<> AppModel::retryProxyIncident() {
    assertMainThread();
    const std::optional<ProxyIncident> incident = proxyIncident();
    if (!incident) {
        co_return;
    }
    // Gone before the first wait, so a second tap finds nothing to retry.
    proxyIncident.set(std::nullopt);
    // The profile is looked up again after the test, since the list may have changed while it ran.
    // A deleted profile ends the retry with nothing launched.
    co_await testProxyConnectionFor(incident->profileID);

    const std::vector<AppProfile>& listed = profiles();
    const auto found = std::find_if(listed.begin(), listed.end(), [&incident](const AppProfile& each) {
        return each.id == incident->profileID;
    });
    if (found == listed.end()) {
        co_return;
    }
    // A copy, because launchProfile takes the profile by value and the listed vector may be
    // replaced while that launch waits.
    AppProfile profile = *found;
    const auto health = profileProxyHealth().find(profile.id);
    // A running profile is not relaunched, and one whose route still fails is not launched.
    if (lifecycleAction(profile) != ProfileLifecycleAction::launch || health == profileProxyHealth().end() ||
        !health->second.as<ProfileProxyHealth::Available>()) {
        co_return;
    }
    // false: the launch uses the profile's proxy route, not the system route.
    co_await launchProfile(std::move(profile), false);
}

void AppModel::cancelDirectLaunchOffer() {
    assertMainThread();
    pendingDirectLaunchProfileID.set(std::nullopt);
}

Task<> AppModel::confirmDirectLaunch() {
    assertMainThread();
    const std::optional<Uuid> offered = pendingDirectLaunchProfileID();
    if (!offered) {
        co_return;
    }
    const std::vector<AppProfile>& listed = profiles();
    const auto found = std::find_if(listed.begin(), listed.end(),
                                    [&offered](const AppProfile& each) { return each.id == *offered; });
    // A profile deleted since the offer leaves the offer in place and launches nothing.
    if (found == listed.end()) {
        co_return;
    }
    AppProfile profile = *found;
    // Cleared before the wait, so a second confirmation finds no offer and launches nothing.
    pendingDirectLaunchProfileID.set(std::nullopt);
    // true forces the system route: the launch ignores both the manual proxy and the linked
    // connection.
    co_await launchProfile(std::move(profile), true);
}

void AppModel::dismissProxyConnectionError() {
    assertMainThread();
    proxyConnectionError.set(std::nullopt);
}

}  // namespace morvanta
