#pragma once

#include <memory>
#include <string>

#include "app/DesktopServices.h"
#include "core/foundation/ProfilePaths.h"
#include "core/profiles/AppProfile.h"

namespace morvanta {

// The file-manager and clipboard actions on a profile. The two reveals read the profile's
// tree and wait for the file manager (FileRevealer), so they run off the main thread.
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

// The actions on the desktop: a checked profile directory or configuration file goes to
// the injected file revealer, a path to the injected pasteboard. The profile's tree is
// validated against the effective user's default base, whatever base the model uses.
class SystemProfileUIActions final : public ProfileUIActions {
public:
    SystemProfileUIActions(std::shared_ptr<FileRevealer> revealer, std::shared_ptr<Pasteboard> pasteboard);

    void reveal(const ProfilePaths& paths) override;
    void revealConfiguration(const AppProfile& profile, const ProfilePaths& paths) override;
    void copyPath(const std::string& path) override;

private:
    std::shared_ptr<FileRevealer> revealer_;
    std::shared_ptr<Pasteboard> pasteboard_;
};

}  // namespace morvanta
