#pragma once

#include <QQmlPropertyMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "app/AppModel.h"
#include "app/Executors.h"
#include "app/Task.h"
#include "ui/FieldNoticeCoalescer.h"
#include "ui/KeyedListModel.h"

namespace morvanta {

// The application model as QML sees it (the singleton AppModel).
//
// Every published field of the model is a property of the same name, holding the value
// converted once per change (ui/ModelValues). The properties come from one table of fields,
// so a field the model gains is one line there; QQmlPropertyMap gives each its own change
// signal, which fires after the model has stored and at most once per field and turn of the
// event loop (FieldNoticeCoalescer), and only when the converted value differs.
//
// Lists are KeyedListModels keyed by identifier and updated in place: "profiles" (one row
// per listed profile, in display order, whose roles carry what the model keeps per profile:
// lifecycle state and message, installation, diagnostics, proxy health, traffic, usage, and
// the launch rule's answers), "proxyConnections", "activityEvents", the rows of the
// Applications and Activity pages ("applicationCards", "activityRows") and the editable
// rows of both drafts.
//
// QML cannot assign a property: views write through the invokable members, which write the
// model; the model's answer comes back as a change. Actions that wait start as workflows of
// their own and are not waited for: failures reach the views through published state.
class AppModelFacade final : public QQmlPropertyMap {
    Q_OBJECT

public:
    AppModelFacade(AppModel& model, std::shared_ptr<MainExecutor> main,
                   std::shared_ptr<BackgroundExecutor> background, QObject* parent = nullptr);
    ~AppModelFacade() override;

    // The property that shows a published field.
    [[nodiscard]] static QString propertyName(AppModelField field);
    // The names of every list model.
    [[nodiscard]] static QStringList listNames();
    // The list model of that name; null for an unknown name.
    [[nodiscard]] KeyedListModel* list(const QString& name) const;

    // Signals now what waits for the next turn.
    void flush();

    // ---- The views' writes ----
    // Each returns whether the model took the value; a refused or malformed value changes
    // nothing. Identifiers are UUID texts; null clears an optional field.
    Q_INVOKABLE bool setSection(const QString& section);
    Q_INVOKABLE bool selectProfile(const QVariant& profileID);
    Q_INVOKABLE bool setActivityProfileFilter(const QVariant& profileID);
    Q_INVOKABLE bool setActivityKindFilter(const QVariant& kind);
    Q_INVOKABLE void setShowRunningProfilesUpdateWarning(bool show);
    // One field of the wizard's draft ("draft") or the settings sheet's
    // ("profileSettingsDraft"), as the user edits it: application, name, color,
    // networkRoute, proxyScheme, proxyHost, proxyPort, proxyConnectionID,
    // allowSystemRouteFallback or step. Written through the model's draft updates, so its
    // rules hold: false without an open draft, or while a creation or a save runs.
    Q_INVOKABLE bool setDraftValue(const QString& draft, const QString& field, const QVariant& value);
    // One field ("name" or "value") of an environment-variable row, or the value of a
    // launch-argument row, found by the row's identifier.
    Q_INVOKABLE bool setDraftRowValue(const QString& draft, const QString& rowID, const QString& field,
                                      const QString& value);
    // The rows of a draft's two lists: a new empty row at the end, every row with this
    // identifier removed, all argument rows replaced by new ones with these values, and a
    // row's hidden stored value given up for an empty one.
    Q_INVOKABLE bool addDraftEnvironmentVariable(const QString& draft);
    Q_INVOKABLE bool addDraftLaunchArgument(const QString& draft);
    Q_INVOKABLE bool removeDraftRow(const QString& draft, const QString& rowID);
    Q_INVOKABLE bool replaceDraftLaunchArguments(const QString& draft, const QStringList& values);
    Q_INVOKABLE bool replaceDraftStoredValue(const QString& draft, const QString& rowID);
    // The deletion sheet's typed confirmation and its "delete data" switch.
    Q_INVOKABLE bool setDeletionConfirmation(const QString& confirmation);
    Q_INVOKABLE bool setDeletionDeletesData(bool deleteData);
    Q_INVOKABLE void closeProfileDeletion();

    // ---- The main window's sheets and alerts (app/presentation/RootDialogs) ----
    // The user closed the sheet ("newProfile", "profileDeletion", "profileSettings").
    Q_INVOKABLE bool closeSheet(const QString& sheet);
    // The alert ("actionFailed", ...) closed by its button `button`, or by other means (-1).
    Q_INVOKABLE bool closeAlert(const QString& alert, int button);

    // ---- The model's operations ----
    Q_INVOKABLE void dismissActionError();
    Q_INVOKABLE void dismissUsageResetNotice();
    // The update controller's actions (the model's `updates`).
    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void deferUpdate();
    Q_INVOKABLE void openUpdateDownload();
    Q_INVOKABLE void startLoad();
    Q_INVOKABLE void refreshActivity();
    Q_INVOKABLE void refreshUsage();
    // The Codex update flow and compatibility check of the default installation.
    Q_INVOKABLE void requestCodexUpdate();
    Q_INVOKABLE void recheckCodexAfterUpdate();
    Q_INVOKABLE void checkCurrentCodexCompatibility();
    Q_INVOKABLE bool performLifecycleAction(const QString& profileID);
    Q_INVOKABLE void addProxyConnection(const QString& name, const QString& uri, const QVariant& selectingInDraftID);
    Q_INVOKABLE bool copyProxyConnection(const QString& connectionID);
    Q_INVOKABLE bool deleteProxyConnection(const QString& connectionID);
    // The item that opens the connection editor: a fresh identity, the edited connection
    // (null: adding), its name, and the wizard draft that selects a new connection.
    Q_INVOKABLE QVariant newProxyConnectionEditor(const QVariant& connectionID, const QString& originalName,
                                                  const QVariant& draftID) const;
    // The wizard, on a fresh draft with a new identifier.
    Q_INVOKABLE void beginProfileCreation();
    Q_INVOKABLE void cancelProfileCreation();
    // `file` is a local file URL or an absolute path.
    Q_INVOKABLE void importDraftEnvironment(const QVariant& file);
    Q_INVOKABLE void submitProfile();
    // The settings sheet of a listed profile.
    Q_INVOKABLE bool beginProfileSettings(const QString& profileID);
    Q_INVOKABLE void cancelProfileSettings();
    Q_INVOKABLE void importProfileSettingsEnvironment(const QVariant& file);
    Q_INVOKABLE void saveProfileSettings();
    Q_INVOKABLE void openOAuthURL(const QString& url);
    Q_INVOKABLE void refreshYouTrackIntegration();
    Q_INVOKABLE void saveYouTrackToken(const QString& token);
    Q_INVOKABLE void deleteYouTrackToken();
    // The Profiles page: a profile's route check, the Codex compatibility check, the
    // selected profile's folders and path, and the deletion sheet of a listed profile.
    Q_INVOKABLE bool testProfileProxy(const QString& profileID);
    Q_INVOKABLE void revealSelectedProfile();
    Q_INVOKABLE void revealSelectedProfileConfiguration();
    Q_INVOKABLE void copySelectedProfilePath();
    Q_INVOKABLE bool beginProfileDeletion(const QString& profileID);

    // ---- The connection editor (ui/ProfileFormControls) ----
    // Adds (no `connectionID`) or updates a connection; `done` gets the model's answer on
    // the main thread, unless the facade is gone by then.
    void saveProxyConnection(const std::optional<Uuid>& connectionID, std::string name,
                             std::optional<std::string> uri, const std::optional<Uuid>& selectingInDraftID,
                             std::function<void(bool)> done);
    void copyProxyConnection(const Uuid& connectionID, std::function<void(bool)> done);
    // The model's connection message, cleared.
    std::optional<std::string> takeProxyConnectionError();
    // The deletion sheet's "Delete".
    Q_INVOKABLE void confirmProfileDeletion();
    // The Settings page: the alert switches, the test notice, and the menu-bar name mode
    // (only a mode's raw value is stored; false for anything else or without a store).
    Q_INVOKABLE void setUsageResetNotificationsEnabled(bool enabled);
    Q_INVOKABLE void setDoNotDisturbEnabled(bool enabled);
    Q_INVOKABLE void testUsageResetNotification();
    Q_INVOKABLE bool setMenuBarProfileNameMode(const QString& raw);
    // The connection library.
    Q_INVOKABLE bool testProxyConnection(const QString& connectionID);
    Q_INVOKABLE void dismissProxyConnectionError();

signals:
    // A copy started by copyProxyConnection has ended, with the model's answer.
    void proxyConnectionCopied(const QString& connectionID, bool copied);

protected:
    // QML assigns no property: the value stays the model's.
    QVariant updateValue(const QString& key, const QVariant& input) override;

private:
    struct ListEntry;

    void fieldChanged(int field);
    // After each turn's signals: the lists and the values that depend on several fields.
    void refreshDependents(bool everything);
    void refreshDerivedValues();
    void start(Task<void> operation);
    void start(Task<bool> operation);
    [[nodiscard]] ViewWritableField<std::optional<ProfileDraft>>* draftField(const QString& name) const;
    // Checks `change` on a copy, then hands it to the model's update of that draft; whether
    // the draft now holds the changed copy.
    bool changeDraft(const QString& draft, const std::function<bool(ProfileDraft&)>& change);

    AppModel& model_;
    std::shared_ptr<MainExecutor> main_;
    std::shared_ptr<BackgroundExecutor> background_;
    std::vector<std::unique_ptr<ListEntry>> lists_;
    // The fields that changed since the last refresh of the lists.
    std::vector<AppModelField> changedFields_;
    FieldNoticeCoalescer notices_;
    FieldNoticeCoalescer updateNotices_;
    // The stored menu-bar name mode, which the model does not publish.
    Subscription nameModeWatch_;
    // Last: operations the facade started end unresumed once it is gone.
    Lifetime lifetime_;
};

}  // namespace morvanta
