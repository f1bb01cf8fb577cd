#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/CodexInstallation.h"
#include "core/foundation/Uuid.h"
#include "core/profiles/AppProfile.h"
#include "core/profiles/ProfileCatalogSnapshot.h"
#include "core/profiles/ProfileEnvironment.h"
#include "core/profiles/ProfileProxyConfiguration.h"

namespace morvanta {

// How the application model reaches the profile catalog. Every operation is synchronous,
// runs on the caller's thread, may block on the catalog's file lock and throws
// MorvantaCoreError.
class ProfileStoring {
public:
    virtual ~ProfileStoring() = default;

    [[nodiscard]] virtual const std::filesystem::path& baseDirectory() const = 0;

    // Reads, validates and returns every profile, ordered by creation time.
    [[nodiscard]] virtual ProfileCatalogSnapshot load() const = 0;

    // Stores a new profile whose id is `draftID` (a retry with the same draft targets the
    // same directory) and creates its private tree. Returns the stored profile.
    virtual AppProfile create(const Uuid& draftID, std::string_view name, ProfileColorToken color,
                              const CodexInstallation& installation,
                              const std::optional<ProfileProxyConfiguration>& proxy,
                              const std::optional<Uuid>& proxyConnectionID,
                              bool allowSystemRouteFallback,
                              const std::vector<ProfileEnvironmentVariable>& environmentVariables,
                              const std::vector<std::string>& launchArguments) const = 0;

    // The same with no connection, no fallback and no extra environment or arguments.
    AppProfile create(const Uuid& draftID, std::string_view name, ProfileColorToken color,
                      const CodexInstallation& installation,
                      const std::optional<ProfileProxyConfiguration>& proxy) const {
        return create(draftID, name, color, installation, proxy, std::nullopt, false, {}, {});
    }

    // Replaces the editable settings of a stored profile; its id, application, adapter and
    // creation time stay. Returns the stored profile.
    virtual AppProfile update(const Uuid& profileID, std::string_view name, ProfileColorToken color,
                              const std::optional<ProfileProxyConfiguration>& proxy,
                              const std::optional<Uuid>& proxyConnectionID,
                              bool allowSystemRouteFallback,
                              const std::vector<ProfileEnvironmentVariable>& environmentVariables,
                              const std::vector<std::string>& launchArguments) const = 0;

    // Removes the profile from the catalog; with `deleteData` also its directory tree.
    virtual void deleteProfile(const Uuid& profileID, bool deleteData) const = 0;

protected:
    ProfileStoring() = default;
    ProfileStoring(const ProfileStoring&) = default;
    ProfileStoring& operator=(const ProfileStoring&) = default;
};

}  // namespace morvanta
