#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/profiles/ProfileStoring.h"

namespace morvanta {

// A profile store without a full creation of its own (the review composition's store):
// a creation with launch arguments, environment variables, a saved connection or the
// system-route fallback is refused, in that order, and anything else goes to the store's
// reduced creation.
class ReducedProfileStore : public ProfileStoring {
public:
    using ProfileStoring::create;

    AppProfile create(const Uuid& draftID, std::string_view name, ProfileColorToken color,
                      const CodexInstallation& installation,
                      const std::optional<ProfileProxyConfiguration>& proxy,
                      const std::optional<Uuid>& proxyConnectionID, bool allowSystemRouteFallback,
                      const std::vector<ProfileEnvironmentVariable>& environmentVariables,
                      const std::vector<std::string>& launchArguments) const final;

protected:
    virtual AppProfile createReduced(const Uuid& draftID, std::string_view name,
                                     ProfileColorToken color, const CodexInstallation& installation,
                                     const std::optional<ProfileProxyConfiguration>& proxy) const = 0;
};

}  // namespace morvanta
