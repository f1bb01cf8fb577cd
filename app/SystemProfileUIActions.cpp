/*
 * Carries out a profile view's actions through the file revealer and pasteboard given at
 * construction: it reveals a profile's root folder once its prepared layout validates, reveals its
 * configuration file once validated, and copies a path to the pasteboard.
 */
#include <stdexcept>
#include <utility>

#include "app/ProfileUIActions.h"
#include "core/foundation/ProfilePaths.h"
#include "core/foundation/ProfilePreparer.h"
#include "core/profiles/ProfileConfigurationFile.h"

namespace morvanta {

SystemProfileUIActions::SystemProfileUIActions(std::shared_ptr<FileRevealer> revealer,
                                               std::shared_ptr<Pasteboard> pasteboard)
    : revealer_(std::move(revealer)), pasteboard_(std::move(pasteboard)) {
    // Both are required, so a null one throws here and the actions never check them again.
    if (!revealer_ || !pasteboard_) {
        throw std::invalid_argument("the profile actions need a file revealer and a pasteboard");
    }
}

void SystemProfileUIActions::reveal(const ProfilePaths& paths) {
    // Validation creates nothing, so the default base only names which base may be made.
    const ProfilePreparer preparer(ProfilePaths::currentUserDefaultBaseDirectory().value_or(std::filesystem::path()));
    // A failed validation throws before the reveal, so nothing is shown for paths that do not
    // validate.
    preparer.validatePrepared(paths);
    revealer_->reveal(paths.root);
}

void SystemProfileUIActions::revealConfiguration(const AppProfile& profile, const ProfilePaths& paths) {
    // If validatedURL throws, the revealer is never called.
    revealer_->reveal(ProfileConfigurationFile::validatedURL(profile, paths));
}

void SystemProfileUIActions::copyPath(const std::string& path) {
    // The pasteboard's answer is not reported.
    pasteboard_->clearContents();
    static_cast<void>(pasteboard_->setString(path));
}

}  // namespace morvanta
