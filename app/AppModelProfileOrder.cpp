/*
 * Answers main-thread queries about the selected profile and about which installation may launch.
 * selectedProfile looks the selected ID up in the profile list. installationStateFor maps a
 * draft's application to its installation state. The verified accessors run that state through
 * launchApproved, which yields a copy only for an approved, available installation.
 */
#include <algorithm>

#include "app/AppModel.h"

// The selected profile and the installations the model offers as usable.

namespace morvanta {
namespace {

std::optional<CodexInstallation> launchApproved(const InstallationViewState& state) {
    const CodexInstallation* installation = state.installation();
    // Any one failing check, including an available state without an installation, yields empty.
    if (state.kind() != InstallationViewState::Case::available || installation == nullptr ||
        !isLaunchApproved(installation->compatibilityStatus)) {
        return std::nullopt;
    }
    return *installation;
}

}  // namespace

std::optional<AppProfile> AppModel::selectedProfile() const {
    assertMainThread();
    const std::optional<Uuid>& selected = selectedProfileID();
    if (!selected) {
        return std::nullopt;
    }
    const std::vector<AppProfile>& listed = profiles();
    const auto found = std::find_if(listed.begin(), listed.end(),
                                    [&selected](const AppProfile& each) { return each.id == *selected; });
    // A selection whose ID is no longer listed yields empty, the same as no selection.
    if (found == listed.end()) {
        return std::nullopt;
    }
    return *found;
}

const InstallationViewState& AppModel::installationStateFor(ProfileDraft::Application application) const {
    assertMainThread();
    switch (application) {
        case ProfileDraft::Application::claude:
            return claudeInstallationState();
        case ProfileDraft::Application::zcode:
            return zcodeInstallationState();
        case ProfileDraft::Application::chrome:
            return chromeInstallationState();
        case ProfileDraft::Application::codex:
            // Codex has no state of its own here and falls through to the general installation
            // state.
            break;
    }
    return installationState();
}

std::optional<CodexInstallation> AppModel::verifiedInstallation() const {
    assertMainThread();
    return launchApproved(installationState());
}

std::optional<CodexInstallation> AppModel::verifiedDraftInstallation() const {
    assertMainThread();
    const std::optional<ProfileDraft>& open = draft();
    if (!open) {
        // With no draft open, the general installation state decides.
        return verifiedInstallation();
    }
    return launchApproved(installationStateFor(open->application));
}

}  // namespace morvanta
