#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "app/AppUpdateControlling.h"

// What the update banner and the Settings page's update group show of the update
// controller, and when their controls are enabled.

namespace morvanta {

// The banner across the top of the window: only while the controller shows it and a release
// is offered.
struct AppUpdateBannerPresentation {
    // The offered version, for "Morvanta {0} is available".
    std::string version;

    bool operator==(const AppUpdateBannerPresentation&) const = default;
};

[[nodiscard]] std::optional<AppUpdateBannerPresentation> updateBanner(const AppUpdateControlling& updates);

struct AppUpdateSettingsPresentation {
    struct Release {
        std::string version;
        // Shown as they are, never translated.
        std::string notes;

        bool operator==(const Release&) const = default;
    };

    std::string currentVersion;
    // The version is the catalog's "Unknown", shown in the interface language.
    bool currentVersionUnknown = false;
    // A finished English text (rendered): the progress while a check runs, else the
    // controller's status.
    std::string status;
    // Only after a first successful check.
    std::optional<std::chrono::system_clock::time_point> lastChecked;
    // "Check for Updates": checks can run and none runs now.
    bool checkEnabled = false;
    // Follows the offer alone: it stays after the banner was put off.
    std::optional<Release> release;

    bool operator==(const AppUpdateSettingsPresentation&) const = default;
};

inline constexpr char kCheckingForUpdatesStatus[] = "Checking for updates...";

[[nodiscard]] AppUpdateSettingsPresentation updateSettings(const AppUpdateControlling& updates);

}  // namespace morvanta
