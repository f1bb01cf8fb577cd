/*
 * Keeps each profile's proxy health, the single proxy-failure banner and the activity journal in
 * step with two sources: launch-time failures passed to markProxyUnavailable, and the sidecar
 * health that a running profile's lifecycle state carries, which applyRuntimeProxyHealth reads.
 * Both paths write the published health map through setProxyHealth. Both share
 * notifiedProxyFailures_, the set of profiles whose failure has already been announced. Only the
 * call that adds a profile to that set raises a banner, a notification and a journal entry, and
 * only a runtime report of a working route removes it. The name lookups match the profile's saved
 * connection against the current library on the main thread.
 */
#include <algorithm>

#include "app/AppModel.h"
#include "core/foundation/MorvantaCoreError.h"

namespace morvanta {
namespace {

// Health reason for a running profile whose sidecar reports the route unavailable without asking
// for recovery.
constexpr char kRuntimeUnavailableReason[] =
    "No proxy connection. The application remains open; Morvanta will check the connection "
    "again automatically.";
// Health reason used instead when the sidecar's health says recovery is required.
constexpr char kRuntimeRecoveryReason[] =
    "The local proxy needs attention. The application remains open. Stop and relaunch the "
    "profile when you are ready to reconnect.";
// Detail of the journal entry written when an announced failure clears.
constexpr char kAvailableAgainDetail[] = "The running profile's proxy connection is available again.";

}  // namespace

// Yields nullopt for a profile with no saved connection and the library's name when its ID is
// listed. When the ID points at a connection no longer in the library, it yields the fixed
// missing-connection name, so a banner can still be worded.
std::optional<std::string> AppModel::proxyConnectionName(const AppProfile& profile) const {
    assertMainThread();
    if (!profile.proxyConnectionID) {
        return std::nullopt;
    }
    for (const VLESSConnection& connection : proxyConnections()) {
        if (connection.id == *profile.proxyConnectionID) {
            return connection.name;
        }
    }
    return std::string(ProxyIncident::kMissingConnectionName);
}

// True only when the profile names a connection and no library entry has that ID; a profile
// without a connection is never missing one.
bool AppModel::isProxyConnectionMissing(const AppProfile& profile) const {
    assertMainThread();
    if (!profile.proxyConnectionID) {
        return false;
    }
    const std::vector<VLESSConnection>& connections = proxyConnections();
    return std::none_of(connections.begin(), connections.end(), [&profile](const VLESSConnection& connection) {
        return connection.id == *profile.proxyConnectionID;
    });
}

// Running-like states expose their run directly. A failure carries the run it interrupted, which
// may be empty, and that optional is returned as it is. Every other state yields nullopt.
std::optional<ProfileRunMetadata> AppModel::runMetadata(const ProfileLifecycleViewState& state) {
    if (const ProfileRunMetadata* run = state.run()) {
        return *run;
    }
    if (const ProfileLifecycleFailure* failure = state.failure()) {
        return failure->run;
    }
    return std::nullopt;
}

// Replaces the profile's previous health rather than merging with it, so readers see only the
// latest report.
void AppModel::setProxyHealth(const Uuid& profileID, ProfileProxyHealth health) {
    profileProxyHealth.modify([&profileID, &health](Map<ProfileProxyHealth>& healths) {
        healths.insert_or_assign(profileID, std::move(health));
    });
}

void AppModel::markProxyUnavailable(const AppProfile& profile, bool runtimeDisconnect) {
    assertMainThread();
    if (!profile.proxyConnectionID) {
        return;
    }
    const std::vector<VLESSConnection>& connections = proxyConnections();
    const auto connection = std::find_if(
        connections.begin(), connections.end(),
        [&profile](const VLESSConnection& each) { return each.id == *profile.proxyConnectionID; });
    // A connection removed from the library leaves everything untouched here, the health included,
    // whereas the runtime path still reports it as missing.
    if (connection == connections.end()) {
        return;
    }
    // Taken by value, so the incident and the journal carry the name as it was at this check.
    const std::string proxyName = connection->name;
    const auto now = environment_.clock->now();
    const MorvantaCoreError reason = runtimeDisconnect ? MorvantaCoreError::proxyDisconnected()
                                                       : MorvantaCoreError::proxyPreflightFailed();
    // The health changes on every accepted call, even for a failure already announced; only the
    // announcement below is deduplicated.
    setProxyHealth(profile.id, ProfileProxyHealth::unavailable(reason.errorDescription(), now));
    // A profile already in the set, put there by this path or by the runtime one, gets no second
    // banner, notification or journal entry.
    if (!notifiedProxyFailures_.insert(profile.id).second) {
        return;
    }
    // stopped for a disconnect at run time, launchFailed for a failed preflight check.
    const ProxyIncident incident{
        .context = runtimeDisconnect ? ProxyIncident::Context::stopped
                                     : ProxyIncident::Context::launchFailed,
        .id = freshIdentifier(),
        .profileID = profile.id,
        .connectionID = *profile.proxyConnectionID,
        .profileName = profile.name,
        .proxyName = proxyName,
        .occurredAt = now,
    };
    if (!doNotDisturbEnabled()) {
        proxyIncident.set(incident);
        services_.proxyIncidentNotifier->notify(incident);
    }
    // The journal keeps the failure whatever Do Not Disturb says.
    appendActivity(profile,
                   runtimeDisconnect ? ProfileActivityKind::proxyDisconnected
                                     : ProfileActivityKind::proxyConnectionUnavailable,
                   proxyName, incident.message());
}

void AppModel::applyRuntimeProxyHealth(const Uuid& profileID) {
    assertMainThread();
    const std::vector<AppProfile>& listed = profiles();
    const auto found = std::find_if(listed.begin(), listed.end(),
                                    [&profileID](const AppProfile& each) { return each.id == profileID; });
    // Unlisted profiles and profiles without a saved connection are ignored before any lifecycle
    // state is read.
    if (found == listed.end() || !found->proxyConnectionID) {
        return;
    }
    // A copy: the publications below may replace the list.
    const AppProfile profile = *found;
    const auto state = profileLifecycleStates().find(profileID);
    if (state == profileLifecycleStates().end()) {
        return;
    }
    const std::optional<ProfileRunMetadata> run = runMetadata(state->second);
    // No run, or a run without sidecar health, leaves the health, the banner and the journal as
    // they are.
    if (!run || !run->vlessHealth) {
        return;
    }
    const VLESSRuntimeHealth health = *run->vlessHealth;

    if (const auto* available = std::get_if<VLESSRuntimeHealth::Available>(&health.value())) {
        setProxyHealth(profileID,
                       ProfileProxyHealth::available(available->externalIP, available->checkedAt));
        // Only a failure announced earlier earns the available-again entry; erasing it here makes
        // the next failure count as new.
        if (notifiedProxyFailures_.erase(profileID) > 0) {
            appendActivity(profile, ProfileActivityKind::proxyConnectionAvailable,
                           proxyConnectionName(profile), kAvailableAgainDetail);
        }
        // Clears the banner only when it is this profile's, so another profile's incident survives
        // this recovery.
        if (proxyIncident() && proxyIncident()->profileID == profileID) {
            proxyIncident.set(std::nullopt);
        }
        return;
    }

    const bool recovery = health.isRecoveryRequired();
    // The health takes the sidecar's check time, while the incident below takes the clock's time:
    // a check at t0-2s read at t0 gives health at t0-2s and an incident at t0.
    setProxyHealth(profileID,
                   ProfileProxyHealth::unavailable(
                       recovery ? kRuntimeRecoveryReason : kRuntimeUnavailableReason, health.checkedAt()));
    const ProxyIncident incident{
        .context = recovery ? ProxyIncident::Context::runtimeRecoveryRequired
                            : ProxyIncident::Context::runtimeUnavailable,
        .id = freshIdentifier(),
        .profileID = profileID,
        .connectionID = *profile.proxyConnectionID,
        .profileName = profile.name,
        .proxyName = proxyConnectionName(profile).value_or(std::string()),
        .connectionMissing = isProxyConnectionMissing(profile),
        .occurredAt = environment_.clock->now(),
    };
    // First report since the last recovery: the banner and the notification wait on Do Not
    // Disturb, the journal entry does not.
    if (notifiedProxyFailures_.insert(profileID).second) {
        if (!doNotDisturbEnabled()) {
            proxyIncident.set(incident);
            services_.proxyIncidentNotifier->notify(incident);
        }
        appendActivity(profile, ProfileActivityKind::proxyUnavailableWhileRunning, incident.proxyName,
                       incident.message());
        return;
    }
    // Already announced: only a change of context replaces this profile's banner, silently.
    // A banner the user dismissed, or another profile's, stays as it is.
    if (doNotDisturbEnabled()) {
        return;
    }
    const std::optional<ProxyIncident>& current = proxyIncident();
    if (current && current->profileID == profileID && current->context != incident.context) {
        proxyIncident.set(incident);
    }
}

}  // namespace morvanta
