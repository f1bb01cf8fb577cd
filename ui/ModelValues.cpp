/*
 * Converts the model's values and presentation structs into the QVariant maps, lists and strings
 * that QML reads, and turns ids coming back from QML into Uuid. Enum cases become names through
 * the EnumTable tables or toRaw. View states become a map whose kind names the case, usually with
 * a message. Where this code handles an absent part itself, it stores an explicit null instead of
 * leaving the key out. The reset notice and the new-profile wizard depend on the interface
 * language, so they are built once per AppLanguage and keyed by its name. Larger converters call
 * the smaller overloads, so a leaf's shape is the same wherever it is embedded.
 */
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
// Like the catalog table, each table maps a case to the exact string QML compares against in kind.
// Renaming an entry changes what the views receive.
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
// Tone names of a lifecycle presentation, emitted as tone in the lifecycle map.
inline constexpr auto kLifecycleToneTable = makeEnumTable<ProfileLifecycleTone>(
    "ProfileLifecycleTone", {
        {ProfileLifecycleTone::green, "green"},
        {ProfileLifecycleTone::yellow, "yellow"},
        {ProfileLifecycleTone::red, "red"},
        {ProfileLifecycleTone::neutral, "neutral"},
    });
// Kinds of usage availability, emitted as kind in the usage map.
inline constexpr auto kUsageKindTable = makeEnumTable<CodexProfileUsageAvailability::Kind>(
    "CodexProfileUsageAvailability", {
        {CodexProfileUsageAvailability::Kind::available, "available"},
        {CodexProfileUsageAvailability::Kind::stale, "stale"},
        {CodexProfileUsageAvailability::Kind::unavailable, "unavailable"},
    });

// Passes pointer and size instead of relying on a terminating NUL, since a string_view need not
// end in one. The bytes are read as UTF-8.
QString text(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// Every state map gets both keys. A state without a message gets an empty string, not a missing
// entry.
QVariantMap withKind(std::string_view kind, const std::string& message = {}) {
    return QVariantMap{{"kind", text(kind)}, {"message", QString::fromStdString(message)}};
}

// Round-trips through JSON text: nlohmann dumps the value and Qt parses it back into nested maps,
// lists and scalars. By default, nlohmann's dump throws on a string that is not valid UTF-8.
QVariant fromJson(const nlohmann::json& json) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(json.dump())).toVariant();
}

// A missing exit code or signal becomes null, so the view can tell "none recorded" apart from code
// 0. The log path is the text of logURL.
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

// Stored as qint64, so the variant keeps the 64-bit integer type.
QVariant toQml(std::int64_t value) {
    return QVariant::fromValue<qint64>(value);
}

QVariant toQml(const std::string& value) {
    return QString::fromStdString(value);
}

// Ids go to QML in upper case; uuidFromQml and uuidFromText parse such text back.
QVariant toQml(const Uuid& id) {
    return QString::fromStdString(id.upperString());
}

// Truncated to whole milliseconds, the unit QDateTime is built from here, and marked UTC. For
// example, 1,500 microseconds after the epoch becomes 1 ms.
QVariant toQml(std::chrono::system_clock::time_point time) {
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
}

// Sends the key and its arguments instead of a rendered string, so the view can format it in
// whatever language is current.
QVariant toQml(const AppLocalizedString& localized) {
    QStringList arguments;
    for (const std::string& argument : localized.arguments) {
        arguments.append(QString::fromStdString(argument));
    }
    return QVariantMap{{"key", QString::fromStdString(localized.key)}, {"arguments", arguments}};
}

// Enums with a toRaw name reach QML as that name.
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

// installation is null when the state holds no installation JSON. Otherwise it is that JSON as
// nested maps through the round trip.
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

// The update state also carries the marketing and build versions as strings, which may be empty.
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
    // proxy stays null when the profile has none. Otherwise it carries the scheme name, host, port
    // and endpoint text.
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

// The report goes through the JSON round trip, so it reaches QML as nested maps and lists.
QVariant toQml(const ProfileDiagnosticsReport& report) {
    return fromJson(report);
}

QVariant toQml(const ProfileLifecycleViewState& state) {
    // The chip text, icon, tone and action come from the presentation. The message, retry, run and
    // restored proxy come from the state's variant below.
    const ProfileLifecyclePresentation presentation = lifecyclePresentation(state);
    std::optional<std::string> message;
    std::optional<std::string> retry;
    // The message comes from the first case that has one: recovery required, then status
    // unavailable, then a failure. Only a failure can supply retry, and only when it names one.
    // Otherwise message and retry stay empty and go through the optional overload.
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
    // The run shown is the state's own run. When the state has none, the run recorded with its
    // failure is used; with neither, run is null.
    const ProfileRunMetadata* run = state.run();
    if (run == nullptr && state.failure() != nullptr && state.failure()->run) {
        run = &*state.failure()->run;
    }
    QVariant restoredProxy = QVariant::fromValue(nullptr);
    // restoredProxy holds a route name only for a restored running state; every other case leaves
    // it null.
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
    // reason is null unless the availability carries one.
    object.insert("reason", usage.reason() ? QVariant(text(kCodexUsageUnavailableReasonTable.toRaw(*usage.reason())))
                                           : QVariant::fromValue(nullptr));
    const auto& snapshot = usage.snapshot();
    // remainingPercent is null when there is no snapshot or the snapshot has no canonical
    // percentage. The account and observation time are null only when there is no snapshot.
    object.insert("remainingPercent",
                  snapshot && snapshot->canonicalRemainingPercent()
                      ? toQml(*snapshot->canonicalRemainingPercent())
                      : QVariant::fromValue(nullptr));
    object.insert("accountIdentifier", snapshot ? toQml(snapshot->accountIdentifier()) : QVariant::fromValue(nullptr));
    object.insert("observedAt", snapshot ? toQml(snapshot->observedAt()) : QVariant::fromValue(nullptr));
    return object;
}

QVariant toQml(const ProfileTrafficState& traffic) {
    // Observed is checked first. A state equal to notObserved() reads as notObserved, and any
    // other state falls through as unavailable. observedAt is passed as the state reports it in
    // every case.
    std::string_view kind = "unavailable";
    if (traffic.isObserved()) {
        kind = "observed";
    } else if (traffic == ProfileTrafficState::notObserved()) {
        kind = "notObserved";
    }
    return QVariantMap{{"kind", text(kind)}, {"observedAt", toQml(traffic.observedAt())}};
}

QVariant toQml(const ProfileProxyHealth& health) {
    // All three detail keys start as null, so every kind yields the same set of keys and each
    // branch fills only what its case has.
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
        // Any alternative other than the three checked above is reported as checking.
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
    // Each reset window gives its length in minutes and what was left, in the notice's order.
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
    // Unlike the stored profile, a draft sends each variable's editable value. keepsStoredValue is
    // true exactly when the row holds a preserved value.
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

// Keyed by sheet name, so the view looks a sheet up directly. If two entries name the same sheet,
// the later one replaces the earlier, since a QVariantMap keeps one value per key.
QVariant toQml(const std::vector<RootSheetPresentation>& sheets) {
    QVariantMap object;
    for (const RootSheetPresentation& sheet : sheets) {
        object.insert(text(kRootSheetTable.toRaw(sheet.sheet)),
                      QVariantMap{
                          {"identity", toQml(sheet.identity)},
                          {"content", QString::fromStdString(sheet.content)},
                          {"closable", sheet.closable},
                      });
    }
    return object;
}

namespace {

// The text, its isKey flag and its arguments pass through unchanged; how to render them is left to
// the view.
QVariant dialogText(const DialogText& shown) {
    QStringList arguments;
    for (const std::string& argument : shown.arguments) {
        arguments.append(QString::fromStdString(argument));
    }
    return QVariantMap{{"text", QString::fromStdString(shown.text)}, {"isKey", shown.isKey}, {"arguments", arguments}};
}

}  // namespace

// Keyed by alert name like the sheets, with the same rule for duplicates. Buttons keep the alert's
// order, each with its title and role name.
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
    // release is null when the settings know of no release; otherwise it carries that release's
    // version and notes.
    QVariant release = QVariant::fromValue(nullptr);
    if (settings.release) {
        release = QVariantMap{{"version", QString::fromStdString(settings.release->version)},
                              {"notes", QString::fromStdString(settings.release->notes)}};
    }
    return QVariantMap{
        {"currentVersion", QString::fromStdString(settings.currentVersion)},
        {"currentVersionUnknown", settings.currentVersionUnknown},
        {"status", QString::fromStdString(settings.status)},
        {"lastChecked", toQml(settings.lastChecked)},
        {"checkEnabled", settings.checkEnabled},
        {"release", release},
    };
}

QVariant toQml(const StepTitleTexts& title) {
    return QVariantMap{{"title", QString::fromStdString(title.title)},
                       {"detail", QString::fromStdString(title.detail)}};
}

QVariant toQml(const ColorSwatchPresentation& swatch) {
    return QVariantMap{{"token", QString::fromStdString(swatch.token)},
                       {"accessibilityLabel", toQml(swatch.accessibilityLabel)},
                       {"selected", swatch.selected}};
}

QVariant toQml(const ProfileFormPresentation& form) {
    return QVariantMap{
        {"dataPath", QString::fromStdString(form.dataPath)},
        {"swatches", toQml(form.swatches)},
        {"environmentError", QString::fromStdString(form.environmentError)},
        {"argumentsError", QString::fromStdString(form.argumentsError)},
        {"routeValid", form.routeValid},
    };
}

QVariant toQml(const RouteOption& option) {
    return QVariantMap{{"value", QString::fromStdString(option.value)},
                       {"label", QString::fromStdString(option.label)},
                       {"translated", option.translated}};
}

QVariant toQml(const ConnectionOption& option) {
    return QVariantMap{{"id", QString::fromStdString(option.id)},
                       {"label", QString::fromStdString(option.label)},
                       {"translated", option.translated}};
}

QVariant toQml(const VLESSRoutePresentation& route) {
    return QVariantMap{
        {"options", toQml(route.options)},
        {"hasConnections", route.hasConnections},
        {"addLabel", QString::fromStdString(route.addLabel)},
        {"addEnabled", route.addEnabled},
        {"showsLimitCaption", route.showsLimitCaption},
    };
}

QVariant toQml(const CapabilityPresentation& capability) {
    return QVariantMap{{"title", QString::fromStdString(capability.title)},
                       {"detail", QString::fromStdString(capability.detail)},
                       {"tone", QString::fromStdString(capability.tone)}};
}

QVariant toQml(const ProxyConnectionEditorItem& item) {
    return QVariantMap{{"id", toQml(item.id)},
                       {"connectionID", toQml(item.connectionID)},
                       {"originalName", QString::fromStdString(item.originalName)},
                       {"draftID", toQml(item.draftID)}};
}

// Every tone in chips, diagnostic rows and inspector items goes through this one table, so they
// share the same names.
QVariant toQml(StatusTone tone) {
    return text(kStatusToneTable.toRaw(tone));
}

QVariant toQml(const ChipPresentation& chip) {
    return QVariantMap{
        {"text", toQml(chip.text)},
        {"icon", QString::fromStdString(chip.icon)},
        {"tone", toQml(chip.tone)},
        {"help", toQml(chip.help)},
    };
}

QVariant toQml(const DiagnosticRowPresentation& row) {
    return QVariantMap{
        {"title", QString::fromStdString(row.title)},
        {"detail", QString::fromStdString(row.detail)},
        {"icon", QString::fromStdString(row.icon)},
        {"tone", toQml(row.tone)},
        {"word", QString::fromStdString(row.word)},
        {"identifier", QString::fromStdString(row.identifier)},
    };
}

QVariant toQml(const InspectorItem& item) {
    return QVariantMap{
        {"kind", item.kind == InspectorItem::Kind::field ? QStringLiteral("field") : QStringLiteral("message")},
        {"title", toQml(item.title)},
        {"value", QString::fromStdString(item.value)},
        {"time", toQml(item.time)},
        {"tone", toQml(item.tone)},
        {"identifier", QString::fromStdString(item.identifier)},
    };
}

QVariant toQml(const LifecycleControl& control) {
    // The array is indexed by the integer value of control.kind, so it must follow the order of
    // that enum's cases; a case beyond its three entries has no name here.
    static constexpr const char* kinds[] = {"none", "button", "progress"};
    return QVariantMap{
        {"kind", QString::fromLatin1(kinds[static_cast<int>(control.kind)])},
        {"title", toQml(control.title)},
        {"icon", QString::fromStdString(control.icon)},
        {"primary", control.primary},
        {"enabled", control.enabled},
        {"identifier", QString::fromStdString(control.identifier)},
    };
}

QVariant toQml(const ProfileCardPresentation& card) {
    return QVariantMap{
        {"identifier", QString::fromStdString(card.identifier)},
        {"lifecycleChip", toQml(card.lifecycleChip)},
        {"lifecycleChipIdentifier", QString::fromStdString(card.lifecycleChipIdentifier)},
        {"lifecycleButton", toQml(card.lifecycleButton)},
        {"directoryChip", toQml(card.directoryChip)},
        {"compatibilityChip", toQml(card.compatibilityChip)},
        {"vlessChip", toQml(card.vlessChip)},
        {"testingProxy", card.testingProxy},
        {"trafficChip", toQml(card.trafficChip)},
        {"trafficIdentifier", QString::fromStdString(card.trafficIdentifier)},
        {"restoredChip", toQml(card.restoredChip)},
    };
}

// Chips, fields, controls and diagnostics go through their own overloads, so they have the same
// shape here as on the profile cards.
QVariant toQml(const ProfileInspectorPresentation& inspector) {
    return QVariantMap{
        {"profileID", toQml(inspector.profileID)},
        {"name", QString::fromStdString(inspector.name)},
        {"applicationName", QString::fromStdString(inspector.applicationName)},
        {"bundlePath", QString::fromStdString(inspector.bundlePath)},
        {"lifecycleChip", toQml(inspector.lifecycleChip)},
        {"lifecycleChipIdentifier", QString::fromStdString(inspector.lifecycleChipIdentifier)},
        {"compatibilityChip", toQml(inspector.compatibilityChip)},
        {"fields", toQml(inspector.fields)},
        {"route", toQml(inspector.network.route)},
        {"endpointCheck", QString::fromStdString(inspector.network.endpointCheck)},
        {"trafficDetail", QString::fromStdString(inspector.trafficDetail)},
        {"showsProxyHealth", inspector.showsProxyHealth},
        {"proxyHealth", toQml(inspector.proxyHealth)},
        {"testingThisProfile", inspector.testingThisProfile},
        {"canTestProxy", inspector.canTestProxy},
        {"lifecycleDetails", toQml(inspector.lifecycleDetails)},
        {"diagnostics", toQml(inspector.diagnostics)},
        {"canDelete", inspector.canDelete},
        {"offersConfiguration", inspector.offersConfiguration},
        {"lifecycleControl", toQml(inspector.lifecycleControl)},
    };
}

QVariant toQml(const ProfilesPagePresentation& page) {
    // Indexed by the integer value of page.content, so the order must follow that enum's cases,
    // just like the lifecycle control kinds.
    static constexpr const char* contents[] = {"loading", "error", "empty", "list"};
    QVariantList groups;
    for (const ProfileGroupPresentation& group : page.groups) {
        // A group lists the ids of its profiles, not the profiles themselves; the view resolves
        // them elsewhere.
        groups.append(QVariantMap{
            {"id", QString::fromStdString(group.id)},
            {"displayName", QString::fromStdString(group.displayName)},
            {"bundlePath", QString::fromStdString(group.bundlePath)},
            {"profileIDs", toQml(group.profileIDs)},
        });
    }
    return QVariantMap{
        {"content", QString::fromLatin1(contents[static_cast<int>(page.content)])},
        {"failureMessage", QString::fromStdString(page.failureMessage)},
        {"canRefresh", page.canRefresh},
        {"profileCount", toQml(page.profileCount)},
        {"applicationCount", toQml(page.applicationCount)},
        {"runningCount", toQml(page.runningCount)},
        {"showsDevelopmentStorage", page.showsDevelopmentStorage},
        {"baseDirectory", QString::fromStdString(page.baseDirectory)},
        {"showsDurabilityNotice", page.showsDurabilityNotice},
        {"showsCompatibilityNotice", page.showsCompatibilityNotice},
        {"compatibilityChecking", page.compatibilityChecking},
        {"canCheckCompatibility", page.canCheckCompatibility},
        {"groups", groups},
    };
}

QVariant toQml(const OverviewDashboardPresentation& overview) {
    QVariantList metrics;
    for (const DashboardMetricPresentation& metric : overview.metrics) {
        metrics.append(QVariantMap{
            {"title", QString::fromStdString(metric.title)},
            {"value", QString::fromStdString(metric.value)},
            {"icon", QString::fromStdString(metric.icon)},
            {"color", QString::fromStdString(metric.color)},
        });
    }
    const DashboardCardPresentation& card = overview.installation;
    // The installation card is one nested map of title, detail, detail suffix and icon beside the
    // metric list.
    return QVariantMap{
        {"metrics", metrics},
        {"installation", QVariantMap{
                             {"title", QString::fromStdString(card.title)},
                             {"detail", QString::fromStdString(card.detail)},
                             {"detailSuffix", QString::fromStdString(card.detailSuffix)},
                             {"icon", QString::fromStdString(card.icon)},
                         }},
    };
}

QVariant toQml(const ApplicationCardPresentation& card) {
    QVariantList profiles;
    for (const ApplicationProfileRowPresentation& row : card.profiles) {
        profiles.append(QVariantMap{
            {"id", QString::fromStdString(row.id)},
            {"name", QString::fromStdString(row.name)},
            {"color", QString::fromStdString(row.color)},
            {"status", toQml(row.status)},
        });
    }
    return QVariantMap{
        {"id", QString::fromStdString(card.id)},
        {"displayName", QString::fromStdString(card.displayName)},
        {"marketingVersion", QString::fromStdString(card.marketingVersion)},
        {"buildVersion", QString::fromStdString(card.buildVersion)},
        {"bundlePath", QString::fromStdString(card.bundlePath)},
        {"profiles", profiles},
    };
}

QVariant toQml(const CompatibilityDashboardPresentation& compatibility) {
    QVariantList rows;
    for (const CompatibilityRowPresentation& row : compatibility.rows) {
        rows.append(QVariantMap{{"label", QString::fromStdString(row.label)},
                                {"value", QString::fromStdString(row.value)},
                                {"translated", row.translated}});
    }
    // notice is null unless the compatibility presentation has one; otherwise it carries color,
    // icon and text.
    QVariant notice = QVariant::fromValue(nullptr);
    if (compatibility.notice) {
        notice = QVariantMap{
            {"color", QString::fromStdString(compatibility.notice->color)},
            {"icon", QString::fromStdString(compatibility.notice->icon)},
            {"text", QString::fromStdString(compatibility.notice->text)},
        };
    }
    return QVariantMap{
        {"form", QString::fromStdString(compatibility.form)},
        {"message", QString::fromStdString(compatibility.message)},
        {"displayName", QString::fromStdString(compatibility.displayName)},
        {"bundlePath", QString::fromStdString(compatibility.bundlePath)},
        {"statusText", QString::fromStdString(compatibility.statusText)},
        {"statusColor", QString::fromStdString(compatibility.statusColor)},
        {"rows", rows},
        {"updateStatus", QString::fromStdString(compatibility.updateStatus)},
        {"notice", notice},
        {"updateEnabled", compatibility.updateEnabled},
        {"recheckEnabled", compatibility.recheckEnabled},
        {"showsCheck", compatibility.showsCheck},
        {"checkTitle", QString::fromStdString(compatibility.checkTitle)},
        {"checkEnabled", compatibility.checkEnabled},
    };
}

namespace {

// Options keep their order, and each becomes title, translated flag and value. The activity map
// sends its selected indices as plain numbers next to these lists.
QVariantList pickerOptions(const std::vector<PickerOption>& options) {
    QVariantList list;
    for (const PickerOption& option : options) {
        list.append(QVariantMap{
            {"title", QString::fromStdString(option.title)},
            {"translated", option.translated},
            {"value", toQml(option.value)},
        });
    }
    return list;
}

}  // namespace

namespace {

// Wizard chips already carry their tone as text, so no table is involved.
QVariant wizardValue(const WizardChip& chip) {
    return QVariantMap{{"text", QString::fromStdString(chip.text)},
                       {"icon", QString::fromStdString(chip.icon)},
                       {"tone", QString::fromStdString(chip.tone)}};
}

// Each review or preview row says whether its value is a path, leaving its display to the view.
QVariantList wizardValue(const std::vector<WizardRow>& rows) {
    QVariantList list;
    for (const WizardRow& row : rows) {
        list.append(QVariantMap{{"title", QString::fromStdString(row.title)},
                                {"value", QString::fromStdString(row.value)},
                                {"isPath", row.isPath}});
    }
    return list;
}

}  // namespace

QVariant toQml(const ActivityRowPresentation& row) {
    return QVariantMap{
        {"id", QString::fromStdString(row.id)},
        {"icon", QString::fromStdString(row.icon)},
        {"color", QString::fromStdString(row.color)},
        {"kindTitle", QString::fromStdString(row.kindTitle)},
        {"summary", QString::fromStdString(row.summary)},
        {"profileName", toQml(row.profileName)},
        {"runLabel", toQml(row.runLabel)},
        {"occurredAt", toQml(row.occurredAt)},
    };
}

QVariant toQml(const ActivityHistoryPresentation& activity) {
    return QVariantMap{
        {"refreshTitle", QString::fromStdString(activity.refreshTitle)},
        {"refreshEnabled", activity.refreshEnabled},
        {"profileOptions", pickerOptions(activity.profileOptions)},
        {"kindOptions", pickerOptions(activity.kindOptions)},
        {"selectedProfileIndex", activity.selectedProfileIndex},
        {"selectedKindIndex", activity.selectedKindIndex},
        {"eventCount", toQml(activity.eventCount)},
        {"ignoredCount", toQml(activity.ignoredCount)},
        {"showsEmptyState", activity.showsEmptyState},
    };
}

namespace {

QVariant wizardValue(const WizardFramePresentation& frame) {
    QVariantList progress;
    for (const WizardProgressMarker& marker : frame.progress) {
        progress.append(QVariantMap{
            {"number", toQml(marker.number)},
            {"name", QString::fromStdString(marker.name)},
            {"filled", marker.filled},
            {"checkmark", marker.checkmark},
            {"current", marker.current},
            {"upcoming", marker.upcoming},
            {"connector", QString(marker.connector == WizardConnector::none     ? "none"
                                  : marker.connector == WizardConnector::accent ? "accent"
                                                                                : "border")},
        });
    }
    // message is null when the frame has none; otherwise it carries text and a tone given as text.
    QVariant message = QVariant::fromValue(nullptr);
    if (frame.message) {
        message = QVariantMap{{"text", QString::fromStdString(frame.message->text)},
                              {"tone", QString::fromStdString(frame.message->tone)}};
    }
    return QVariantMap{
        {"step", toQml(frame.step)},
        {"progress", progress},
        {"progressIdentifier", QString::fromStdString(frame.progressIdentifier)},
        {"secondaryEnabled", frame.secondaryEnabled},
        {"showsBack", frame.showsBack},
        {"creating", frame.creating},
        {"primaryLabel", QString::fromStdString(frame.primaryLabel)},
        {"primaryIdentifier", QString::fromStdString(frame.primaryIdentifier)},
        {"primaryAccessibilityLabel", QString::fromStdString(frame.primaryAccessibilityLabel)},
        {"primaryEnabled", frame.primaryEnabled},
        {"message", message},
    };
}

QVariant wizardValue(const ApplicationStepPresentation& step) {
    QVariantList segments;
    for (const auto& segment : step.segments) {
        segments.append(QVariantMap{{"application", QString::fromStdString(segment.application)},
                                    {"title", QString::fromStdString(segment.title)}});
    }
    // card is null when the step has none. Its approval uses the same chip shape as the preview's
    // compatibility.
    QVariant card = QVariant::fromValue(nullptr);
    if (step.card) {
        card = QVariantMap{{"path", QString::fromStdString(step.card->path)},
                           {"displayName", QString::fromStdString(step.card->displayName)},
                           {"version", QString::fromStdString(step.card->version)},
                           {"approval", wizardValue(step.card->approval)}};
    }
    return QVariantMap{
        {"segments", segments},
        {"selected", QString::fromStdString(step.selected)},
        {"loading", step.loading},
        {"unavailableMessage", toQml(step.unavailableMessage)},
        {"card", card},
        {"offersCompatibilityCheck", step.offersCompatibilityCheck},
        {"checking", step.checking},
    };
}

QVariant wizardValue(const NewProfileWizardPresentation& wizard) {
    QVariantList review;
    for (const WizardReviewSection& section : wizard.review) {
        review.append(QVariantMap{{"title", QString::fromStdString(section.title)}, {"rows", wizardValue(section.rows)}});
    }
    const WizardPreviewPresentation& preview = wizard.preview;
    // The wizard becomes one map: frame, application step, review sections with their rows, and a
    // preview.
    return QVariantMap{
        {"frame", wizardValue(wizard.frame)},
        {"application", wizardValue(wizard.application)},
        {"review", review},
        {"preview", QVariantMap{
                        {"iconPath", QString::fromStdString(preview.iconPath)},
                        {"color", QString::fromStdString(preview.color)},
                        {"name", QString::fromStdString(preview.name)},
                        {"applicationName", QString::fromStdString(preview.applicationName)},
                        {"compatibility", wizardValue(preview.compatibility)},
                        {"fields", wizardValue(preview.fields)},
                    }},
    };
}

}  // namespace

// The draft is derived once, then the whole wizard is built for each language and keyed by the
// language's name, so a language change needs no new value. Each call does one full build per
// language.
QVariant newProfileWizardToQml(const AppModel& model) {
    QVariantMap languages;
    const ProfileDraft draft = wizardDraft(model.draft());
    for (const AppLanguage language : kAppLanguageAllCases) {
        languages.insert(text(toRaw(language)), wizardValue(newProfileWizard(model, draft, language)));
    }
    return languages;
}

QVariant toQml(const ProfileDeletionSheetPresentation& sheet) {
    // request is null when the sheet has none; canConfirm is sent either way.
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

QVariant toQml(const ProfileSettingsSheetPresentation& sheet) {
    return QVariantMap{
        {"editable", sheet.editable},
        {"notEditableReason", QString::fromStdString(sheet.notEditableReason)},
        {"nameValid", sheet.nameValid},
        {"saving", sheet.saving},
        {"cancelEnabled", sheet.cancelEnabled},
        {"saveEnabled", sheet.saveEnabled},
        {"saveLabel", QString::fromStdString(sheet.saveLabel)},
    };
}

QVariant toQml(const UsageSettingsPresentation& settings) {
    QVariantList modes;
    // Each name-mode segment carries its raw value, its title and whether it is the selected one.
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

QVariant toQml(const ProxyConnectionRowPresentation& row) {
    return QVariantMap{
        {"id", toQml(row.id)},
        {"name", QString::fromStdString(row.name)},
        {"transport", QString::fromStdString(row.transport)},
        {"status", QString::fromStdString(row.status)},
        {"statusAvailable", row.statusAvailable},
        {"copyIdentifier", QString::fromStdString(row.copyIdentifier)},
        {"testing", row.testing},
        {"testEnabled", row.testEnabled},
    };
}

QVariant toQml(const ProxyConnectionLibraryPresentation& library) {
    QVariantList rows;
    for (const ProxyConnectionRowPresentation& row : library.rows) {
        rows.append(toQml(row));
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
    // Only a valid, non-null variant holding a QString is read. Numbers, lists, undefined and null
    // all give nullopt before any parsing.
    if (!value.isValid() || value.isNull() || value.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return uuidFromText(value.toString());
}

std::optional<Uuid> uuidFromText(const QString& text) {
    // The text is converted to UTF-8, and Uuid::parse's optional is returned as is.
    return Uuid::parse(text.toStdString());
}

}  // namespace morvanta::qml
