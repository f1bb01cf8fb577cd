/*
 * Maps the update controller's state into the banner and the Settings page's update group. It
 * reads every value from the controller on each call.
 */
#include "app/presentation/UpdatePresentation.h"

namespace morvanta {

std::optional<AppUpdateBannerPresentation> updateBanner(const AppUpdateControlling& updates) {
    // The banner needs both the controller's switch and an offered release. If either is missing,
    // there is no banner.
    if (!updates.bannerVisible() || !updates.release()) {
        return std::nullopt;
    }
    return AppUpdateBannerPresentation{updates.release()->version};
}

AppUpdateSettingsPresentation updateSettings(const AppUpdateControlling& updates) {
    AppUpdateSettingsPresentation shown;
    shown.currentVersion = updates.currentVersion();
    shown.currentVersionUnknown = shown.currentVersion == kUnknownAppVersion;
    shown.status = updates.isChecking() ? kCheckingForUpdatesStatus : updates.status();
    shown.lastChecked = updates.lastChecked();
    // Disabled while a check runs, even when checks are possible.
    shown.checkEnabled = updates.canCheck() && !updates.isChecking();
    if (const auto& release = updates.release()) {
        shown.release = AppUpdateSettingsPresentation::Release{release->version, release->notes};
    }
    return shown;
}

}  // namespace morvanta
