/*
 * Turns the app model's state and the stored menu-bar name mode into what the Settings page shows:
 * name-mode segments, alert switches, and the proxy connection library with its rows. Each
 * function only reads the model and returns plain values.
 */
#include "app/presentation/SettingsPresentation.h"

#include "app/UsagePreferences.h"
#include "core/proxy/VLESSConnection.h"
#include "core/proxy/VLESSConnectionRepository.h"
#include "core/usage/MenuBarUsagePresentation.h"

namespace morvanta {

std::vector<ProfileNameModeSegment> profileNameModeSegments(const std::optional<std::string>& storedNameMode) {
    // Only an absent value falls back to the default's raw value. A present empty or unknown
    // string is kept, and the exact, case-sensitive comparison below then selects no segment, so
    // "Full" selects none.
    const std::string chosen =
        storedNameMode.value_or(std::string(kMenuBarProfileNameModeTable.toRaw(UsagePreferences::defaultProfileNameMode)));
    std::vector<ProfileNameModeSegment> segments;
    for (const MenuBarProfileNameMode mode : kMenuBarProfileNameModeAllCases) {
        const std::string raw(kMenuBarProfileNameModeTable.toRaw(mode));
        segments.push_back({raw, std::string(title(mode)), raw == chosen});
    }
    return segments;
}

bool isProfileNameModeRaw(const std::string& raw) {
    return kMenuBarProfileNameModeTable.fromRaw(raw).has_value();
}

UsageSettingsPresentation usageSettings(const AppModel& model, const std::optional<std::string>& storedNameMode) {
    const bool alerts = model.usageResetNotificationsEnabled();
    const bool quiet = model.doNotDisturbEnabled();
    // Test is on only for alerts on and Do Not Disturb off (true, false). Every other pair gives
    // false.
    return {profileNameModeSegments(storedNameMode), alerts, quiet, alerts && !quiet};
}

ProxyConnectionLibraryPresentation proxyConnectionLibrary(const AppModel& model) {
    const std::vector<VLESSConnection>& connections = model.proxyConnections();
    ProxyConnectionLibraryPresentation library;
    library.count = {"{0} of 50 saved", {std::to_string(connections.size())}};
    // Add stays enabled only below the repository's maximum. The tests pin that maximum at 50, so
    // 49 saved still allows Add and 50 does not.
    library.addEnabled = connections.size() < VLESSConnectionRepository::maximumConnections;
    library.testEnabled = !model.testingProxyConnectionID().has_value();
    for (const VLESSConnection& connection : connections) {
        const auto& results = model.proxyConnectionTestResults();
        const auto result = results.find(connection.id);
        const std::string status = result == results.end() ? "Not tested" : result->second;
        // Green needs the exact untranslated result, so "available" stays plain. A row's Test
        // stays enabled while its own test runs, so if the second of two rows is testing, only
        // that row's Test is on.
        library.rows.push_back({connection.id, connection.name, std::string(displayName(connection.transport)),
                                status, status == kProxyTestAvailable,
                                "settings.proxy.copy." + connection.id.upperString(),
                                model.testingProxyConnectionID() == connection.id,
                                library.testEnabled || model.testingProxyConnectionID() == connection.id});
    }
    library.error = model.proxyConnectionError();
    return library;
}

const char* proxyConnectionCopyTitle(bool copied) noexcept {
    return copied ? "Copied" : "Copy link";
}

}  // namespace morvanta
