/*
 * Refuses the parts of a full profile creation this store cannot hold and passes the rest to the
 * subclass's createReduced. The checks run in a fixed order, so the first unsupported field found
 * decides the error: a call with both launch arguments and environment variables throws
 * invalidLaunchArguments.
 */
#include "app/ReducedProfileStore.h"

#include "core/foundation/MorvantaCoreError.h"

namespace morvanta {

AppProfile ReducedProfileStore::create(
    const Uuid& draftID, std::string_view name, ProfileColorToken color,
    const CodexInstallation& installation, const std::optional<ProfileProxyConfiguration>& proxy,
    const std::optional<Uuid>& proxyConnectionID, bool allowSystemRouteFallback,
    const std::vector<ProfileEnvironmentVariable>& environmentVariables,
    const std::vector<std::string>& launchArguments) const {
    if (!launchArguments.empty()) {
        throw MorvantaCoreError::invalidLaunchArguments(
            "Arguments are unavailable in this profile store.");
    }
    if (!environmentVariables.empty()) {
        throw MorvantaCoreError::invalidEnvironmentVariables(
            "Environment variables are unavailable in this profile store.");
    }
    // A saved connection ID or the fallback flag is enough on its own to refuse, while the proxy
    // configuration itself is still accepted.
    if (proxyConnectionID || allowSystemRouteFallback) {
        throw MorvantaCoreError::invalidProfileCatalog("VLESS profiles are unavailable in this store");
    }
    // Only the draft ID, name, color, installation and proxy reach the subclass.
    return createReduced(draftID, name, color, installation, proxy);
}

}  // namespace morvanta
