/*
 * Publishes an AppModel to QML as a frozen property map. Each model field becomes a property, each
 * list becomes a KeyedListModel, and values built from several fields are recomputed after each
 * batch of changes. The model's change notices reach fieldChanged, which updates that field's
 * property and records the field. When the batch is flushed, refreshDependents rebuilds only the
 * lists whose dependencies changed, or that declare none, and then every derived value. Views
 * change nothing by assigning properties; they call the methods below, which parse QML values,
 * return false on malformed input, and start the model's asynchronous operations detached and tied
 * to this facade's lifetime.
 */
#include "ui/AppModelFacade.h"

#include <QJSEngine>
#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <utility>

#include "app/PreferenceKeys.h"
#include "ui/ModelValues.h"

namespace morvanta {

using qml::toQml;
using qml::uuidFromQml;
using qml::uuidFromText;

namespace {

// ---- The published fields ----

struct FieldReader {
    // Reports which AppModelField this entry stands for; fieldChanged matches incoming notices
    // against it.
    AppModelField (*field)(const AppModel&);
    // Converts the member's current value with toQml; the result is what the property of that name
    // holds.
    QVariant (*read)(const AppModel&);
};

// Member is a pointer to an AppModel member that can be called for its value and asked for its
// field(). Both lambdas capture nothing, so they convert to the plain function pointers
// FieldReader stores.
template <auto Member>
constexpr FieldReader fieldReader() {
    // Member is a template argument rather than a captured variable, which is why these lambdas
    // can use it and still have no captures.
    return {[](const AppModel& model) { return (model.*Member).field(); },
            [](const AppModel& model) { return toQml((model.*Member)()); }};
}

// Every field shown as a property of its own name. The lists (profiles, proxyConnections,
// activityEvents) are list models instead; see kLists below.
const FieldReader kFields[] = {
    fieldReader<&AppModel::section>(),
    fieldReader<&AppModel::catalogState>(),
    fieldReader<&AppModel::installationState>(),
    fieldReader<&AppModel::claudeInstallationState>(),
    fieldReader<&AppModel::zcodeInstallationState>(),
    fieldReader<&AppModel::chromeInstallationState>(),
    fieldReader<&AppModel::catalogDurability>(),
    fieldReader<&AppModel::profileInstallationStates>(),
    fieldReader<&AppModel::profileDiagnostics>(),
    fieldReader<&AppModel::profileLifecycleStates>(),
    fieldReader<&AppModel::profileLifecycleMessages>(),
    fieldReader<&AppModel::profileUsageStates>(),
    fieldReader<&AppModel::profileTrafficStates>(),
    fieldReader<&AppModel::usageResetNotificationsEnabled>(),
    fieldReader<&AppModel::doNotDisturbEnabled>(),
    fieldReader<&AppModel::usageResetNotice>(),
    fieldReader<&AppModel::selectedProfileID>(),
    fieldReader<&AppModel::draft>(),
    fieldReader<&AppModel::creationState>(),
    fieldReader<&AppModel::profileSettingsDraft>(),
    fieldReader<&AppModel::isSavingProfileSettings>(),
    fieldReader<&AppModel::actionError>(),
    fieldReader<&AppModel::compatibilityCheckState>(),
    fieldReader<&AppModel::proxyConnectionError>(),
    fieldReader<&AppModel::testingProxyConnectionID>(),
    fieldReader<&AppModel::testingProfileProxyID>(),
    fieldReader<&AppModel::proxyConnectionTestResults>(),
    fieldReader<&AppModel::profileProxyHealth>(),
    fieldReader<&AppModel::proxyIncident>(),
    fieldReader<&AppModel::pendingDirectLaunchProfileID>(),
    fieldReader<&AppModel::profileDeletionRequest>(),
    fieldReader<&AppModel::deletingProfileID>(),
    fieldReader<&AppModel::ignoredActivityEntryCount>(),
    fieldReader<&AppModel::isLoadingActivity>(),
    fieldReader<&AppModel::activityProfileFilter>(),
    fieldReader<&AppModel::activityKindFilter>(),
    fieldReader<&AppModel::codexUpdateState>(),
    fieldReader<&AppModel::showRunningProfilesUpdateWarning>(),
    fieldReader<&AppModel::youTrackIntegrationState>(),
    fieldReader<&AppModel::youTrackIntegrationError>(),
};

// Values made of several fields and of the model's rules, computed again after every turn
// with a change (they only signal when they differ).
struct DerivedValue {
    // The property name the value is inserted under.
    const char* name;
    // Computes the value afresh from the whole model; each entry is read and inserted
    // independently of the others.
    QVariant (*read)(const AppModel&);
};

// The draft a form shows: the open one, else a default one with a new identifier.
ProfileDraft formDraft(const std::optional<ProfileDraft>& draft) {
    // Each call with no open draft makes a new Uuid::random(), so the default form gets a
    // different identifier on every recomputation.
    return draft ? *draft : ProfileDraft::forNewProfile(Uuid::random());
}

// refreshDerivedValues walks this whole table on every flush. Entries that ignore the model are
// re-read each time as well.
const DerivedValue kDerivedValues[] = {
    {"canMutateYouTrackCredential",
     [](const AppModel& model) { return QVariant(model.canMutateYouTrackCredential()); }},
    // The main window's frame (app/presentation/RootPresentation); its sidebar rows are a list.
    {"rootPage", [](const AppModel& model) { return toQml(rootPage(model.section())); }},
    // Its sheets and alerts (app/presentation/RootDialogs).
    {"rootSheets", [](const AppModel& model) { return toQml(rootSheets(model)); }},
    {"rootAlerts", [](const AppModel& model) { return toQml(rootAlerts(model)); }},
    // The update banner and the update settings group (app/presentation/UpdatePresentation).
    {"updateBanner",
     [](const AppModel& model) {
         // With no update controller the property still exists, holding null, so a view can test
         // it rather than meet an undefined name.
         return model.updates() ? toQml(updateBanner(*model.updates())) : QVariant::fromValue(nullptr);
     }},
    {"updateSettings",
     [](const AppModel& model) {
         // Same rule as updateBanner: null while there is no update controller.
         return model.updates() ? toQml(updateSettings(*model.updates())) : QVariant::fromValue(nullptr);
     }},
    // The profile forms (app/presentation/ProfileFormPresentation): the wizard's and the
    // settings sheet's drafts, or a default draft while there is none.
    {"draftForm", [](const AppModel& model) { return toQml(profileForm(formDraft(model.draft()), model.baseDirectory())); }},
    {"profileSettingsForm",
     [](const AppModel& model) {
         // Shares formDraft with draftForm, so the settings sheet also shows a default draft while
         // none is open.
         return toQml(profileForm(formDraft(model.profileSettingsDraft()), model.baseDirectory()));
     }},
    {"vlessRoute", [](const AppModel& model) { return toQml(vlessRoute(model.proxyConnections())); }},
    {"isolationCapabilities", [](const AppModel&) { return toQml(isolationCapabilities()); }},
    {"networkRouteOptions", [](const AppModel&) { return toQml(networkRouteOptions()); }},
    {"proxySchemeOptions", [](const AppModel&) { return toQml(proxySchemeOptions()); }},
    {"wizardStepTitles",
     [](const AppModel&) {
         QVariantList titles;
         // The for-condition declares title and stops at the first step for which wizardStepTitle
         // gives nothing. If steps 1 to 3 have titles, step 4 ends the loop and three titles are
         // listed.
         for (std::int64_t step = 1; const auto title = wizardStepTitle(step); ++step) {
             titles.append(toQml(*title));
         }
         return QVariant(titles);
     }},
    // The Profiles page (app/presentation/ProfilesPresentation).
    {"profilesPage", [](const AppModel& model) { return toQml(profilesPagePresentation(model)); }},
    {"profileInspector", [](const AppModel& model) { return toQml(profileInspectorPresentation(model)); }},
    // The dashboards (app/presentation/DashboardPresentation).
    {"overviewDashboard", [](const AppModel& model) { return toQml(overviewDashboard(model)); }},
    {"compatibilityDashboard", [](const AppModel& model) { return toQml(compatibilityDashboard(model)); }},
    {"activityHistory", [](const AppModel& model) { return toQml(activityHistory(model)); }},
    // The new-profile wizard (app/presentation/WizardPresentation), in every language.
    {"newProfileWizard", [](const AppModel& model) { return qml::newProfileWizardToQml(model); }},
    // The deletion sheet (app/presentation/ProfileDeletionPresentation).
    {"profileDeletionSheet", [](const AppModel& model) { return toQml(profileDeletionSheet(model)); }},
    // The settings sheet (app/presentation/ProfileSettingsPresentation).
    {"profileSettingsSheet", [](const AppModel& model) { return toQml(profileSettingsSheet(model)); }},
    // The Settings page and its connection library (app/presentation/SettingsPresentation).
    {"usageSettings",
     [](const AppModel& model) {
         // The menu-bar name mode is read from the store on each refresh; the constructor's watch
         // on that key triggers a refresh when it is written elsewhere.
         const std::shared_ptr<PreferencesStore>& store = model.preferences();
         // With no store, usageSettings receives nullopt instead of a stored mode.
         return toQml(usageSettings(
             model, store ? store->stringValue(PreferenceKeys::menuBarProfileNameMode) : std::nullopt));
     }},
    {"proxyConnectionLibrary", [](const AppModel& model) { return toQml(proxyConnectionLibrary(model)); }},
};

// ---- The profile rows ----

template <typename T>
std::optional<T> entry(const AppModel::Map<T>& map, const Uuid& id) {
    // Looks up by profile identifier. The map's value is copied out, so the row keeps its own
    // value after the map changes.
    const auto found = map.find(id);
    // A profile with no entry yields nullopt rather than a default T.
    return found == map.end() ? std::nullopt : std::optional<T>(found->second);
}

// One named value per profile row. profileRoleNames and profileRows both walk kProfileRoles in
// order, so a role's name and its value share an index.
struct ProfileRole {
    const char* name;
    // Gets the whole model as well, since most roles ask the model about the profile rather than
    // reading the profile alone.
    QVariant (*read)(const AppModel&, const AppProfile&);
};

// What a profile's card, inspector and menu rows show, one role each.
const ProfileRole kProfileRoles[] = {
    {"profile", [](const AppModel&, const AppProfile& profile) { return toQml(profile); }},
    {"name", [](const AppModel&, const AppProfile& profile) { return toQml(profile.name); }},
    {"lifecycleState",
     [](const AppModel& model, const AppProfile& profile) { return toQml(model.lifecycleState(profile)); }},
    {"lifecycleMessage",
     [](const AppModel& model, const AppProfile& profile) { return toQml(model.lifecycleMessage(profile)); }},
    {"lifecycleAction",
     [](const AppModel& model, const AppProfile& profile) { return toQml(model.lifecycleAction(profile)); }},
    {"launchBlockReason",
     [](const AppModel& model, const AppProfile& profile) { return toQml(model.launchBlockReason(profile)); }},
    {"installationState",
     [](const AppModel& model, const AppProfile& profile) { return toQml(model.compatibility(profile)); }},
    {"diagnostics",
     [](const AppModel& model, const AppProfile& profile) { return toQml(model.diagnostics(profile)); }},
    {"proxyHealth",
     [](const AppModel& model, const AppProfile& profile) {
         // Gives an empty optional for a profile that has no health entry yet.
         return toQml(entry(model.profileProxyHealth(), profile.id));
     }},
    {"proxyConnectionName",
     [](const AppModel& model, const AppProfile& profile) { return toQml(model.proxyConnectionName(profile)); }},
    {"traffic",
     [](const AppModel& model, const AppProfile& profile) { return toQml(model.trafficState(profile)); }},
    {"canEdit", [](const AppModel& model, const AppProfile& profile) { return QVariant(model.canEditProfile(profile)); }},
    // What the profile's card shows (app/presentation/ProfilesPresentation).
    {"card",
     [](const AppModel& model, const AppProfile& profile) { return toQml(profileCardPresentation(model, profile)); }},
    {"usage",
     [](const AppModel& model, const AppProfile& profile) {
         // As with proxyHealth, a profile with no usage entry gives an empty optional.
         return toQml(entry(model.profileUsageStates(), profile.id));
     }},
};

// Builds one row per listed profile, in the model's order. The list declares no dependencies, so
// this runs on every flush.
std::vector<KeyedRow> profileRows(const AppModel& model) {
    std::vector<KeyedRow> rows;
    for (const AppProfile& profile : model.profiles()) {
        // The key is the profile's identifier in upper case, the same text form that the methods
        // taking a profileID parse back with uuidFromText.
        KeyedRow row{QString::fromStdString(profile.id.upperString()), {}};
        for (const ProfileRole& role : kProfileRoles) {
            // Appends in kProfileRoles order, matching the role names the list was created with.
            row.values.append(role.read(model, profile));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// ---- The other lists ----

template <typename T>
std::vector<KeyedRow> objectRows(const std::vector<T>& values, QString (*key)(const T&)) {
    // Wraps each object as a row whose only value is the whole object, matching the single role
    // name each such list declares.
    std::vector<KeyedRow> rows;
    rows.reserve(values.size());
    for (const T& value : values) {
        // The key function gives the row its identity across rebuilds. Two objects yielding the
        // same key would be two rows sharing one identity.
        rows.push_back({key(value), {toQml(value)}});
    }
    return rows;
}

// Each key function below turns the object's own identifier into text. Uuid identifiers are
// written in upper case, string identifiers are used as they are.
QString connectionKey(const VLESSConnection& connection) {
    return QString::fromStdString(connection.id.upperString());
}

QString connectionRowKey(const ProxyConnectionRowPresentation& row) {
    return QString::fromStdString(row.id.upperString());
}

QString eventKey(const ProfileHistoryEvent& event) {
    return QString::fromStdString(event.id);
}

QString cardKey(const ApplicationCardPresentation& card) {
    return QString::fromStdString(card.id);
}

QString activityRowKey(const ActivityRowPresentation& row) {
    return QString::fromStdString(row.id);
}

QString sidebarRowKey(const SidebarRow& row) {
    return QString::fromStdString(row.identifier);
}

// The sidebar's rows keep their identity when the section changes, so the row pressed keeps
// the keyboard focus (a list built anew would drop it, and the next Tab would start over).
std::vector<KeyedRow> sidebarListRows(const AppModel& model) {
    // The sidebar rows depend only on the section, so this list is rebuilt only when section
    // changes.
    return objectRows(sidebarRows(model.section()), &sidebarRowKey);
}

// The library's rows keep their identity while a connection test starts and ends, so the
// "Test" pressed keeps the focus.
std::vector<KeyedRow> proxyConnectionLibraryRows(const AppModel& model) {
    // Builds the whole library presentation and keeps only its rows. With no declared
    // dependencies, this happens on every flush.
    return objectRows(proxyConnectionLibrary(model).rows, &connectionRowKey);
}

// The rows of the Applications and Activity pages keep their identity across a change, so
// their lists keep the scroll position and only redraw what changed.
std::vector<KeyedRow> applicationCardRows(const AppModel& model) {
    // Rebuilt only when profiles or profileLifecycleStates change, per its definition below.
    return objectRows(applicationCards(model), &cardKey);
}

std::vector<KeyedRow> activityRows(const AppModel& model) {
    // Rebuilt when the activity events, either filter, or the profiles change.
    return objectRows(activityEventRows(model), &activityRowKey);
}

// With no draft open, the list is empty rather than missing.
std::vector<KeyedRow> draftVariableRows(const std::optional<ProfileDraft>& draft) {
    std::vector<KeyedRow> rows;
    // Four values per row, in role order: name, value, keepsStoredValue and removeLabel.
    if (draft) {
        for (const ProfileEnvironmentVariableDraft& row : draft->environmentVariables) {
            // keepsStoredValue is true while the row still holds a preserved value;
            // replaceDraftStoredValue clears that.
            rows.push_back({QString::fromStdString(row.id.upperString()),
                            {QString::fromStdString(row.name), QString::fromStdString(row.value),
                             row.preservedValue.has_value(), toQml(environmentRemoveLabel(row.name))}});
        }
    }
    return rows;
}

// Launch arguments carry only their text; with no draft the list is empty.
std::vector<KeyedRow> draftArgumentRows(const std::optional<ProfileDraft>& draft) {
    std::vector<KeyedRow> rows;
    if (draft) {
        for (const ProfileLaunchArgumentDraft& row : draft->launchArguments) {
            // Each row is keyed by its own identifier, so two arguments with the same text remain
            // separate rows.
            rows.push_back({QString::fromStdString(row.id.upperString()), {QString::fromStdString(row.value)}});
        }
    }
    return rows;
}

// Describes one published list. listDefinitions holds these statically, and each ListEntry refers
// to one of them.
struct ListDefinition {
    // The property name under which the list model is inserted, and the name list() looks up.
    const char* name;
    // Role names, in the order the rows function places values in each row.
    QByteArrayList roles;
    // The fields whose change rebuilds the list; empty: any field (the rows carry values
    // the model derives from many fields).
    std::vector<AppModelField> dependsOn;
    // Builds every row from the model. Lambdas with no captures convert to this pointer.
    std::vector<KeyedRow> (*rows)(const AppModel&);
};

// Collects the role names in kProfileRoles order, the same order profileRows uses for values.
QByteArrayList profileRoleNames() {
    QByteArrayList names;
    for (const ProfileRole& role : kProfileRoles) {
        names.append(role.name);
    }
    return names;
}

// Built once, on the first call. The vector never changes afterwards, so references to its
// elements, held by each ListEntry, stay valid.
const std::vector<ListDefinition>& listDefinitions() {
    // Example of the dependency rule: a batch changing only draft rebuilds the two draft lists
    // plus every list with no dependencies, namely profiles and proxyConnectionLibraryRows.
    static const std::vector<ListDefinition> definitions = {
        {"profiles", profileRoleNames(), {}, &profileRows},
        {"sidebarRows", {"row"}, {AppModelField::section}, &sidebarListRows},
        {"proxyConnectionLibraryRows", {"entry"}, {}, &proxyConnectionLibraryRows},
        {"proxyConnections",
         {"connection"},
         {AppModelField::proxyConnections},
         [](const AppModel& model) { return objectRows(model.proxyConnections(), &connectionKey); }},
        {"activityEvents",
         {"event"},
         {AppModelField::activityEvents},
         [](const AppModel& model) { return objectRows(model.activityEvents(), &eventKey); }},
        {"applicationCards",
         {"card"},
         {AppModelField::profiles, AppModelField::profileLifecycleStates},
         &applicationCardRows},
        {"activityRows",
         {"row"},
         {AppModelField::activityEvents, AppModelField::activityProfileFilter, AppModelField::activityKindFilter,
          AppModelField::profiles},
         &activityRows},
        {"draftEnvironmentVariables",
         {"name", "value", "keepsStoredValue", "removeLabel"},
         {AppModelField::draft},
         [](const AppModel& model) { return draftVariableRows(model.draft()); }},
        {"draftLaunchArguments",
         {"value"},
         {AppModelField::draft},
         [](const AppModel& model) { return draftArgumentRows(model.draft()); }},
        {"profileSettingsEnvironmentVariables",
         {"name", "value", "keepsStoredValue", "removeLabel"},
         {AppModelField::profileSettingsDraft},
         [](const AppModel& model) { return draftVariableRows(model.profileSettingsDraft()); }},
        {"profileSettingsLaunchArguments",
         {"value"},
         {AppModelField::profileSettingsDraft},
         [](const AppModel& model) { return draftArgumentRows(model.profileSettingsDraft()); }},
    };
    return definitions;
}

// ---- The draft's fields as the views write them ----

template <typename Enum, typename Table>
bool writeEnum(Enum& target, const QVariant& value, const Table& table) {
    // Only a QString is accepted. A number or a null is refused even where Qt could convert it.
    if (value.typeId() != QMetaType::QString) {
        return false;
    }
    // The table maps raw text to the enum. Unknown text gives nothing, and the target is left
    // unchanged.
    const auto parsed = table.fromRaw(value.toString().toStdString());
    if (!parsed) {
        return false;
    }
    // The target is written only after both checks pass, so a refused value never changes the
    // draft.
    target = *parsed;
    return true;
}

// Same type rule as writeEnum. An empty string is accepted and clears the field.
bool writeText(std::string& target, const QVariant& value) {
    if (value.typeId() != QMetaType::QString) {
        return false;
    }
    target = value.toString().toStdString();
    return true;
}

// Pairs a draft field's name, as views send it, with the function that parses and writes it.
struct DraftFieldWriter {
    const char* name;
    // Returns false, with the draft untouched, when the value's type or content is refused.
    bool (*write)(ProfileDraft&, const QVariant&);
};

// setDraftValue finds the writer by name; a field name not listed here is refused.
const DraftFieldWriter kDraftFields[] = {
    {"application",
     [](ProfileDraft& d, const QVariant& v) { return writeEnum(d.application, v, kProfileDraftApplicationTable); }},
    {"name", [](ProfileDraft& d, const QVariant& v) { return writeText(d.name, v); }},
    {"color", [](ProfileDraft& d, const QVariant& v) { return writeEnum(d.color, v, kProfileColorTokenTable); }},
    {"networkRoute",
     [](ProfileDraft& d, const QVariant& v) { return writeEnum(d.networkRoute, v, kProfileDraftNetworkRouteTable); }},
    {"proxyScheme",
     [](ProfileDraft& d, const QVariant& v) { return writeEnum(d.proxyScheme, v, kProfileProxySchemeTable); }},
    {"proxyHost", [](ProfileDraft& d, const QVariant& v) { return writeText(d.proxyHost, v); }},
    {"proxyPort", [](ProfileDraft& d, const QVariant& v) { return writeText(d.proxyPort, v); }},
    {"proxyConnectionID",
     [](ProfileDraft& d, const QVariant& v) {
         // A null clears the selected connection and counts as success.
         if (v.isNull()) {
             d.proxyConnectionID.reset();
             return true;
         }
         // A non-null value must parse as a Uuid; otherwise the draft is left alone and false is
         // returned.
         const auto id = uuidFromQml(v);
         if (id) {
             d.proxyConnectionID = id;
         }
         return id.has_value();
     }},
    {"allowSystemRouteFallback",
     [](ProfileDraft& d, const QVariant& v) {
         // Only a real boolean is accepted, so the string "true" or the number 1 is refused.
         if (v.typeId() != QMetaType::Bool) {
             return false;
         }
         d.allowSystemRouteFallback = v.toBool();
         return true;
     }},
    {"step",
     [](ProfileDraft& d, const QVariant& v) {
         // toLongLong also accepts numeric text, so "2" sets step 2.
         bool ok = false;
         const qint64 step = v.toLongLong(&ok);
         // Steps start at 1: 0, a negative number, or non-numeric text is refused.
         if (!ok || step < 1) {
             return false;
         }
         d.step = step;
         return true;
     }},
};

// Awaits the operation and discards its bool, so a Task<bool> can be started through
// start(Task<void>).
Task<void> withoutResult(Task<bool> operation) {
    co_await std::move(operation);
}

// The listed profile of that identifier.
std::optional<AppProfile> listedProfile(const AppModel& model, const QString& profileID) {
    // The text must parse as a Uuid and match a profile currently listed; a parsed identifier with
    // no listed profile also gives nullopt.
    const auto id = uuidFromText(profileID);
    if (id) {
        for (const AppProfile& profile : model.profiles()) {
            if (profile.id == *id) {
                // Returns a copy, so later changes to the model's list do not affect the caller's
                // profile.
                return profile;
            }
        }
    }
    return std::nullopt;
}

// A file a dialog chose: a local file URL or an absolute path.
std::optional<std::filesystem::path> localPath(const QVariant& file) {
    // A local file URL is turned into its path.
    const QUrl url = file.toUrl();
    if (url.isLocalFile()) {
        return std::filesystem::path(url.toLocalFile().toStdString());
    }
    const QString text = file.toString();
    // Otherwise only an absolute path is taken. A relative path or a non-file URL gives nullopt,
    // and the caller then does nothing.
    if (text.startsWith('/')) {
        return std::filesystem::path(text.toStdString());
    }
    return std::nullopt;
}

}  // namespace

// One published list. The model is what QML receives as a QObject pointer.
struct AppModelFacade::ListEntry {
    // Refers into the static vector from listDefinitions, which outlives every facade.
    const ListDefinition& definition;
    // Kept inside a heap-held entry, so its address, already handed to QML, stays fixed as lists_
    // grows.
    KeyedListModel model;
};

// notices_ routes each field notice to fieldChanged. updateNotices_ ignores individual fields,
// because only its flush matters.
AppModelFacade::AppModelFacade(AppModel& model, std::shared_ptr<MainExecutor> main,
                               std::shared_ptr<BackgroundExecutor> background, QObject* parent)
    : QQmlPropertyMap(this, parent),
      model_(model),
      main_(std::move(main)),
      background_(std::move(background)),
      notices_([this](int field) { fieldChanged(field); }, this),
      updateNotices_([](int) {}, this) {
    // Gives every published field its initial value before any view can read it.
    for (const FieldReader& reader : kFields) {
        insert(propertyName(reader.field(model_)), reader.read(model_));
    }
    for (const ListDefinition& definition : listDefinitions()) {
        // The model is created with the definition's role names; its rows are filled by the
        // refresh below.
        std::unique_ptr<ListEntry> entry(new ListEntry{definition, KeyedListModel(definition.roles)});
        // Owned here, never by a QML engine that reads the property.
        QJSEngine::setObjectOwnership(&entry->model, QJSEngine::CppOwnership);
        // The list is published as a QObject pointer under the definition's name.
        insert(QString::fromUtf8(definition.name), QVariant::fromValue<QObject*>(&entry->model));
        lists_.push_back(std::move(entry));
    }
    // Inserted once. Nothing in this file updates baseDirectory or isDevelopmentStorage later.
    insert(QStringLiteral("baseDirectory"), QString::fromStdString(model_.baseDirectory().string()));
    insert(QStringLiteral("isDevelopmentStorage"), model_.isDevelopmentStorage());
    // everything=true builds every list and derived value, whatever changedFields_ holds.
    refreshDependents(/*everything=*/true);
    // Runs after every key is inserted: freeze stops QML from adding keys, while insert can still
    // replace existing ones.
    freeze();
    // Registered before the model subscription below, so the first flushed batch already refreshes
    // lists and derived values.
    notices_.onFlushed([this] { refreshDependents(/*everything=*/false); });
    if (const std::shared_ptr<PreferencesStore>& store = model_.preferences()) {
        // Told on the writing thread: the values are read again on this one.
        nameModeWatch_ = store->observe(PreferenceKeys::menuBarProfileNameMode, [this] {
            // The queued call runs on the facade's thread and is dropped if the facade is
            // destroyed before it is delivered.
            QMetaObject::invokeMethod(this, [this] { refreshDerivedValues(); }, Qt::QueuedConnection);
        });
    }
    // notices_ receives each reported field and passes it on to fieldChanged, which updates that
    // field's property.
    notices_.observeWith<AppModelField>([this](std::function<void(AppModelField)> didChange) {
        return model_.subscribe({}, std::move(didChange));
    });
    // The update controller's fields reach the views as the derived values above.
    if (const std::shared_ptr<AppUpdateControlling>& updates = model_.updates()) {
        // Any flushed batch of update fields recomputes all the derived values, including
        // updateBanner and updateSettings.
        updateNotices_.onFlushed([this] { refreshDerivedValues(); });
        updateNotices_.observeWith<AppUpdateField>([&updates](std::function<void(AppUpdateField)> didChange) {
            return updates->subscribe({}, std::move(didChange));
        });
    }
}

AppModelFacade::~AppModelFacade() = default;

// The property name is the field's raw name from kAppModelFieldTable.
QString AppModelFacade::propertyName(AppModelField field) {
    const std::string_view name = kAppModelFieldTable.toRaw(field);
    // The size is passed explicitly because a string_view need not end in a null character.
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

// Names follow listDefinitions order.
QStringList AppModelFacade::listNames() {
    QStringList names;
    for (const ListDefinition& definition : listDefinitions()) {
        names.append(QString::fromUtf8(definition.name));
    }
    return names;
}

// A linear search by name; an unknown name gives nullptr.
KeyedListModel* AppModelFacade::list(const QString& name) const {
    for (const auto& entry : lists_) {
        if (name == QLatin1String(entry->definition.name)) {
            return &entry->model;
        }
    }
    return nullptr;
}

void AppModelFacade::flush() {
    // The flushed callback registered in the constructor then refreshes the dependent lists and
    // derived values.
    notices_.flush();
}

// Records the field even when no property has its name, as with the list-only fields. Such a field
// then matters only to the lists that depend on it.
void AppModelFacade::fieldChanged(int raw) {
    const auto field = static_cast<AppModelField>(raw);
    changedFields_.push_back(field);
    // Stops at the first matching reader, so each field updates at most one property.
    for (const FieldReader& reader : kFields) {
        if (reader.field(model_) == field) {
            insert(propertyName(field), reader.read(model_));
            return;
        }
    }
}

void AppModelFacade::refreshDependents(bool everything) {
    // The set collapses duplicates, so a field changed three times in a batch counts once.
    // changedFields_ is emptied before the lists are rebuilt.
    const std::set<AppModelField> changed(changedFields_.begin(), changedFields_.end());
    changedFields_.clear();
    for (const auto& entry : lists_) {
        const auto& dependsOn = entry->definition.dependsOn;
        // Example: a batch of {section, draft} rebuilds sidebarRows, the two draft lists, profiles
        // and proxyConnectionLibraryRows. Lists depending on proxyConnections or activityEvents
        // keep their rows.
        const bool affected = everything || dependsOn.empty() ||
                              std::any_of(dependsOn.begin(), dependsOn.end(),
                                          [&](AppModelField field) { return changed.count(field) > 0; });
        if (affected) {
            entry->model.update(entry->definition.rows(model_));
        }
    }
    // Derived values are recomputed after every flush, whatever changed.
    refreshDerivedValues();
}

void AppModelFacade::refreshDerivedValues() {
    for (const DerivedValue& derived : kDerivedValues) {
        // The insert replaces the previous value; the value is always recomputed, even if nothing
        // it reads has changed.
        insert(QString::fromUtf8(derived.name), derived.read(model_));
    }
}

// QQmlPropertyMap calls this when QML assigns a property and stores what it returns. Returning the
// current value makes such an assignment have no effect, so views change the model only through
// the methods here.
QVariant AppModelFacade::updateValue(const QString& key, const QVariant& /*input*/) {
    return value(key);
}

void AppModelFacade::start(Task<void> operation) {
    // Detached: the caller does not wait. The context carries both executors and an observer of
    // lifetime_, tying the operation to this facade.
    startDetached(TaskContext{main_, background_, lifetime_.observer()}, std::move(operation));
}

void AppModelFacade::start(Task<bool> operation) {
    // Wraps the operation so its bool is dropped and the Task<void> overload runs it.
    start(withoutResult(std::move(operation)));
}

// Maps the two draft property names to the model's writable fields; any other name gives nullptr.
// model_ is a reference, so a const method can still return a writable pointer.
ViewWritableField<std::optional<ProfileDraft>>* AppModelFacade::draftField(const QString& name) const {
    if (name == propertyName(AppModelField::draft)) {
        return &model_.draft;
    }
    if (name == propertyName(AppModelField::profileSettingsDraft)) {
        return &model_.profileSettingsDraft;
    }
    return nullptr;
}

// ---- The views' writes ----

bool AppModelFacade::setSection(const QString& section) {
    // Unknown section text gives false and leaves the section unchanged.
    const auto parsed = appSectionFromRaw(section.toStdString());
    if (parsed) {
        model_.section.set(*parsed);
    }
    return parsed.has_value();
}

bool AppModelFacade::selectProfile(const QVariant& profileID) {
    // A null clears the selection and counts as success.
    if (profileID.isNull()) {
        model_.selectedProfileID.set(std::nullopt);
        return true;
    }
    // A value that is not a Uuid returns false and keeps the current selection. Whether the id
    // names a listed profile is not checked here.
    const auto id = uuidFromQml(profileID);
    if (id) {
        model_.selectedProfileID.set(id);
    }
    return id.has_value();
}

bool AppModelFacade::setActivityProfileFilter(const QVariant& profileID) {
    // Same rules as selectProfile: null clears the filter, an unparseable id is refused.
    if (profileID.isNull()) {
        model_.activityProfileFilter.set(std::nullopt);
        return true;
    }
    const auto id = uuidFromQml(profileID);
    if (id) {
        model_.activityProfileFilter.set(id);
    }
    return id.has_value();
}

bool AppModelFacade::setActivityKindFilter(const QVariant& kind) {
    // A null clears the kind filter.
    if (kind.isNull()) {
        model_.activityKindFilter.set(std::nullopt);
        return true;
    }
    ProfileHistoryKind parsed{};
    // writeEnum accepts only a string naming a known kind, and leaves parsed alone otherwise.
    if (!writeEnum(parsed, kind, kProfileHistoryKindTable)) {
        return false;
    }
    model_.activityKindFilter.set(parsed);
    return true;
}

void AppModelFacade::setShowRunningProfilesUpdateWarning(bool show) {
    // Written unconditionally, without any check.
    model_.showRunningProfilesUpdateWarning.set(show);
}

// Applies a change to one of the two drafts and reports whether the model kept exactly that
// result. The change may run twice, so it must give the same result each time.
bool AppModelFacade::changeDraft(const QString& draft, const std::function<bool(ProfileDraft&)>& change) {
    auto* target = draftField(draft);
    // An unknown draft name, or no open draft, is refused.
    if (target == nullptr || !(*target)()) {
        return false;
    }
    // A malformed value is refused before the model sees it.
    ProfileDraft expected = *(*target)();
    if (!change(expected)) {
        return false;
    }
    // The model's own rules decide (no change while a creation or a save runs).
    const auto mutation = [&change](ProfileDraft& changed) { change(changed); };
    // Pointer identity chooses which model update method applies the change.
    if (target == &model_.draft) {
        model_.updateDraft(mutation);
    } else {
        model_.updateProfileSettingsDraft(mutation);
    }
    // Example: setting proxyPort to "8080" returns true once the model's draft equals the copy. If
    // a save is running and the model keeps the old port, the drafts differ and false is returned,
    // unless the port was already "8080".
    return (*target)() == expected;
}

// Finds the field's writer by name; an unknown field returns false without touching the draft.
bool AppModelFacade::setDraftValue(const QString& draft, const QString& field, const QVariant& value) {
    for (const DraftFieldWriter& writer : kDraftFields) {
        if (field == QLatin1String(writer.name)) {
            return changeDraft(draft, [&](ProfileDraft& changed) { return writer.write(changed, value); });
        }
    }
    return false;
}

bool AppModelFacade::setDraftRowValue(const QString& draft, const QString& rowID, const QString& field,
                                      const QString& value) {
    // The row identifier must be a Uuid before any draft work is done.
    const auto id = uuidFromText(rowID);
    if (!id) {
        return false;
    }
    // The value is converted once, outside the change that may run twice.
    const std::string text = value.toStdString();
    return changeDraft(draft, [&](ProfileDraft& changed) {
        for (ProfileEnvironmentVariableDraft& row : changed.environmentVariables) {
            // An environment row takes name or value; any other field falls through to the launch
            // arguments.
            if (row.id == *id && (field == QLatin1String("name") || field == QLatin1String("value"))) {
                (field == QLatin1String("name") ? row.name : row.value) = text;
                return true;
            }
        }
        // A launch argument row accepts only value, so "name" on one of these rows is refused.
        for (ProfileLaunchArgumentDraft& row : changed.launchArguments) {
            if (row.id == *id && field == QLatin1String("value")) {
                row.value = text;
                return true;
            }
        }
        // No row with that identifier, or a field the row lacks, refuses the change.
        return false;
    });
}

// The new rows' identifiers are made once, outside the change: changeDraft runs it twice
// and compares the results.
bool AppModelFacade::addDraftEnvironmentVariable(const QString& draft) {
    // Starts with an empty name and value and no preserved value.
    const ProfileEnvironmentVariableDraft row{Uuid::random(), "", "", std::nullopt};
    return changeDraft(draft, [&row](ProfileDraft& changed) {
        changed.environmentVariables.push_back(row);
        return true;
    });
}

bool AppModelFacade::addDraftLaunchArgument(const QString& draft) {
    // Starts with empty text; the identifier is created once, outside the change.
    const ProfileLaunchArgumentDraft row{Uuid::random(), ""};
    return changeDraft(draft, [&row](ProfileDraft& changed) {
        changed.launchArguments.push_back(row);
        return true;
    });
}

// Matches the identifier against both kinds of row.
bool AppModelFacade::removeDraftRow(const QString& draft, const QString& rowID) {
    const auto id = uuidFromText(rowID);
    if (!id) {
        return false;
    }
    return changeDraft(draft, [&](ProfileDraft& changed) {
        // Adds the counts erased from both lists. Zero means no row had the identifier and the
        // change is refused.
        const auto removed = std::erase_if(changed.environmentVariables, [&](const auto& row) { return row.id == *id; }) +
                             std::erase_if(changed.launchArguments, [&](const auto& row) { return row.id == *id; });
        return removed > 0;
    });
}

bool AppModelFacade::replaceDraftLaunchArguments(const QString& draft, const QStringList& values) {
    // New identifiers every time, also for values seen before.
    std::vector<ProfileLaunchArgumentDraft> arguments;
    // An empty list clears all launch arguments and still succeeds if the model accepts the
    // change.
    arguments.reserve(static_cast<std::size_t>(values.size()));
    for (const QString& value : values) {
        arguments.push_back({Uuid::random(), value.toStdString()});
    }
    return changeDraft(draft, [&arguments](ProfileDraft& changed) {
        changed.launchArguments = arguments;
        return true;
    });
}

// Replacing the stored value drops the preserved value and empties the text, so the row asks for a
// new value.
bool AppModelFacade::replaceDraftStoredValue(const QString& draft, const QString& rowID) {
    const auto id = uuidFromText(rowID);
    if (!id) {
        return false;
    }
    return changeDraft(draft, [&](ProfileDraft& changed) {
        // Only environment rows hold a stored value; an identifier matching a launch argument is
        // refused.
        for (ProfileEnvironmentVariableDraft& row : changed.environmentVariables) {
            if (row.id == *id) {
                row.preservedValue.reset();
                row.value.clear();
                return true;
            }
        }
        return false;
    });
}

bool AppModelFacade::setDeletionConfirmation(const QString& confirmation) {
    // With no deletion request open there is nothing to confirm, so the call is refused.
    if (!model_.profileDeletionRequest()) {
        return false;
    }
    model_.updateProfileDeletionConfirmation(confirmation.toStdString());
    // True means only that a request was open; the model decides what the text does.
    return true;
}

bool AppModelFacade::setDeletionDeletesData(bool deleteData) {
    // Same precondition as setDeletionConfirmation.
    if (!model_.profileDeletionRequest()) {
        return false;
    }
    model_.updateProfileDeletionDataChoice(deleteData);
    return true;
}

void AppModelFacade::closeProfileDeletion() {
    // Forwarded unconditionally, without checking for an open request.
    model_.cancelProfileDeletion();
}

// ---- The model's operations ----

void AppModelFacade::dismissActionError() {
    model_.dismissActionError();
}

void AppModelFacade::checkForUpdates() {
    // Each of the three update methods is a no-op while the model has no update controller.
    if (model_.updates()) {
        model_.updates()->check();
    }
}

void AppModelFacade::deferUpdate() {
    if (model_.updates()) {
        model_.updates()->deferUpdate();
    }
}

void AppModelFacade::openUpdateDownload() {
    if (model_.updates()) {
        model_.updates()->openDownload();
    }
}

void AppModelFacade::dismissUsageResetNotice() {
    model_.dismissUsageResetNotice();
}

bool AppModelFacade::closeSheet(const QString& sheet) {
    // Unknown sheet text returns false; a known one is closed by closeRootSheet.
    const auto parsed = kRootSheetTable.fromRaw(sheet.toStdString());
    if (parsed) {
        closeRootSheet(model_, *parsed);
    }
    return parsed.has_value();
}

bool AppModelFacade::closeAlert(const QString& alert, int button) {
    // Unknown alert text returns false before anything runs.
    const auto parsed = kRootAlertTable.fromRaw(alert.toStdString());
    if (!parsed) {
        return false;
    }
    const TaskContext context{main_, background_, lifetime_.observer()};
    // A negative button means no button at all. Operations that closing the alert starts run
    // through startDetachedNow with the same executors and lifetime as start.
    closeRootAlert(model_, *parsed, button < 0 ? std::nullopt : std::optional<std::size_t>(button),
                   [&context](Task<void> operation) { startDetachedNow(context, std::move(operation)); });
    return true;
}

void AppModelFacade::startLoad() {
    model_.startLoad();
}

void AppModelFacade::refreshActivity() {
    model_.refreshActivity();
}

void AppModelFacade::requestCodexUpdate() {
    model_.requestCodexUpdate();
}

void AppModelFacade::recheckCodexAfterUpdate() {
    // The model returns the task, and start runs it detached.
    start(model_.recheckCodexAfterUpdate());
}

void AppModelFacade::checkCurrentCodexCompatibility() {
    start(model_.checkCurrentCodexCompatibility());
}

void AppModelFacade::refreshUsage() {
    model_.refreshUsage();
}

bool AppModelFacade::performLifecycleAction(const QString& profileID) {
    // False only when the text is not a Uuid; whether the profile exists is for the model's
    // operation to decide.
    const auto id = uuidFromText(profileID);
    if (id) {
        start(model_.performLifecycleAction(*id));
    }
    return id.has_value();
}

void AppModelFacade::addProxyConnection(const QString& name, const QString& uri, const QVariant& selectingInDraftID) {
    // An unparseable or null draft identifier becomes an empty optional rather than a refusal.
    start(model_.addProxyConnection(name.toStdString(), uri.toStdString(), uuidFromQml(selectingInDraftID)));
}

bool AppModelFacade::copyProxyConnection(const QString& connectionID) {
    const auto id = uuidFromText(connectionID);
    if (id) {
        // Told only while the facade lives: its operations end unresumed once it is gone.
        copyProxyConnection(*id, [this, key = QString::fromStdString(id->upperString())](bool copied) {
            emit proxyConnectionCopied(key, copied);
        });
    }
    return id.has_value();
}

bool AppModelFacade::deleteProxyConnection(const QString& connectionID) {
    const auto id = uuidFromText(connectionID);
    if (id) {
        start(model_.deleteProxyConnection(*id));
    }
    return id.has_value();
}

namespace {

Task<void> reporting(Task<bool> operation, std::function<void(bool)> done) {
    // Reports the operation's result. If the operation is never resumed, done is never called.
    const bool succeeded = co_await std::move(operation);
    done(succeeded);
}

}  // namespace

void AppModelFacade::saveProxyConnection(const std::optional<Uuid>& connectionID, std::string name,
                                         std::optional<std::string> uri,
                                         const std::optional<Uuid>& selectingInDraftID,
                                         std::function<void(bool)> done) {
    // An identifier means update: a missing uri is passed through as it is. Without one a
    // connection is added, with an empty uri when none was given.
    Task<bool> operation = connectionID
        ? model_.updateProxyConnection(*connectionID, std::move(name), std::move(uri))
        : model_.addProxyConnection(std::move(name), uri.value_or(""), selectingInDraftID);
    start(reporting(std::move(operation), std::move(done)));
}

void AppModelFacade::copyProxyConnection(const Uuid& connectionID, std::function<void(bool)> done) {
    // The result reaches done through reporting, after the copy operation finishes.
    start(reporting(model_.copyProxyConnection(connectionID), std::move(done)));
}

// Returns the current error and clears it from the model, so each message is taken once.
std::optional<std::string> AppModelFacade::takeProxyConnectionError() {
    std::optional<std::string> message = model_.proxyConnectionError();
    if (message) {
        model_.dismissProxyConnectionError();
    }
    return message;
}

QVariant AppModelFacade::newProxyConnectionEditor(const QVariant& connectionID, const QString& originalName,
                                                  const QVariant& draftID) const {
    // Each editor gets a new random identifier, so two editors opened for the same connection
    // remain distinct.
    return toQml(ProxyConnectionEditorItem{Uuid::random(), uuidFromQml(connectionID), originalName.toStdString(),
                                           uuidFromQml(draftID)});
}

void AppModelFacade::beginProfileCreation() {
    // The new profile's identifier is generated here, once per call.
    model_.beginProfileCreation(Uuid::random());
}

void AppModelFacade::cancelProfileCreation() {
    model_.cancelProfileCreation();
}

void AppModelFacade::importDraftEnvironment(const QVariant& file) {
    // A file that is neither a local URL nor an absolute path is ignored without any error.
    if (const auto path = localPath(file)) {
        model_.importDraftEnvironment(*path);
    }
}

void AppModelFacade::submitProfile() {
    start(model_.submitProfile());
}

bool AppModelFacade::beginProfileSettings(const QString& profileID) {
    // Only a listed profile can open its settings; the model receives a copy of it.
    const auto profile = listedProfile(model_, profileID);
    if (profile) {
        model_.beginProfileSettings(*profile);
    }
    return profile.has_value();
}

void AppModelFacade::cancelProfileSettings() {
    model_.cancelProfileSettings();
}

void AppModelFacade::importProfileSettingsEnvironment(const QVariant& file) {
    // Same path rule as importDraftEnvironment.
    if (const auto path = localPath(file)) {
        model_.importProfileSettingsEnvironment(*path);
    }
}

void AppModelFacade::saveProfileSettings() {
    start(model_.saveProfileSettings());
}

void AppModelFacade::openOAuthURL(const QString& url) {
    start(model_.openOAuthURL(url.toStdString()));
}

void AppModelFacade::refreshYouTrackIntegration() {
    start(model_.refreshYouTrackIntegration());
}

void AppModelFacade::saveYouTrackToken(const QString& token) {
    start(model_.saveYouTrackToken(token.toStdString()));
}

void AppModelFacade::deleteYouTrackToken() {
    start(model_.deleteYouTrackToken());
}

bool AppModelFacade::testProfileProxy(const QString& profileID) {
    // Like performLifecycleAction, refused only when the text is not a Uuid.
    const auto id = uuidFromText(profileID);
    if (id) {
        start(model_.testProxyConnectionFor(*id));
    }
    return id.has_value();
}

void AppModelFacade::confirmProfileDeletion() {
    start(model_.confirmProfileDeletion());
}

void AppModelFacade::setUsageResetNotificationsEnabled(bool enabled) {
    model_.setUsageResetNotificationsEnabled(enabled);
}

void AppModelFacade::setDoNotDisturbEnabled(bool enabled) {
    model_.setDoNotDisturbEnabled(enabled);
}

void AppModelFacade::testUsageResetNotification() {
    model_.testUsageResetNotification();
}

bool AppModelFacade::setMenuBarProfileNameMode(const QString& raw) {
    const std::string mode = raw.toStdString();
    const std::shared_ptr<PreferencesStore>& store = model_.preferences();
    // Refused when there is no store or the text is not a known mode.
    if (!store || !isProfileNameModeRaw(mode)) {
        return false;
    }
    // No model field changes here. The store watch set up in the constructor queues
    // refreshDerivedValues, so usageSettings updates on a later turn.
    store->set(PreferenceKeys::menuBarProfileNameMode, mode);
    return true;
}

bool AppModelFacade::testProxyConnection(const QString& connectionID) {
    // Refused only when the text is not a Uuid.
    const auto id = uuidFromText(connectionID);
    if (id) {
        start(model_.testProxyConnection(*id));
    }
    return id.has_value();
}

void AppModelFacade::revealSelectedProfile() {
    model_.revealSelectedProfile();
}

void AppModelFacade::revealSelectedProfileConfiguration() {
    model_.revealSelectedProfileConfiguration();
}

void AppModelFacade::copySelectedProfilePath() {
    model_.copySelectedProfilePath();
}

bool AppModelFacade::beginProfileDeletion(const QString& profileID) {
    // Only a listed profile can begin a deletion request.
    const auto profile = listedProfile(model_, profileID);
    if (profile) {
        model_.beginProfileDeletion(*profile);
    }
    return profile.has_value();
}

void AppModelFacade::dismissProxyConnectionError() {
    model_.dismissProxyConnectionError();
}

}  // namespace morvanta
