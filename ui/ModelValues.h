#pragma once

#include <QVariant>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/AppModel.h"
#include "app/presentation/ProfileFormPresentation.h"
#include "app/presentation/DashboardPresentation.h"
#include "app/presentation/ProfileDeletionPresentation.h"
#include "app/presentation/ProfileSettingsPresentation.h"
#include "app/presentation/RootDialogs.h"
#include "app/presentation/ProfilesPresentation.h"
#include "app/presentation/RootPresentation.h"
#include "app/presentation/SettingsPresentation.h"
#include "app/presentation/UpdatePresentation.h"
#include "app/presentation/WizardPresentation.h"

// The model's values as QML sees them. Each state with cases becomes an object whose
// "kind" names the case, beside its payload; identifiers are upper-case UUID texts, times
// are QDateTime in UTC, enumerations their raw texts, and an absent optional is null.
// Texts the views translate stay keys: presentation texts come as {key, arguments}.
//
// What a view must never show stays out: a stored environment value (only the variable
// names of a profile, and whether a draft row keeps a stored value).

namespace morvanta::qml {

[[nodiscard]] QVariant toQml(bool value);
[[nodiscard]] QVariant toQml(std::int64_t value);
[[nodiscard]] QVariant toQml(const std::string& text);
[[nodiscard]] QVariant toQml(const Uuid& id);
[[nodiscard]] QVariant toQml(std::chrono::system_clock::time_point time);
[[nodiscard]] QVariant toQml(const AppLocalizedString& text);

[[nodiscard]] QVariant toQml(AppSection section);
[[nodiscard]] QVariant toQml(ProfileCatalogDurability durability);
[[nodiscard]] QVariant toQml(ProfileHistoryKind kind);
[[nodiscard]] QVariant toQml(const CatalogViewState& state);
[[nodiscard]] QVariant toQml(const InstallationViewState& state);
[[nodiscard]] QVariant toQml(const ProfileCreationState& state);
[[nodiscard]] QVariant toQml(const CompatibilityCheckViewState& state);
[[nodiscard]] QVariant toQml(const CodexUpdateViewState& state);
[[nodiscard]] QVariant toQml(const YouTrackIntegrationViewState& state);

[[nodiscard]] QVariant toQml(const AppProfile& profile);
[[nodiscard]] QVariant toQml(const ProfileDiagnosticsReport& report);
// The state, its presentation (text, icon, tone, action, progress), its help text and
// identifier word, its message and its run.
[[nodiscard]] QVariant toQml(const ProfileLifecycleViewState& state);
[[nodiscard]] QVariant toQml(ProfileLifecycleAction action);
[[nodiscard]] QVariant toQml(const CodexProfileUsageAvailability& usage);
[[nodiscard]] QVariant toQml(const ProfileTrafficState& traffic);
[[nodiscard]] QVariant toQml(const ProfileProxyHealth& health);
[[nodiscard]] QVariant toQml(const ProxyIncident& incident);
[[nodiscard]] QVariant toQml(const UsageResetNotice& notice);
[[nodiscard]] QVariant toQml(const VLESSConnection& connection);
[[nodiscard]] QVariant toQml(const ProfileHistoryEvent& event);
[[nodiscard]] QVariant toQml(const ProfileDraft& draft);
[[nodiscard]] QVariant toQml(const ProfileDeletionRequest& request);

// The views' presentation (app/presentation).
[[nodiscard]] QVariant toQml(const SidebarRow& row);
[[nodiscard]] QVariant toQml(const RootPage& page);
// Objects keyed by the sheet's or alert's raw name; a sheet or alert that is not up is absent.
[[nodiscard]] QVariant toQml(const std::vector<RootSheetPresentation>& sheets);
[[nodiscard]] QVariant toQml(const std::vector<RootAlertPresentation>& alerts);
[[nodiscard]] QVariant toQml(const AppUpdateBannerPresentation& banner);
[[nodiscard]] QVariant toQml(const AppUpdateSettingsPresentation& settings);
[[nodiscard]] QVariant toQml(const StepTitleTexts& title);
[[nodiscard]] QVariant toQml(const ColorSwatchPresentation& swatch);
[[nodiscard]] QVariant toQml(const ProfileFormPresentation& form);
[[nodiscard]] QVariant toQml(const RouteOption& option);
[[nodiscard]] QVariant toQml(const ConnectionOption& option);
[[nodiscard]] QVariant toQml(const VLESSRoutePresentation& route);
[[nodiscard]] QVariant toQml(const CapabilityPresentation& capability);
[[nodiscard]] QVariant toQml(const ProxyConnectionEditorItem& item);
[[nodiscard]] QVariant toQml(StatusTone tone);
[[nodiscard]] QVariant toQml(const ChipPresentation& chip);
[[nodiscard]] QVariant toQml(const DiagnosticRowPresentation& row);
[[nodiscard]] QVariant toQml(const InspectorItem& item);
[[nodiscard]] QVariant toQml(const LifecycleControl& control);
[[nodiscard]] QVariant toQml(const ProfileCardPresentation& card);
[[nodiscard]] QVariant toQml(const ProfileInspectorPresentation& inspector);
[[nodiscard]] QVariant toQml(const ProfilesPagePresentation& page);
[[nodiscard]] QVariant toQml(const OverviewDashboardPresentation& overview);
[[nodiscard]] QVariant toQml(const ApplicationCardPresentation& card);
[[nodiscard]] QVariant toQml(const CompatibilityDashboardPresentation& compatibility);
[[nodiscard]] QVariant toQml(const ActivityRowPresentation& row);
// Everything but the rows, which are the facade's list "activityRows".
[[nodiscard]] QVariant toQml(const ActivityHistoryPresentation& activity);
// The wizard in every interface language, keyed by language code.
[[nodiscard]] QVariant newProfileWizardToQml(const AppModel& model);
[[nodiscard]] QVariant toQml(const ProfileDeletionSheetPresentation& sheet);
[[nodiscard]] QVariant toQml(const ProfileSettingsSheetPresentation& sheet);
[[nodiscard]] QVariant toQml(const UsageSettingsPresentation& settings);
[[nodiscard]] QVariant toQml(const ProxyConnectionRowPresentation& row);
[[nodiscard]] QVariant toQml(const ProxyConnectionLibraryPresentation& library);

template <typename T>
[[nodiscard]] QVariant toQml(const std::optional<T>& value);
template <typename T>
[[nodiscard]] QVariant toQml(const std::map<Uuid, T>& map);
template <typename T>
[[nodiscard]] QVariant toQml(const std::vector<T>& list);

template <typename T>
[[nodiscard]] QVariant toQml(const std::optional<T>& value) {
    return value ? toQml(*value) : QVariant::fromValue(nullptr);
}

// A map keyed by profile or connection: an object keyed by upper-case identifier.
template <typename T>
[[nodiscard]] QVariant toQml(const std::map<Uuid, T>& map) {
    QVariantMap object;
    for (const auto& [id, value] : map) {
        object.insert(QString::fromStdString(id.upperString()), toQml(value));
    }
    return object;
}

// A list: an array in the list's order.
template <typename T>
[[nodiscard]] QVariant toQml(const std::vector<T>& list) {
    QVariantList array;
    array.reserve(static_cast<qsizetype>(list.size()));
    for (const T& value : list) {
        array.append(toQml(value));
    }
    return array;
}

// An identifier from QML: upper or lower case; none for anything else (null, empty too).
[[nodiscard]] std::optional<Uuid> uuidFromQml(const QVariant& value);
// The same from a text: none for anything but a UUID.
[[nodiscard]] std::optional<Uuid> uuidFromText(const QString& text);

}  // namespace morvanta::qml
