#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/AppModel.h"

// What the Overview, Applications, Compatibility and Activity pages show of the model and
// when their controls are enabled. Texts are English catalog keys the views render in the
// interface language; colours are names of the platform's standard colours
// (AppPalette.system); symbols are symbol names.

namespace morvanta {

// ---- Shared by the three dashboards ----

// "Built-in verified", "Locally verified" or "Version unverified".
[[nodiscard]] std::string_view compatibilityStatusText(CodexCompatibilityStatus status) noexcept;

struct DashboardMetricPresentation {
    std::string title;
    // Decimal digits without grouping; never translated.
    std::string value;
    std::string icon;
    std::string color;

    bool operator==(const DashboardMetricPresentation&) const = default;
};

// An information card; its symbol is always blue.
struct DashboardCardPresentation {
    std::string title;
    // Rendered in the interface language (a text the catalog does not know stays as it is).
    std::string detail;
    // Appended unchanged after the rendered detail (the bundle path of an installation).
    std::string detailSuffix;
    std::string icon;

    bool operator==(const DashboardCardPresentation&) const = default;
};

// ---- Overview ----

struct OverviewDashboardPresentation {
    // Profiles, Running, VLESS connections.
    std::vector<DashboardMetricPresentation> metrics;
    // The default Codex installation.
    DashboardCardPresentation installation;

    bool operator==(const OverviewDashboardPresentation&) const = default;
};

[[nodiscard]] OverviewDashboardPresentation overviewDashboard(const AppModel& model);

// ---- Applications ----

struct ApplicationProfileRowPresentation {
    std::string id;
    // Shown verbatim.
    std::string name;
    // The colour token's raw value (AppPalette.profileColor).
    std::string color;
    // The lifecycle status text.
    AppLocalizedString status;

    bool operator==(const ApplicationProfileRowPresentation&) const = default;
};

// One card per application bundle, as its oldest profile recorded it.
struct ApplicationCardPresentation {
    // The bundle identifier and the standardised path: the card's identity.
    std::string id;
    std::string displayName;
    std::string marketingVersion;
    std::string buildVersion;
    std::string bundlePath;
    std::vector<ApplicationProfileRowPresentation> profiles;

    bool operator==(const ApplicationCardPresentation&) const = default;
};

// In the order of makeProfileApplicationGroups; empty without profiles.
[[nodiscard]] std::vector<ApplicationCardPresentation> applicationCards(const AppModel& model);

// ---- Compatibility ----

struct CompatibilityRowPresentation {
    std::string label;
    // Shown unchanged unless `translated`.
    std::string value;
    // The value is a catalog text (the launch approval), shown in the interface language.
    bool translated = false;

    bool operator==(const CompatibilityRowPresentation&) const = default;
};

struct UpdateNoticePresentation {
    std::string color;
    std::string icon;
    // A finished English text, rendered by the view.
    std::string text;

    bool operator==(const UpdateNoticePresentation&) const = default;
};

struct CompatibilityDashboardPresentation {
    // "loading", "unavailable" or "available".
    std::string form;
    // The unavailable form's message, verbatim.
    std::string message;

    // The available form.
    std::string displayName;
    std::string bundlePath;
    std::string statusText;
    // Green when launch-approved, else orange.
    std::string statusColor;
    // Application path, Bundle identifier, Version, Architectures, Signing team, Launch approval.
    std::vector<CompatibilityRowPresentation> rows;
    // "idle" (the updater note), "opening" (progress) or "notice".
    std::string updateStatus;
    std::optional<UpdateNoticePresentation> notice;
    bool updateEnabled = false;
    bool recheckEnabled = false;
    // Only for a build that still needs the compatibility check.
    bool showsCheck = false;
    // "Check new version" or "Checking…".
    std::string checkTitle;
    bool checkEnabled = false;

    bool operator==(const CompatibilityDashboardPresentation&) const = default;
};

[[nodiscard]] CompatibilityDashboardPresentation compatibilityDashboard(const AppModel& model);

// ---- Activity ----

struct ActivityKindPresentation {
    ProfileHistoryKind kind;
    // The catalog key of the kind's name, qualified as a kind of event: "Launch" and
    // "Stop" also name the commands, which other languages word differently.
    std::string_view title;
    std::string_view icon;
    std::string_view color;
};

// The five kinds in declaration order.
[[nodiscard]] const std::vector<ActivityKindPresentation>& activityKindPresentations();
[[nodiscard]] const ActivityKindPresentation& activityKindPresentation(ProfileHistoryKind kind);

// "Run " is followed by this: the first group of the identifier's upper-case text.
[[nodiscard]] std::string runLabel(const Uuid& runID);

struct ActivityRowPresentation {
    std::string id;
    std::string icon;
    std::string color;
    std::string kindTitle;
    // English; rendered by the view.
    std::string summary;
    // None when the profile is no longer listed (the view says "Unknown profile").
    std::optional<std::string> profileName;
    std::optional<std::string> runLabel;
    std::chrono::system_clock::time_point occurredAt;

    bool operator==(const ActivityRowPresentation&) const = default;
};

struct PickerOption {
    std::string title;
    // Catalog key (true) or a name shown verbatim (false).
    bool translated = true;
    // The value written to the model's filter; none for "All ...".
    std::optional<std::string> value;

    bool operator==(const PickerOption&) const = default;
};

struct ActivityHistoryPresentation {
    // "Refresh", or "Refreshing…" while loading (then disabled).
    std::string refreshTitle;
    bool refreshEnabled = true;
    std::vector<PickerOption> profileOptions;
    std::vector<PickerOption> kindOptions;
    // Indexes of the model's filters among the options.
    int selectedProfileIndex = 0;
    int selectedKindIndex = 0;
    std::int64_t eventCount = 0;
    // The ignored-entry warning; none for 0.
    std::optional<std::int64_t> ignoredCount;
    // Only when not loading and nothing passes the filters.
    bool showsEmptyState = false;

    bool operator==(const ActivityHistoryPresentation&) const = default;
};

// The page's header, filters and counts.
[[nodiscard]] ActivityHistoryPresentation activityHistory(const AppModel& model);
// The rows of the events that pass the filters, newest first, as the model orders them.
[[nodiscard]] std::vector<ActivityRowPresentation> activityEventRows(const AppModel& model);

}  // namespace morvanta
