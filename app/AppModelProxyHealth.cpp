#include "app/AppModel.h"

namespace morvanta {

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
    return "Missing connection";
}

std::optional<ProfileRunMetadata> AppModel::runMetadata(const ProfileLifecycleViewState& state) {
    if (const ProfileRunMetadata* run = state.run()) {
        return *run;
    }
    if (const ProfileLifecycleFailure* failure = state.failure()) {
        return failure->run;
    }
    return std::nullopt;
}

}  // namespace morvanta
