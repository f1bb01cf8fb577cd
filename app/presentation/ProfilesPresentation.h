#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/AppModel.h"
#include "app/AppViewStates.h"
#include "app/ProfileDraft.h"
#include "app/ProfileLifecyclePresentation.h"
#include "app/ProfileOrder.h"
#include "app/presentation/NetworkPresentation.h"
#include "app/ProxyIncident.h"
#include "core/foundation/AppLocalizedString.h"
#include "core/foundation/EnumTable.h"
#include "core/profiles/ProfileDiagnostics.h"
#include "core/sidecar/ProfileTrafficObserver.h"
#include "core/proxy/VLESSConnection.h"

// What the Profiles page, its cards and its inspector show: texts as English keys (with
// their arguments), symbol names and tones. Pure functions of their arguments.

namespace morvanta {

// The colour family of a chip, message or notice; QML maps it to AppPalette.tone.
enum class StatusTone : std::uint8_t { green, yellow, red, violet, blue, neutral };

inline constexpr auto kStatusToneTable = makeEnumTable<StatusTone>(
    "StatusTone", {
        {StatusTone::green, "green"},
        {StatusTone::yellow, "yellow"},
        {StatusTone::red, "red"},
        {StatusTone::violet, "violet"},
        {StatusTone::blue, "blue"},
        {StatusTone::neutral, "neutral"},
    });

[[nodiscard]] StatusTone statusTone(ProfileLifecycleTone tone) noexcept;

// One StatusChip: its text (rendered in the interface language), symbol, tone and help.
struct ChipPresentation {
    AppLocalizedString text;
    std::string icon;
    StatusTone tone = StatusTone::neutral;
    AppLocalizedString help;

    bool operator==(const ChipPresentation&) const = default;
};

// ---- Diagnostics ----

// The English title of a diagnostic check; an identifier it does not know passes through.
[[nodiscard]] std::string diagnosticTitle(std::string_view identifier);

struct DiagnosticRowPresentation {
    std::string title;
    std::string detail;
    std::string icon;
    StatusTone tone = StatusTone::neutral;
    // "Pass", "Pending" or "Fail".
    std::string word;
    // "diagnostic.<identifier>.<status>"
    std::string identifier;

    bool operator==(const DiagnosticRowPresentation&) const = default;
};

[[nodiscard]] DiagnosticRowPresentation diagnosticRowPresentation(const DiagnosticCheck& check);

// ---- Traffic ----

enum class ProfileTrafficPresentationTone : std::uint8_t { pass, pending, unavailable };

// The time of an observation plays no part: two observed states present alike.
struct ProfileTrafficPresentation {
    std::string text;
    std::string detail;
    std::string icon;
    ProfileTrafficPresentationTone tone = ProfileTrafficPresentationTone::pending;
    // The accessibility word: "observed", "not-observed" or "unavailable".
    std::string identifier;

    explicit ProfileTrafficPresentation(const ProfileTrafficState& state);
    bool operator==(const ProfileTrafficPresentation&) const = default;
};

// The traffic chip: green when observed, neutral when not, yellow when unavailable.
[[nodiscard]] ChipPresentation profileTrafficChip(const ProfileTrafficState& state);

// ---- Installed application ----

// About the installation of a profile's (or the wizard's) application.
[[nodiscard]] ChipPresentation profileCompatibilityChip(const InstallationViewState& state,
                                                        ProfileDraft::Application application);
[[nodiscard]] AppLocalizedString profileCompatibilityHelp(const InstallationViewState& state,
                                                          ProfileDraft::Application application);

// ---- Profile card ----

// The status of the first "profileDirectories" check; pending without one.
[[nodiscard]] DiagnosticStatus directoryStatus(const std::optional<ProfileDiagnosticsReport>& diagnostics);
// The data-folder chip: none once the directories passed.
[[nodiscard]] std::optional<ChipPresentation> directoryWarningPresentation(DiagnosticStatus status);
// The VLESS chip: none without a connection; the text is final (not translated again
// except for its template).
[[nodiscard]] std::optional<ChipPresentation> vlessStatus(const std::optional<VLESSConnectionLabel>& connection,
                                                          const ProfileLifecycleViewState& lifecycle,
                                                          const std::optional<ProfileProxyHealth>& health);
// The restored-route chip: only for a restored run whose proxy status applies.
[[nodiscard]] std::optional<ChipPresentation> restoredRouteChip(const ProfileLifecycleViewState& lifecycle);

// ---- Inspector ----

// The run the inspector shows for a state: the carried metadata, a failure's run, or none.
[[nodiscard]] std::optional<ProfileRunMetadata> lifecycleRunMetadata(const ProfileLifecycleViewState& state);

// One inspector field or message, in order.
struct InspectorItem {
    enum class Kind : std::uint8_t { field, message };
    Kind kind = Kind::field;
    // The field's title, or the message's text.
    AppLocalizedString title;
    // The field's value shown as it is; for a date field, empty and `time` set.
    std::string value;
    std::optional<std::chrono::system_clock::time_point> time;
    StatusTone tone = StatusTone::neutral;
    // "" or the identifier tests find the item by.
    std::string identifier;

    bool operator==(const InspectorItem&) const = default;
};

// The proxy health block of a profile of the application: absent health reads as unverified.
[[nodiscard]] std::vector<InspectorItem> proxyHealthDetails(const std::optional<ProfileProxyHealth>& health,
                                                            ProfileDraft::Application application);
// The run, the lifecycle message and the state's explanation.
[[nodiscard]] std::vector<InspectorItem> lifecycleDetails(const ProfileLifecycleViewState& state,
                                                          const std::optional<std::string>& message,
                                                          const std::optional<std::string>& launchBlockReason);

// The inspector's lifecycle control: a button, a progress row, or nothing.
struct LifecycleControl {
    enum class Kind : std::uint8_t { none, button, progress };
    Kind kind = Kind::none;
    AppLocalizedString title;
    std::string icon;
    bool primary = false;
    bool enabled = false;
    std::string identifier;

    bool operator==(const LifecycleControl&) const = default;
};

// `owner` starts the identifier: "profile.inspector" gives "profile.inspector.launch".
[[nodiscard]] LifecycleControl lifecycleControl(const ProfileLifecyclePresentation& presentation,
                                                bool actionAvailable, std::string_view owner = "profile.inspector");

// ---- Page ----

enum class ProfilesContent : std::uint8_t { loading, error, empty, list };

[[nodiscard]] ProfilesContent profilesContent(const CatalogViewState& catalog, bool hasProfiles);
// Refresh: not while the catalog loads nor while a lifecycle operation runs.
[[nodiscard]] bool canRefreshProfiles(const CatalogViewState& catalog, bool lifecycleOperationRunning);
// The compatibility notice: only for an available installation of an unverified version.
[[nodiscard]] bool showsCompatibilityNotice(const InstallationViewState& installation);
[[nodiscard]] bool canCheckCompatibility(const CompatibilityCheckViewState& check, bool lifecycleOperationRunning);
[[nodiscard]] bool isCheckingCompatibility(const CompatibilityCheckViewState& check);

// ---- Over the model: what each part of the page shows now ----

// "profile.<lower-case uuid>", the start of every identifier of a profile's card.
[[nodiscard]] std::string profileCardIdentifier(const Uuid& profileID);

struct ProfileCardPresentation {
    std::string identifier;
    ChipPresentation lifecycleChip;
    // "profile.<uuid>.state.<state>"
    std::string lifecycleChipIdentifier;
    // A button, a progress (the card draws no progress row: it keeps the button busy) or none.
    LifecycleControl lifecycleButton;
    std::optional<ChipPresentation> directoryChip;
    ChipPresentation compatibilityChip;
    std::optional<ChipPresentation> vlessChip;
    // A test of the profile's connection runs, started here or anywhere else.
    bool testingProxy = false;
    ChipPresentation trafficChip;
    std::string trafficIdentifier;
    std::optional<ChipPresentation> restoredChip;

    bool operator==(const ProfileCardPresentation&) const = default;
};

[[nodiscard]] ProfileCardPresentation profileCardPresentation(const AppModel& model, const AppProfile& profile);

struct ProfileInspectorPresentation {
    Uuid profileID;
    std::string name;
    std::string applicationName;
    std::string bundlePath;
    ChipPresentation lifecycleChip;
    std::string lifecycleChipIdentifier;
    ChipPresentation compatibilityChip;
    // Application path, profile data location, launch adapter.
    std::vector<InspectorItem> fields;
    ProfileNetworkPresentation network;
    std::string trafficDetail;
    // A saved connection or a manual proxy: the health block and "Test connection".
    bool showsProxyHealth = false;
    std::vector<InspectorItem> proxyHealth;
    bool testingThisProfile = false;
    // No test of any connection or profile runs.
    bool canTestProxy = false;
    std::vector<InspectorItem> lifecycleDetails;
    std::vector<DiagnosticRowPresentation> diagnostics;
    bool canDelete = false;
    // Only an application with a configuration file of its own offers to show it.
    bool offersConfiguration = false;
    LifecycleControl lifecycleControl;

    bool operator==(const ProfileInspectorPresentation&) const = default;
};

// None without a selected profile.
[[nodiscard]] std::optional<ProfileInspectorPresentation> profileInspectorPresentation(const AppModel& model);

struct ProfileGroupPresentation {
    // Bundle identifier and standardised path, joined by a line feed.
    std::string id;
    std::string displayName;
    std::string bundlePath;
    std::vector<Uuid> profileIDs;

    bool operator==(const ProfileGroupPresentation&) const = default;
};

struct ProfilesPagePresentation {
    ProfilesContent content = ProfilesContent::loading;
    std::string failureMessage;
    bool canRefresh = false;
    std::int64_t profileCount = 0;
    // Groups, so one application at two paths counts twice.
    std::int64_t applicationCount = 0;
    std::int64_t runningCount = 0;
    bool showsDevelopmentStorage = false;
    std::string baseDirectory;
    bool showsDurabilityNotice = false;
    bool showsCompatibilityNotice = false;
    bool compatibilityChecking = false;
    bool canCheckCompatibility = false;
    std::vector<ProfileGroupPresentation> groups;

    bool operator==(const ProfilesPagePresentation&) const = default;
};

[[nodiscard]] ProfilesPagePresentation profilesPagePresentation(const AppModel& model);

}  // namespace morvanta
