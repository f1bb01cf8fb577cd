#pragma once

#include <string>

#include "core/foundation/ProfilePaths.h"
#include "core/profiles/AppProfile.h"

namespace morvanta {

// The file-manager and clipboard actions on a profile. Declared here so the model can
// hold one; the desktop implementation comes with the actions themselves.
class ProfileUIActions {
public:
    ProfileUIActions() = default;
    ProfileUIActions(const ProfileUIActions&) = delete;
    ProfileUIActions& operator=(const ProfileUIActions&) = delete;
    virtual ~ProfileUIActions() = default;

    // Validates the profile's prepared tree, then shows its root directory. Throws.
    virtual void reveal(const ProfilePaths& paths) = 0;
    // Locates and validates the application's own configuration file, then shows it. Throws.
    virtual void revealConfiguration(const AppProfile& profile, const ProfilePaths& paths) = 0;
    // Puts the path on the clipboard as plain text; nothing is reported.
    virtual void copyPath(const std::string& path) = 0;
};

}  // namespace morvanta
