#include "ui/ModelValues.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include "core/foundation/EnumTable.h"

namespace morvanta::qml {
namespace {

// The case names of the model's view states, as QML reads them in "kind".
inline constexpr auto kCatalogCaseTable = makeEnumTable<CatalogViewState::Case>(
    "CatalogViewState", {
        {CatalogViewState::Case::failed, "failed"},
        {CatalogViewState::Case::idle, "idle"},
        {CatalogViewState::Case::loading, "loading"},
        {CatalogViewState::Case::loaded, "loaded"},
    });
inline constexpr auto kInstallationCaseTable = makeEnumTable<InstallationViewState::Case>(
    "InstallationViewState", {
        {InstallationViewState::Case::available, "available"},
        {InstallationViewState::Case::unavailable, "unavailable"},
        {InstallationViewState::Case::loading, "loading"},
    });
inline constexpr auto kCreationCaseTable = makeEnumTable<ProfileCreationState::Case>(
    "ProfileCreationState", {
        {ProfileCreationState::Case::failed, "failed"},
        {ProfileCreationState::Case::uncertain, "uncertain"},
        {ProfileCreationState::Case::editing, "editing"},
        {ProfileCreationState::Case::creating, "creating"},
    });
inline constexpr auto kCompatibilityCheckCaseTable = makeEnumTable<CompatibilityCheckViewState::Case>(
    "CompatibilityCheckViewState", {
        {CompatibilityCheckViewState::Case::failed, "failed"},
        {CompatibilityCheckViewState::Case::idle, "idle"},
        {CompatibilityCheckViewState::Case::checking, "checking"},
        {CompatibilityCheckViewState::Case::succeeded, "succeeded"},
    });
inline constexpr auto kCodexUpdateCaseTable = makeEnumTable<CodexUpdateViewState::Case>(
    "CodexUpdateViewState", {
        {CodexUpdateViewState::Case::requested, "requested"},
        {CodexUpdateViewState::Case::installed, "installed"},
        {CodexUpdateViewState::Case::compatibilityRequired, "compatibilityRequired"},
        {CodexUpdateViewState::Case::failed, "failed"},
        {CodexUpdateViewState::Case::idle, "idle"},
        {CodexUpdateViewState::Case::opening, "opening"},
    });
inline constexpr auto kYouTrackCaseTable = makeEnumTable<YouTrackIntegrationViewState::Case>(
    "YouTrackIntegrationViewState", {
        {YouTrackIntegrationViewState::Case::unavailable, "unavailable"},
        {YouTrackIntegrationViewState::Case::unknown, "unknown"},
        {YouTrackIntegrationViewState::Case::notConfigured, "notConfigured"},
        {YouTrackIntegrationViewState::Case::configured, "configured"},
        {YouTrackIntegrationViewState::Case::saving, "saving"},
        {YouTrackIntegrationViewState::Case::deleting, "deleting"},
    });
inline constexpr auto kLifecycleToneTable = makeEnumTable<ProfileLifecycleTone>(
    "ProfileLifecycleTone", {
        {ProfileLifecycleTone::green, "green"},
        {ProfileLifecycleTone::yellow, "yellow"},
        {ProfileLifecycleTone::red, "red"},
        {ProfileLifecycleTone::neutral, "neutral"},
    });
inline constexpr auto kUsageKindTable = makeEnumTable<CodexProfileUsageAvailability::Kind>(
    "CodexProfileUsageAvailability", {
        {CodexProfileUsageAvailability::Kind::available, "available"},
        {CodexProfileUsageAvailability::Kind::stale, "stale"},
        {CodexProfileUsageAvailability::Kind::unavailable, "unavailable"},
    });

QString text(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

QVariantMap withKind(std::string_view kind, const std::string& message = {}) {
    return QVariantMap{{"kind", text(kind)}, {"message", QString::fromStdString(message)}};
}

QVariant fromJson(const nlohmann::json& json) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(json.dump())).toVariant();
}

QVariant runToQml(const ProfileRunMetadata& run) {
    return QVariantMap{
        {"runID", toQml(run.runID)},
        {"rootPID", run.rootPID},
        {"startedAt", toQml(run.startedAt)},
        {"logPath", QString::fromStdString(run.logURL.string())},
        {"exitCode", run.exitCode ? QVariant(*run.exitCode) : QVariant::fromValue(nullptr)},
        {"terminationSignal",
         run.terminationSignal ? QVariant(*run.terminationSignal) : QVariant::fromValue(nullptr)},
        {"continuityWarning", toQml(run.continuityWarning)},
    };
}

}  // namespace

QVariant toQml(bool value) {
    return value;
}

QVariant toQml(std::int64_t value) {
    return QVariant::fromValue<qint64>(value);
}

QVariant toQml(const std::string& value) {
    return QString::fromStdString(value);
}

QVariant toQml(const Uuid& id) {
    return QString::fromStdString(id.upperString());
}

QVariant toQml(std::chrono::system_clock::time_point time) {
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
}

QVariant toQml(const AppLocalizedString& localized) {
    QStringList arguments;
    for (const std::string& argument : localized.arguments) {
        arguments.append(QString::fromStdString(argument));
    }
    return QVariantMap{{"key", QString::fromStdString(localized.key)}, {"arguments", arguments}};
}

QVariant toQml(AppSection section) {
    return text(toRaw(section));
}

QVariant toQml(ProfileCatalogDurability durability) {
    return text(toRaw(durability));
}

QVariant toQml(ProfileHistoryKind kind) {
    return text(toRaw(kind));
}

QVariant toQml(const CatalogViewState& state) {
    return withKind(kCatalogCaseTable.toRaw(state.kind()), state.message());
}

QVariant toQml(const InstallationViewState& state) {
    QVariantMap object = withKind(kInstallationCaseTable.toRaw(state.kind()), state.message());
    object.insert("installation", state.installation() != nullptr ? fromJson(*state.installation())
                                                                  : QVariant::fromValue(nullptr));
    return object;
}

QVariant toQml(const ProfileCreationState& state) {
    return withKind(kCreationCaseTable.toRaw(state.kind()), state.message());
}

QVariant toQml(const CompatibilityCheckViewState& state) {
    return withKind(kCompatibilityCheckCaseTable.toRaw(state.kind()), state.message());
}

QVariant toQml(const CodexUpdateViewState& state) {
    QVariantMap object = withKind(kCodexUpdateCaseTable.toRaw(state.kind()), state.message());
    object.insert("marketing", QString::fromStdString(state.marketing()));
    object.insert("build", QString::fromStdString(state.build()));
    return object;
}

QVariant toQml(const YouTrackIntegrationViewState& state) {
    return withKind(kYouTrackCaseTable.toRaw(state.kind()), state.message());
}

QVariant toQml(const AppProfile& profile) {
    QStringList variableNames;
    for (const ProfileEnvironmentVariable& variable : profile.environmentVariables) {
        variableNames.append(QString::fromStdString(variable.name));
    }
    QStringList arguments;
    for (const std::string& argument : profile.launchArguments) {
        arguments.append(QString::fromStdString(argument));
    }
    QVariant proxy = QVariant::fromValue(nullptr);
    if (profile.proxy) {
        proxy = QVariantMap{{"scheme", text(toRaw(profile.proxy->scheme()))},
                            {"host", QString::fromStdString(profile.proxy->host())},
                            {"port", profile.proxy->port()},
                            {"endpoint", QString::fromStdString(profile.proxy->endpoint())}};
    }
    return QVariantMap{
        {"id", toQml(profile.id)},
        {"name", QString::fromStdString(profile.name)},
        {"color", text(toRaw(profile.color))},
        {"application",
         QVariantMap{{"displayName", QString::fromStdString(profile.application.displayName)},
                     {"bundleIdentifier", QString::fromStdString(profile.application.bundleIdentifier)},
                     {"bundlePath", QString::fromStdString(profile.application.bundlePath)},
                     {"marketingVersion", QString::fromStdString(profile.application.marketingVersion)},
                     {"buildVersion", QString::fromStdString(profile.application.buildVersion)}}},
        {"adapterIdentifier", QString::fromStdString(profile.adapterIdentifier)},
        {"proxy", proxy},
        {"proxyConnectionID", toQml(profile.proxyConnectionID)},
        {"allowSystemRouteFallback", profile.allowSystemRouteFallback},
        // Names only: a stored value is never shown.
        {"environmentVariableNames", variableNames},
        {"launchArguments", arguments},
        {"createdAt", toQml(profile.createdAt)},
    };
}

QVariant toQml(const ProfileDiagnosticsReport& report) {
    return fromJson(report);
}

QVariant toQml(const ProfileLifecycleViewState& state) {
    const ProfileLifecyclePresentation presentation = lifecyclePresentation(state);
    std::optional<std::string> message;
    std::optional<std::string> retry;
    if (const auto* recovery = std::get_if<ProfileLifecycleViewState::RecoveryRequired>(&state.value())) {
        message = recovery->message;
    } else if (const auto* unavailable = std::get_if<ProfileLifecycleViewState::StatusUnavailable>(&state.value())) {
        message = unavailable->message;
    } else if (const ProfileLifecycleFailure* failure = state.failure()) {
        message = failure->message;
        if (failure->retry) {
            retry = std::string(toRaw(*failure->retry));
        }
    }
    const ProfileRunMetadata* run = state.run();
    if (run == nullptr && state.failure() != nullptr && state.failure()->run) {
        run = &*state.failure()->run;
    }
    QVariant restoredProxy = QVariant::fromValue(nullptr);
    if (const auto* restored = std::get_if<ProfileLifecycleViewState::RestoredRunning>(&state.value())) {
        restoredProxy = text(toRaw(restored->proxy));
    }
    return QVariantMap{
        {"kind", text(caseName(state.kind()))},
        {"identifier", text(lifecycleStateIdentifier(state))},
        {"text", toQml(presentation.text)},
        {"icon", QString::fromStdString(presentation.icon)},
        {"tone", text(kLifecycleToneTable.toRaw(presentation.tone))},
        {"action", toQml(presentation.action)},
        {"actionTitle", toQml(presentation.actionTitle)},
        {"isProgress", presentation.isProgress},
        {"helpText", toQml(lifecycleHelpText(state))},
        {"message", toQml(message)},
        {"retry", toQml(retry)},
        {"restoredProxy", restoredProxy},
        {"run", run != nullptr ? runToQml(*run) : QVariant::fromValue(nullptr)},
    };
}

QVariant toQml(ProfileLifecycleAction action) {
    return text(toRaw(action));
}

QVariant toQml(const CodexProfileUsageAvailability& usage) {
    QVariantMap object{{"kind", text(kUsageKindTable.toRaw(usage.kind()))}};
    object.insert("reason", usage.reason() ? QVariant(text(kCodexUsageUnavailableReasonTable.toRaw(*usage.reason())))
                                           : QVariant::fromValue(nullptr));
    const auto& snapshot = usage.snapshot();
    object.insert("remainingPercent",
                  snapshot && snapshot->canonicalRemainingPercent()
                      ? toQml(*snapshot->canonicalRemainingPercent())
                      : QVariant::fromValue(nullptr));
    object.insert("accountIdentifier", snapshot ? toQml(snapshot->accountIdentifier()) : QVariant::fromValue(nullptr));
    object.insert("observedAt", snapshot ? toQml(snapshot->observedAt()) : QVariant::fromValue(nullptr));
    return object;
}

QVariant toQml(const ProfileTrafficState& traffic) {
    std::string_view kind = "unavailable";
    if (traffic.isObserved()) {
        kind = "observed";
    } else if (traffic == ProfileTrafficState::notObserved()) {
        kind = "notObserved";
    }
    return QVariantMap{{"kind", text(kind)}, {"observedAt", toQml(traffic.observedAt())}};
}

QVariant toQml(const ProfileProxyHealth& health) {
    QVariantMap object{{"externalIP", QVariant::fromValue(nullptr)},
                       {"reason", QVariant::fromValue(nullptr)},
                       {"checkedAt", QVariant::fromValue(nullptr)}};
    if (const auto* available = health.as<ProfileProxyHealth::Available>()) {
        object.insert("kind", "available");
        object.insert("externalIP", toQml(available->externalIP));
        object.insert("checkedAt", toQml(available->checkedAt));
    } else if (const auto* unavailable = health.as<ProfileProxyHealth::Unavailable>()) {
        object.insert("kind", "unavailable");
        object.insert("reason", toQml(unavailable->reason));
        object.insert("checkedAt", toQml(unavailable->checkedAt));
    } else if (health.as<ProfileProxyHealth::Unverified>() != nullptr) {
        object.insert("kind", "unverified");
    } else {
        object.insert("kind", "checking");
    }
    return object;
}

QVariant toQml(const ProxyIncident& incident) {
    return QVariantMap{
        {"id", toQml(incident.id)},
        {"context", text(kProxyIncidentContextTable.toRaw(incident.context))},
        {"profileID", toQml(incident.profileID)},
        {"connectionID", toQml(incident.connectionID)},
        {"profileName", QString::fromStdString(incident.profileName)},
        {"proxyName", QString::fromStdString(incident.proxyName)},
        {"occurredAt", toQml(incident.occurredAt)},
        {"title", QString::fromStdString(incident.title())},
        {"message", QString::fromStdString(incident.message())},
    };
}

QVariant toQml(const UsageResetNotice& notice) {
    // The message in every interface language, so a change of language needs no new value.
    QVariantMap messages;
    for (const AppLanguage language : kAppLanguageAllCases) {
        messages.insert(text(toRaw(language)), QString::fromStdString(notice.localizedMessage(language)));
    }
    QVariantList windows;
    for (const CodexUsageResetWindow& window : notice.windows) {
        windows.append(QVariantMap{
            {"durationMinutes", toQml(window.durationMinutes)},
            {"remainingPercent", toQml(window.remainingPercent)},
        });
    }
    return QVariantMap{
        {"id", toQml(notice.id)},
        {"title", QString::fromStdString(notice.title)},
        {"message", QString::fromStdString(notice.message)},
        {"messages", messages},
        {"profileName", toQml(notice.profileName)},
        {"windows", windows},
    };
}

QVariant toQml(const VLESSConnection& connection) {
    return QVariantMap{
        {"id", toQml(connection.id)},
        {"name", QString::fromStdString(connection.name)},
        {"createdAt", toQml(connection.createdAt)},
        {"updatedAt", toQml(connection.updatedAt)},
        {"transport", text(toRaw(connection.transport))},
    };
}

QVariant toQml(const ProfileHistoryEvent& event) {
    return QVariantMap{
        {"id", QString::fromStdString(event.id)},
        {"profileID", toQml(event.profileID)},
        {"kind", toQml(event.kind)},
        {"occurredAt", toQml(event.occurredAt)},
        {"summary", QString::fromStdString(event.summary)},
        {"runID", toQml(event.runID)},
    };
}

QVariant toQml(const ProfileDraft& draft) {
    QVariantList variables;
    for (const ProfileEnvironmentVariableDraft& row : draft.environmentVariables) {
        // A preserved value stays in the model: the row only says it keeps one.
        variables.append(QVariantMap{{"id", toQml(row.id)},
                                     {"name", QString::fromStdString(row.name)},
                                     {"value", QString::fromStdString(row.value)},
                                     {"keepsStoredValue", row.preservedValue.has_value()}});
    }
    QVariantList arguments;
    for (const ProfileLaunchArgumentDraft& row : draft.launchArguments) {
        arguments.append(QVariantMap{{"id", toQml(row.id)}, {"value", QString::fromStdString(row.value)}});
    }
    return QVariantMap{
        {"application", text(kProfileDraftApplicationTable.toRaw(draft.application))},
        {"id", toQml(draft.id)},
        {"name", QString::fromStdString(draft.name)},
        {"color", text(toRaw(draft.color))},
        {"networkRoute", text(kProfileDraftNetworkRouteTable.toRaw(draft.networkRoute))},
        {"proxyScheme", text(toRaw(draft.proxyScheme))},
        {"proxyHost", QString::fromStdString(draft.proxyHost)},
        {"proxyPort", QString::fromStdString(draft.proxyPort)},
        {"proxyConnectionID", toQml(draft.proxyConnectionID)},
        {"allowSystemRouteFallback", draft.allowSystemRouteFallback},
        {"environmentVariables", variables},
        {"launchArguments", arguments},
        {"step", toQml(draft.step)},
    };
}

QVariant toQml(const ProfileDeletionRequest& request) {
    return QVariantMap{
        {"profileID", toQml(request.profileID)},
        {"profileName", QString::fromStdString(request.profileName)},
        {"dataPath", QString::fromStdString(request.dataPath)},
        {"confirmation", QString::fromStdString(request.confirmation)},
        {"deleteData", request.deleteData},
    };
}

QVariant toQml(const SidebarRow& row) {
    return QVariantMap{
        {"section", toQml(row.section)},
        {"title", QString::fromStdString(row.title)},
        {"icon", QString::fromStdString(row.icon)},
        {"identifier", QString::fromStdString(row.identifier)},
        {"selected", row.selected},
    };
}

QVariant toQml(const RootPage& page) {
    return QVariantMap{
        {"section", toQml(page.section)},
        {"title", QString::fromStdString(page.title)},
        {"icon", QString::fromStdString(page.icon)},
        {"page", QString::fromStdString(page.page)},
        {"placeholderIdentifier", QString::fromStdString(page.placeholderIdentifier)},
    };
}

QVariant toQml(const std::vector<RootSheetPresentation>& sheets) {
    QVariantMap object;
    for (const RootSheetPresentation& sheet : sheets) {
        object.insert(text(kRootSheetTable.toRaw(sheet.sheet)),
                      QVariantMap{
                          {"identity", toQml(sheet.identity)},
                          {"content", QString::fromStdString(sheet.content)},
                          {"title", QString::fromStdString(sheet.title)},
                      });
    }
    return object;
}

namespace {

QVariant dialogText(const DialogText& shown) {
    return QVariantMap{{"text", QString::fromStdString(shown.text)}, {"isKey", shown.isKey}};
}

}  // namespace

QVariant toQml(const std::vector<RootAlertPresentation>& alerts) {
    QVariantMap object;
    for (const RootAlertPresentation& alert : alerts) {
        QVariantList buttons;
        for (const AlertButton& button : alert.buttons) {
            buttons.append(QVariantMap{{"title", QString::fromStdString(button.title)},
                                       {"role", text(kAlertButtonRoleTable.toRaw(button.role))}});
        }
        object.insert(text(kRootAlertTable.toRaw(alert.alert)),
                      QVariantMap{
                          {"title", dialogText(alert.title)},
                          {"message", dialogText(alert.message)},
                          {"buttons", buttons},
                      });
    }
    return object;
}

QVariant toQml(const AppUpdateBannerPresentation& banner) {
    return QVariantMap{{"version", QString::fromStdString(banner.version)}};
}

QVariant toQml(const AppUpdateSettingsPresentation& settings) {
    QVariant release = QVariant::fromValue(nullptr);
    if (settings.release) {
        release = QVariantMap{{"version", QString::fromStdString(settings.release->version)},
                              {"notes", QString::fromStdString(settings.release->notes)}};
    }
    return QVariantMap{
        {"currentVersion", QString::fromStdString(settings.currentVersion)},
        {"status", QString::fromStdString(settings.status)},
        {"lastChecked", toQml(settings.lastChecked)},
        {"checkEnabled", settings.checkEnabled},
        {"release", release},
    };
}

QVariant toQml(const ProfileDeletionSheetPresentation& sheet) {
    QVariant request = QVariant::fromValue(nullptr);
    if (sheet.request) {
        request = QVariantMap{
            {"removes", toQml(sheet.request->removes)},
            {"dataLine", toQml(sheet.request->dataLine)},
            {"dataLineWarns", sheet.request->dataLineWarns},
            {"prompt", toQml(sheet.request->prompt)},
            {"confirmation", QString::fromStdString(sheet.request->confirmation)},
            {"deleteData", sheet.request->deleteData},
        };
    }
    return QVariantMap{{"request", request}, {"canConfirm", sheet.canConfirm}};
}

QVariant toQml(const UsageSettingsPresentation& settings) {
    QVariantList modes;
    for (const ProfileNameModeSegment& segment : settings.nameModes) {
        modes.append(QVariantMap{{"raw", QString::fromStdString(segment.raw)},
                                 {"title", QString::fromStdString(segment.title)},
                                 {"selected", segment.selected}});
    }
    return QVariantMap{
        {"nameModes", modes},
        {"resetAlertsEnabled", settings.resetAlertsEnabled},
        {"doNotDisturbEnabled", settings.doNotDisturbEnabled},
        {"testEnabled", settings.testEnabled},
    };
}

QVariant toQml(const ProxyConnectionLibraryPresentation& library) {
    QVariantList rows;
    for (const ProxyConnectionRowPresentation& row : library.rows) {
        rows.append(QVariantMap{
            {"id", toQml(row.id)},
            {"name", QString::fromStdString(row.name)},
            {"transport", QString::fromStdString(row.transport)},
            {"status", QString::fromStdString(row.status)},
            {"statusAvailable", row.statusAvailable},
            {"copyIdentifier", QString::fromStdString(row.copyIdentifier)},
        });
    }
    return QVariantMap{
        {"count", toQml(library.count)},
        {"addEnabled", library.addEnabled},
        {"testEnabled", library.testEnabled},
        {"rows", rows},
        {"error", toQml(library.error)},
        {"copyTitle", QString::fromUtf8(proxyConnectionCopyTitle(false))},
        {"copiedTitle", QString::fromUtf8(proxyConnectionCopyTitle(true))},
    };
}

std::optional<Uuid> uuidFromQml(const QVariant& value) {
    if (!value.isValid() || value.isNull() || value.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return Uuid::parse(value.toString().toStdString());
}

}  // namespace morvanta::qml
