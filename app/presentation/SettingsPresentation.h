#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/AppModel.h"
#include "core/foundation/AppLocalizedString.h"

// What the Settings page and its connection library show, and when their controls are
// enabled. Texts are keys (AppLocalizedString) or finished English texts from the model;
// connection and transport names stay as they are.

namespace morvanta {

// ---- The menu-bar name mode and the alert switches ----

struct ProfileNameModeSegment {
    // The mode's raw value: what choosing the segment stores.
    std::string raw;
    // "Full", "1 character", "2 characters": a finished English text.
    std::string title;
    bool selected = false;

    bool operator==(const ProfileNameModeSegment&) const = default;
};

// One segment per mode, in declaration order. An absent stored value selects the default
// (two characters); a stored value that names no mode selects none, while the label reads
// it as the default.
[[nodiscard]] std::vector<ProfileNameModeSegment> profileNameModeSegments(
    const std::optional<std::string>& storedNameMode);

struct UsageSettingsPresentation {
    std::vector<ProfileNameModeSegment> nameModes;
    bool resetAlertsEnabled = true;
    bool doNotDisturbEnabled = false;
    // "Test notification": only while alerts are on and Do Not Disturb is off.
    bool testEnabled = false;

    bool operator==(const UsageSettingsPresentation&) const = default;
};

[[nodiscard]] UsageSettingsPresentation usageSettings(const AppModel& model,
                                                      const std::optional<std::string>& storedNameMode);

// The picker stores only a mode's raw value; anything else is refused (false).
[[nodiscard]] bool isProfileNameModeRaw(const std::string& raw);

// ---- The connection library ----

struct ProxyConnectionRowPresentation {
    Uuid id;
    std::string name;
    // The transport's display name.
    std::string transport;
    // The last test's result, or "Not tested": a finished English text.
    std::string status;
    // Green: the model's untranslated result is exactly "Available".
    bool statusAvailable = false;
    // "settings.proxy.copy." and the upper-case identifier.
    std::string copyIdentifier;
    // Its test runs: its "Test" shows the spinner and keeps the focus, taking no press.
    bool testing = false;
    // Its "Test" is enabled while no test runs, and while its own does (busy, it keeps the
    // focus a disabled control would drop).
    bool testEnabled = true;

    bool operator==(const ProxyConnectionRowPresentation&) const = default;
};

struct ProxyConnectionLibraryPresentation {
    // "{0} of 50 saved".
    AppLocalizedString count;
    // "Add VLESS": below the limit.
    bool addEnabled = true;
    // Every "Test": while no connection test runs.
    bool testEnabled = true;
    std::vector<ProxyConnectionRowPresentation> rows;
    // The "Proxy connection" alert's message while the model holds an error (the view
    // holds the alert back while its editor is open).
    std::optional<std::string> error;

    bool operator==(const ProxyConnectionLibraryPresentation&) const = default;
};

[[nodiscard]] ProxyConnectionLibraryPresentation proxyConnectionLibrary(const AppModel& model);

// The copy button's title: "Copied" for the row copied last, else "Copy link".
[[nodiscard]] const char* proxyConnectionCopyTitle(bool copied) noexcept;

}  // namespace morvanta
