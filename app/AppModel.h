#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/AppModelServices.h"
#include "app/AppViewStates.h"
#include "app/Cancellation.h"
#include "app/ProfileDraft.h"
#include "app/ProfileLifecyclePresentation.h"
#include "app/ProfileLifecycleServicing.h"
#include "app/ProfileLoadContext.h"
#include "app/ProfileLifecycleViewState.h"
#include "app/ProxyIncident.h"
#include "app/Published.h"
#include "app/Task.h"
#include "core/adapters/ClaudeBrowserBridge.h"
#include "core/adapters/OAuthChromeRouter.h"
#include "core/foundation/EnumTable.h"
#include "core/foundation/Subscription.h"
#include "core/foundation/Uuid.h"
#include "core/profiles/AppProfile.h"
#include "core/profiles/ProfileCatalogSnapshot.h"
#include "core/profiles/ProfileDiagnostics.h"
#include "core/proxy/VLESSConnection.h"
#include "core/proxy/VLESSConnectionRepository.h"
#include "core/sidecar/ProfileTrafficObserver.h"
#include "core/supervision/ProfileActivityEvent.h"
#include "core/supervision/ProfileHistoryEvent.h"
#include "core/usage/CodexUsage.h"
#include "core/usage/CodexUsageResetDetector.h"
#include "core/usage/MenuBarUsagePresentation.h"
#include "core/usage/UsageResetNotice.h"

namespace morvanta {

// The model's published fields, in declaration order; observers hear which one changes.
enum class AppModelField : std::uint8_t {
    section,
    catalogState,
    installationState,
    claudeInstallationState,
    zcodeInstallationState,
    chromeInstallationState,
    profiles,
    catalogDurability,
    profileInstallationStates,
    profileDiagnostics,
    profileLifecycleStates,
    profileLifecycleMessages,
    profileUsageStates,
    profileTrafficStates,
    usageResetNotificationsEnabled,
    doNotDisturbEnabled,
    usageResetNotice,
    selectedProfileID,
    draft,
    creationState,
    profileSettingsDraft,
    isSavingProfileSettings,
    actionError,
    compatibilityCheckState,
    proxyConnections,
    proxyConnectionError,
    testingProxyConnectionID,
    testingProfileProxyID,
    proxyConnectionTestResults,
    profileProxyHealth,
    proxyIncident,
    pendingDirectLaunchProfileID,
    profileDeletionRequest,
    deletingProfileID,
    activityEvents,
    ignoredActivityEntryCount,
    isLoadingActivity,
    activityProfileFilter,
    activityKindFilter,
    codexUpdateState,
    showRunningProfilesUpdateWarning,
    youTrackIntegrationState,
    youTrackIntegrationError,
};

// The field names, for the interface layer's per-field change signals.
inline constexpr auto kAppModelFieldTable = makeEnumTable<AppModelField>(
    "AppModelField", {
        {AppModelField::section, "section"},
        {AppModelField::catalogState, "catalogState"},
        {AppModelField::installationState, "installationState"},
        {AppModelField::claudeInstallationState, "claudeInstallationState"},
        {AppModelField::zcodeInstallationState, "zcodeInstallationState"},
        {AppModelField::chromeInstallationState, "chromeInstallationState"},
        {AppModelField::profiles, "profiles"},
        {AppModelField::catalogDurability, "catalogDurability"},
        {AppModelField::profileInstallationStates, "profileInstallationStates"},
        {AppModelField::profileDiagnostics, "profileDiagnostics"},
        {AppModelField::profileLifecycleStates, "profileLifecycleStates"},
        {AppModelField::profileLifecycleMessages, "profileLifecycleMessages"},
        {AppModelField::profileUsageStates, "profileUsageStates"},
        {AppModelField::profileTrafficStates, "profileTrafficStates"},
        {AppModelField::usageResetNotificationsEnabled, "usageResetNotificationsEnabled"},
        {AppModelField::doNotDisturbEnabled, "doNotDisturbEnabled"},
        {AppModelField::usageResetNotice, "usageResetNotice"},
        {AppModelField::selectedProfileID, "selectedProfileID"},
        {AppModelField::draft, "draft"},
        {AppModelField::creationState, "creationState"},
        {AppModelField::profileSettingsDraft, "profileSettingsDraft"},
        {AppModelField::isSavingProfileSettings, "isSavingProfileSettings"},
        {AppModelField::actionError, "actionError"},
        {AppModelField::compatibilityCheckState, "compatibilityCheckState"},
        {AppModelField::proxyConnections, "proxyConnections"},
        {AppModelField::proxyConnectionError, "proxyConnectionError"},
        {AppModelField::testingProxyConnectionID, "testingProxyConnectionID"},
        {AppModelField::testingProfileProxyID, "testingProfileProxyID"},
        {AppModelField::proxyConnectionTestResults, "proxyConnectionTestResults"},
        {AppModelField::profileProxyHealth, "profileProxyHealth"},
        {AppModelField::proxyIncident, "proxyIncident"},
        {AppModelField::pendingDirectLaunchProfileID, "pendingDirectLaunchProfileID"},
        {AppModelField::profileDeletionRequest, "profileDeletionRequest"},
        {AppModelField::deletingProfileID, "deletingProfileID"},
        {AppModelField::activityEvents, "activityEvents"},
        {AppModelField::ignoredActivityEntryCount, "ignoredActivityEntryCount"},
        {AppModelField::isLoadingActivity, "isLoadingActivity"},
        {AppModelField::activityProfileFilter, "activityProfileFilter"},
        {AppModelField::activityKindFilter, "activityKindFilter"},
        {AppModelField::codexUpdateState, "codexUpdateState"},
        {AppModelField::showRunningProfilesUpdateWarning, "showRunningProfilesUpdateWarning"},
        {AppModelField::youTrackIntegrationState, "youTrackIntegrationState"},
        {AppModelField::youTrackIntegrationError, "youTrackIntegrationError"},
    });
inline constexpr auto kAppModelFieldAllCases = kAppModelFieldTable.allCases();

class AppModel;
enum class MorvantaQAState : std::uint8_t;
namespace testing {
class AppModelAccess;
}  // namespace testing

// A published field that anyone on the main thread reads and only the model writes.
template <typename T>
class ModelOwnedField : private Published<T, AppModelField> {
    using Base = Published<T, AppModelField>;

public:
    using Base::Base;
    using Base::field;
    using Base::get;
    using Base::operator();

private:
    friend class AppModel;
    friend class testing::AppModelAccess;
    using Base::modify;
    using Base::set;
};

// A published field that the views may write too.
template <typename T>
class ViewWritableField : public Published<T, AppModelField> {
public:
    using Published<T, AppModelField>::Published;
};

// The one application model: all interface state, every service and every workflow. It
// lives on the main thread: each member, and each read or write of a field, asserts that in
// debug builds. A member that waits is a Task started on the model's executors: its
// blocking work runs as a background job holding copies and shared services, never the
// model; every resumption is posted to the main thread and re-checks its guard (load
// generation, tokens, revisions); and a resumption after the model is gone does not run.
//
// Releasing the model cancels nothing, stops nothing and writes nothing.

// What a connection test records for the connection (catalog texts).
inline constexpr char kProxyTestAvailable[] = "Available";
inline constexpr char kProxyTestUnavailable[] = "Unavailable";

class AppModel final {
public:
    template <typename T>
    using Map = std::map<Uuid, T>;

    // The full initialiser: stores the services, makes the update controller, the reset
    // detector and the connection library itself, and reads the two notification
    // switches from `usageResetDefaults`. Reads no other file and cannot fail; a missing
    // required service or environment member is a programming error
    // (std::invalid_argument). Main thread.
    AppModel(AppModelEnvironment environment, std::filesystem::path baseDirectory,
             bool isDevelopmentStorage, AppModelServices services);
    ~AppModel();
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // The production composition for `baseDirectory` (passed on unchanged), with the
    // environment's preferences store as the switches' store. Builds services only: no
    // file, process or network work happens until the catalog is loaded, except that the
    // update controller reads the program's Info.plist, os-release and its own records.
    [[nodiscard]] static std::unique_ptr<AppModel> production(
        AppModelEnvironment environment, const std::filesystem::path& baseDirectory,
        bool isDevelopmentStorage, const AppModelProductionFactories& factories);

    // Plain fields.
    [[nodiscard]] const std::shared_ptr<AppUpdateControlling>& updates() const noexcept { return updates_; }
    [[nodiscard]] const std::filesystem::path& baseDirectory() const noexcept { return baseDirectory_; }
    [[nodiscard]] bool isDevelopmentStorage() const noexcept { return isDevelopmentStorage_; }
    // The program's one preferences store (the menu-bar name mode lives there); may be null.
    [[nodiscard]] const std::shared_ptr<PreferencesStore>& preferences() const noexcept {
        return environment_.preferences;
    }

    // Change observers: `willChange` before every store into a published field (also of an
    // equal value), `didChange` after it. Main thread.
    [[nodiscard]] Subscription subscribe(std::function<void(AppModelField)> willChange,
                                         std::function<void(AppModelField)> didChange = {});

    // The review composition: the model over fixed fakes in one situation, for looking at
    // every screen without real applications, processes or catalog. Built in app/review
    // (morvanta_review), which only the screenshot tool and tests link. Every file it
    // writes is under `baseDirectory` or in the environment's preferences store.
    [[nodiscard]] static std::unique_ptr<AppModel> qa(MorvantaQAState state, const std::filesystem::path& baseDirectory,
                                                      AppModelEnvironment environment);

    // Closes the window's "Action failed" alert.
    void dismissActionError();

    // Review hooks: a review composition pins states right after building the model.
    // Opens the wizard in the uncertain-commit state for a new draft with this identifier.
    void configureQACommitUncertain(const Uuid& draftID);
    // Pins a profile's lifecycle state: a catalog load re-applies it, a status refresh
    // leaves it.
    void configureQALifecycleState(const Uuid& profileID, const ProfileLifecycleViewState& state);
    // Pins a profile's diagnostics against every catalog load.
    void configureQADiagnostics(const Uuid& profileID, const ProfileDiagnosticsReport& report);
    // Shows a saved connection's last test result as if a test had ended with it.
    void configureQAProxyConnectionTestResult(const Uuid& connectionID, std::string result);

    // Activity history. Reads every listed profile's journals again and publishes them; a
    // request while a read runs is ignored, so results never overtake each other.
    void refreshActivity();
    // activityEvents under the two filters of the page, in their order.
    [[nodiscard]] std::vector<ProfileHistoryEvent> filteredActivityEvents() const;
    // The name of the listed profile, else "Unknown profile".
    [[nodiscard]] std::string profileName(const Uuid& profileID) const;

    // The name of the profile's saved connection: none when it has none, "Missing
    // connection" when the library no longer holds it (the name journals record).
    [[nodiscard]] std::optional<std::string> proxyConnectionName(const AppProfile& profile) const;
    // Whether the profile has a saved connection that the library no longer holds: a state
    // the views word themselves, never a name.
    [[nodiscard]] bool isProxyConnectionMissing(const AppProfile& profile) const;

    // ---- Usage monitors and traffic observation ----
    // Restarts every usage monitor; each row keeps its last state until its new monitor
    // reports. The menu-bar popover's refresh button.
    void refreshUsage();
    // The usage rows of the menu bar: every active listed profile with a usage entry, in
    // catalog order.
    [[nodiscard]] std::vector<ProfileMenuUsage> menuBarProfiles() const;
    // The rows whose snapshots name an account that another row names too.
    [[nodiscard]] std::set<Uuid> sharedUsageAccountProfileIDs() const;
    // What the traffic chip of the profile shows. Changes nothing.
    [[nodiscard]] ProfileTrafficState trafficState(const AppProfile& profile) const;
    // ---- end of usage monitors and traffic observation ----

    // ---- Catalog load, profile order and the lifecycle reads ----
    // Reads the catalog and the connection library and publishes them at once, then
    // inspects the four default bundles and every profile (bundle, diagnostics, lifecycle)
    // and publishes that in a second step. Only the newest load publishes: an older one's
    // results are dropped, never merged. Never fails: failures become published state.
    Task<void> load();
    // Starts load() as a workflow of its own, for the views' refresh actions.
    void startLoad();

    // The listed profile named by selectedProfileID.
    [[nodiscard]] std::optional<AppProfile> selectedProfile() const;
    // The default Codex installation when it is available and launch-approved.
    [[nodiscard]] std::optional<CodexInstallation> verifiedInstallation() const;
    // The published default installation of one application.
    [[nodiscard]] const InstallationViewState& installationStateFor(ProfileDraft::Application application) const;
    // The wizard draft's application when available and launch-approved; without a draft,
    // verifiedInstallation().
    [[nodiscard]] std::optional<CodexInstallation> verifiedDraftInstallation() const;

    // A profile the catalog has not loaded yet reads as checking, loading and without
    // diagnostics.
    [[nodiscard]] ProfileLifecycleViewState lifecycleState(const AppProfile& profile) const;
    [[nodiscard]] InstallationViewState compatibility(const AppProfile& profile) const;
    [[nodiscard]] std::optional<ProfileDiagnosticsReport> diagnostics(const AppProfile& profile) const;
    // The first launch blocker that holds, as its message; none when launching is allowed.
    [[nodiscard]] std::optional<std::string> launchBlockReason(const AppProfile& profile) const;
    // The lifecycle button's action: the presentation's, except that a blocker withholds
    // launch (never stop, confirm or recover).
    [[nodiscard]] std::optional<ProfileLifecycleAction> lifecycleAction(const AppProfile& profile) const;
    // ---- end of catalog load ----

    // ---- Lifecycle actions ----
    // Runs the action lifecycleAction offers for the listed profile now, and returns when
    // that operation has been applied or dropped. An unlisted profile, or one without an
    // action, is left alone.
    Task<> performLifecycleAction(Uuid profileID);
    // The last lifecycle failure or reconciliation text of the profile.
    [[nodiscard]] std::optional<std::string> lifecycleMessage(const AppProfile& profile) const;
    // What the seal check found, while the profile's lifecycle message is that failure's.
    [[nodiscard]] std::optional<SealFinding> lifecycleSealFinding(const AppProfile& profile) const;
    // ---- end of lifecycle actions ----

    // ---- Connection library actions ----
    // Each runs the library call as a background job and resolves to whether it succeeded;
    // a failure becomes proxyConnectionError, a success clears it. After a change the list
    // is read again as a background job of its own: only the newest re-read publishes, and
    // a failed one patches in an added connection (last) or keeps the list.
    //
    // Saves a new connection; with a draft id, the wizard's draft takes it when it still
    // can. One add or edit at a time: another one resolves to false at once.
    Task<bool> addProxyConnection(std::string name, std::string uri, std::optional<Uuid> selectingInDraftID);
    // Renames a connection and, with a link, replaces its stored link.
    Task<bool> updateProxyConnection(Uuid id, std::string name, std::optional<std::string> uri);
    // Puts the stored link on the environment's pasteboard.
    Task<bool> copyProxyConnection(Uuid id);
    // Removes a connection that no profile uses.
    Task<bool> deleteProxyConnection(Uuid id);
    // ---- end of connection library actions ----

    // ---- YouTrack token ----
    // The token may change only while no managed profile runs: the published states
    // decide first, then a fresh read of every profile's run, and the process-wide
    // coordinator last, while the keychain is written.
    // Reads whether a token is stored; the current state stays visible meanwhile.
    Task<void> refreshYouTrackIntegration();
    // Stores or replaces the token as given (the store validates it); true when stored.
    Task<bool> saveYouTrackToken(std::string token);
    // Deletes the token; true when it is gone (also when none was stored).
    Task<bool> deleteYouTrackToken();
    // The catalog is loaded, no lifecycle operation is in flight and every listed profile
    // is published as stopped.
    [[nodiscard]] bool canMutateYouTrackCredential() const;
    // ---- end of YouTrack token ----

    // ---- Background loop and notification switches ----
    // The periodic work of the model: a first pass (the catalog loaded if it never was,
    // usage monitors synchronised, traffic refreshed), then a status refresh 2 s after the
    // end of each previous one, until `cancellation` fires. A failed load is not retried
    // here. The sleep ends early on cancellation; nothing is refreshed after it.
    Task<> runBackgroundMonitoring(CancellationToken cancellation);
    // Starts runBackgroundMonitoring as a workflow of its own, ended with the model.
    void startBackgroundMonitoring(CancellationToken cancellation);
    // The usage settings' switches: an equal value changes nothing; otherwise the value is
    // published and written to the preferences store. Changing the reset alerts forgets
    // every reset baseline and closes the reset banner, and turning them off withdraws the
    // delivered notices; turning Do Not Disturb on closes both banners and withdraws both
    // kinds of notification.
    void setUsageResetNotificationsEnabled(bool enabled);
    void setDoNotDisturbEnabled(bool enabled);
    // Closes the reset banner, nothing else.
    void dismissUsageResetNotice();
    // Shows and plays a sample reset notice, only while alerts are on and Do Not Disturb
    // off. The reset detector is left alone.
    void testUsageResetNotification();
    // ---- end of background loop and notification switches ----
    // ---- Paired Chrome ----
    // Opens an http or https link in the running Chrome profile paired with the first
    // Claude desktop profile that has exactly one partner (same name ignoring case, same
    // saved VLESS connection); true when Chrome was started. A failure becomes
    // actionError; a start clears it. A catalog change meanwhile ends it quietly (false).
    Task<bool> openOAuthURL(std::string url);
    // ---- end of paired Chrome ----
    // ---- Profile creation ----
    // The new-profile wizard. While a creation runs (`creating`) opening, closing, changing,
    // importing into and submitting the draft are refused without a word.
    //
    // Opens the wizard on a fresh draft ("Work", violet, step 1) with this identifier.
    void beginProfileCreation(const Uuid& id);
    // Closes the wizard.
    void cancelProfileCreation();
    // Applies `mutation` to a copy of the open draft and publishes the copy; a failed state
    // returns to editing, an uncertain one stays.
    void updateDraft(const std::function<void(ProfileDraft&)>& mutation);
    void selectDraftApplication(ProfileDraft::Application application);
    // Replaces every environment row of the draft with the variables of the `.env` file the
    // user chose (the bounded read of an imported file: a regular file of at most 1 MiB).
    void importDraftEnvironment(const std::filesystem::path& path);
    // Validates the draft, re-inspects its application's bundle and creates the profile off
    // the main thread, then reads the catalog again to confirm what was stored. Cancelling
    // `cancellation` stops the creation only until the store has been called.
    Task<> submitProfile(CancellationToken cancellation = {});
    // ---- end of profile creation ----

    // ---- Profile settings ----
    // The settings sheet of a stored profile. While a save runs the draft cannot be closed,
    // changed or imported into.
    //
    // Opens the sheet on the profile's record; stored values stay hidden in the rows.
    void beginProfileSettings(const AppProfile& profile);
    void cancelProfileSettings();
    void updateProfileSettingsDraft(const std::function<void(ProfileDraft&)>& mutation);
    // Replaces every environment row, stored ones included, with the variables of the file.
    void importProfileSettingsEnvironment(const std::filesystem::path& path);
    // No lifecycle operation in flight and the published state is stopped, or a failed launch
    // with nothing running (retry launch, or neither retry nor run).
    [[nodiscard]] bool canEditProfile(const AppProfile& profile) const;
    // The listed record of the open draft's profile; null without a draft or once it is no
    // longer listed.
    [[nodiscard]] const AppProfile* profileSettingsProfile() const;
    // A draft is open and its profile is listed and editable.
    [[nodiscard]] bool canEditProfileSettings() const;
    // canEditProfileSettings(), and the draft is valid.
    [[nodiscard]] bool canSaveProfileSettings() const;
    // Asks for the profile's live status, re-checks that nothing changed meanwhile, updates
    // the record off the main thread and loads the catalog again; the profile cannot be
    // launched until that load has ended. Cancelled before the update, it ends silently.
    Task<> saveProfileSettings(CancellationToken cancellation = {});
    // ---- end of profile settings ----

    // ---- Profile deletion and file-manager actions ----
    // A profile may be deleted exactly when its settings may be edited: no lifecycle
    // operation in flight and published as stopped.
    [[nodiscard]] bool canDelete(const AppProfile& profile) const;
    // Opens the deletion sheet for the profile (replacing any open one), or shows why it
    // cannot be deleted.
    void beginProfileDeletion(const AppProfile& profile);
    // Closes the sheet, also while a deletion runs (which then finishes as usual).
    void cancelProfileDeletion();
    // The sheet's typed name and its "delete the data too" choice; nothing without a sheet.
    void updateProfileDeletionConfirmation(std::string text);
    void updateProfileDeletionDataChoice(bool deleteData);
    // A sheet is open, its typed name is the profile's name (case and spaces count;
    // composed and decomposed forms of a character are equal) and no deletion runs.
    [[nodiscard]] bool canConfirmProfileDeletion() const;
    // Deletes the sheet's profile (one deletion at a time), then closes the sheet, clears
    // the selection if it named the profile and reloads the catalog. A failure keeps the
    // sheet as typed and becomes actionError; a failure after the catalog already dropped
    // the profile reloads too.
    Task<void> confirmProfileDeletion();
    // The selected profile's directory or its application's configuration file, shown in
    // the file manager, and its directory path put on the pasteboard. Nothing without a
    // selection. Each clears actionError at once; a reveal's validation and the file
    // manager run off the main thread (an opener may stay in the foreground for as long as
    // its window is open), and a failure, when it comes, sets actionError.
    void revealSelectedProfile();
    void revealSelectedProfileConfiguration();
    void copySelectedProfilePath();
    // ---- end of profile deletion and file-manager actions ----

    // ---- Codex compatibility check and update ----
    // Runs the compatibility check on the default Codex installation when it is available
    // and not yet launch-approved; an approval reloads the catalog.
    Task<void> checkCurrentCodexCompatibility();
    // The default Codex installation is available and the updater is not being opened.
    [[nodiscard]] bool canRequestCodexUpdate() const;
    // Profiles published as running or restored running.
    [[nodiscard]] int runningProfileCount() const;
    // A launch, stop, confirmation or recovery of some profile is in flight.
    [[nodiscard]] bool hasLifecycleOperationInFlight() const noexcept { return !lifecycleTokens_.empty(); }
    // Opens the Codex application for its own updater, or first asks (through
    // showRunningProfilesUpdateWarning) while profiles run.
    void requestCodexUpdate();
    void cancelCodexUpdateWarning();
    void confirmCodexUpdateWithRunningProfiles();
    // Inspects the default Codex bundle again and tells whether a new build is installed.
    Task<void> recheckCodexAfterUpdate();
    // ---- end of Codex compatibility check and update ----
    // ---- Proxy checks ----
    // Tests a saved connection of the library with a test sidecar of the model's own (never
    // the lifecycle service's) for a fixed test profile under <base>/XrayChecks, stops it
    // again, and records "Available" or "Unavailable" for the connection. One test sidecar
    // at a time: a call while a test or a profile check runs does nothing. Touches no
    // profile's health, writes no journal entry; a failure alerts only on the Settings page.
    Task<> testProxyConnection(Uuid connectionID);
    // Checks the route of the listed profile: a running VLESS profile by a status refresh,
    // one that is not running by a test sidecar, a manual proxy by the route probe. Publishes
    // the profile's health, its connection's result and a journal entry, never the library's
    // alert; a result arriving after the profile, its state or its lifecycle operation changed
    // is dropped (a health still checking becomes unverified). The system route is not checked.
    Task<> testProxyConnectionFor(Uuid profileID);
    // ---- end of proxy checks ----

    // ---- Incident actions ----
    // None on the system route; a proxied profile without a published health is unverified.
    [[nodiscard]] std::optional<ProfileProxyHealth> proxyHealth(const AppProfile& profile) const;
    // The transport of the profile's saved connection; none without one, or when the
    // library no longer holds it.
    [[nodiscard]] std::optional<VLESSConnectionTransport> proxyConnectionTransport(const AppProfile& profile) const;
    // The proxy banner's actions; each clears the banner first.
    void dismissProxyIncident();
    // Selects the incident's profile on the Profiles page.
    void openProxyIncidentDiagnostics();
    // Checks the incident's route again and relaunches the profile when it is stopped and
    // the check found the route available.
    Task<> retryProxyIncident();
    // The offer to launch a profile without its failed proxy.
    void cancelDirectLaunchOffer();
    // Launches the offered profile on the system route. The offer stays while its profile is
    // no longer listed.
    Task<> confirmDirectLaunch();
    void dismissProxyConnectionError();
    // ---- end of incident actions ----

private:
    ChangeObservers<AppModelField> observers_;

public:
    // Published fields, in declaration order.
    ViewWritableField<AppSection> section{observers_, AppModelField::section, AppSection::profiles};
    ModelOwnedField<CatalogViewState> catalogState{observers_, AppModelField::catalogState,
                                                   CatalogViewState::idle()};
    // The default installations of Codex, Claude desktop, ZCode and Chrome.
    ModelOwnedField<InstallationViewState> installationState{
        observers_, AppModelField::installationState, InstallationViewState::loading()};
    ModelOwnedField<InstallationViewState> claudeInstallationState{
        observers_, AppModelField::claudeInstallationState, InstallationViewState::loading()};
    ModelOwnedField<InstallationViewState> zcodeInstallationState{
        observers_, AppModelField::zcodeInstallationState, InstallationViewState::loading()};
    ModelOwnedField<InstallationViewState> chromeInstallationState{
        observers_, AppModelField::chromeInstallationState, InstallationViewState::loading()};
    // In display order.
    ModelOwnedField<std::vector<AppProfile>> profiles{observers_, AppModelField::profiles, {}};
    // Unconfirmed blocks launching.
    ModelOwnedField<ProfileCatalogDurability> catalogDurability{
        observers_, AppModelField::catalogDurability, ProfileCatalogDurability::confirmed};
    ModelOwnedField<Map<InstallationViewState>> profileInstallationStates{
        observers_, AppModelField::profileInstallationStates, {}};
    ModelOwnedField<Map<ProfileDiagnosticsReport>> profileDiagnostics{
        observers_, AppModelField::profileDiagnostics, {}};
    // A profile without an entry reads as checking.
    ModelOwnedField<Map<ProfileLifecycleViewState>> profileLifecycleStates{
        observers_, AppModelField::profileLifecycleStates, {}};
    ModelOwnedField<Map<std::string>> profileLifecycleMessages{
        observers_, AppModelField::profileLifecycleMessages, {}};
    ModelOwnedField<Map<CodexProfileUsageAvailability>> profileUsageStates{
        observers_, AppModelField::profileUsageStates, {}};
    ModelOwnedField<Map<ProfileTrafficState>> profileTrafficStates{
        observers_, AppModelField::profileTrafficStates, {}};
    // Read from the preferences once, when the model is built.
    ModelOwnedField<bool> usageResetNotificationsEnabled{
        observers_, AppModelField::usageResetNotificationsEnabled, true};
    ModelOwnedField<bool> doNotDisturbEnabled{observers_, AppModelField::doNotDisturbEnabled, false};
    ModelOwnedField<std::optional<UsageResetNotice>> usageResetNotice{
        observers_, AppModelField::usageResetNotice, std::nullopt};
    ViewWritableField<std::optional<Uuid>> selectedProfileID{
        observers_, AppModelField::selectedProfileID, std::nullopt};
    ViewWritableField<std::optional<ProfileDraft>> draft{observers_, AppModelField::draft, std::nullopt};
    ModelOwnedField<ProfileCreationState> creationState{observers_, AppModelField::creationState,
                                                        ProfileCreationState::editing()};
    ViewWritableField<std::optional<ProfileDraft>> profileSettingsDraft{
        observers_, AppModelField::profileSettingsDraft, std::nullopt};
    ModelOwnedField<bool> isSavingProfileSettings{observers_, AppModelField::isSavingProfileSettings, false};
    // The window's "Action failed" alert.
    ModelOwnedField<std::optional<std::string>> actionError{observers_, AppModelField::actionError,
                                                            std::nullopt};
    ModelOwnedField<CompatibilityCheckViewState> compatibilityCheckState{
        observers_, AppModelField::compatibilityCheckState, CompatibilityCheckViewState::idle()};
    ModelOwnedField<std::vector<VLESSConnection>> proxyConnections{
        observers_, AppModelField::proxyConnections, {}};
    ModelOwnedField<std::optional<std::string>> proxyConnectionError{
        observers_, AppModelField::proxyConnectionError, std::nullopt};
    ModelOwnedField<std::optional<Uuid>> testingProxyConnectionID{
        observers_, AppModelField::testingProxyConnectionID, std::nullopt};
    ModelOwnedField<std::optional<Uuid>> testingProfileProxyID{
        observers_, AppModelField::testingProfileProxyID, std::nullopt};
    // By connection identifier.
    ModelOwnedField<Map<std::string>> proxyConnectionTestResults{
        observers_, AppModelField::proxyConnectionTestResults, {}};
    ModelOwnedField<Map<ProfileProxyHealth>> profileProxyHealth{
        observers_, AppModelField::profileProxyHealth, {}};
    // The window's proxy banner.
    ModelOwnedField<std::optional<ProxyIncident>> proxyIncident{observers_, AppModelField::proxyIncident,
                                                                std::nullopt};
    // The profile for which a launch without its proxy is offered.
    ModelOwnedField<std::optional<Uuid>> pendingDirectLaunchProfileID{
        observers_, AppModelField::pendingDirectLaunchProfileID, std::nullopt};
    ViewWritableField<std::optional<ProfileDeletionRequest>> profileDeletionRequest{
        observers_, AppModelField::profileDeletionRequest, std::nullopt};
    ModelOwnedField<std::optional<Uuid>> deletingProfileID{observers_, AppModelField::deletingProfileID,
                                                           std::nullopt};
    ModelOwnedField<std::vector<ProfileHistoryEvent>> activityEvents{
        observers_, AppModelField::activityEvents, {}};
    ModelOwnedField<std::int64_t> ignoredActivityEntryCount{
        observers_, AppModelField::ignoredActivityEntryCount, 0};
    ModelOwnedField<bool> isLoadingActivity{observers_, AppModelField::isLoadingActivity, false};
    ViewWritableField<std::optional<Uuid>> activityProfileFilter{
        observers_, AppModelField::activityProfileFilter, std::nullopt};
    ViewWritableField<std::optional<ProfileHistoryKind>> activityKindFilter{
        observers_, AppModelField::activityKindFilter, std::nullopt};
    ModelOwnedField<CodexUpdateViewState> codexUpdateState{observers_, AppModelField::codexUpdateState,
                                                           CodexUpdateViewState::idle()};
    ViewWritableField<bool> showRunningProfilesUpdateWarning{
        observers_, AppModelField::showRunningProfilesUpdateWarning, false};
    ModelOwnedField<YouTrackIntegrationViewState> youTrackIntegrationState{
        observers_, AppModelField::youTrackIntegrationState, YouTrackIntegrationViewState::unknown()};
    ModelOwnedField<std::optional<std::string>> youTrackIntegrationError{
        observers_, AppModelField::youTrackIntegrationError, std::nullopt};

private:
    friend class testing::AppModelAccess;

    // Debug builds stop a member, or a field access, that runs off the main thread.
    void assertMainThread() const;

    // Starts a workflow of this model on its executors; nothing of it runs inside this
    // call, and it ends unresumed when the model is gone by the time a wait ends.
    void startWorkflow(Task<void> workflow);
    [[nodiscard]] TaskContext taskContext() const;
    [[nodiscard]] Uuid freshIdentifier() const { return environment_.uuids->next(); }

    // Starts a newer catalog load: every older load's results are stale from now on.
    Uuid beginLoadGeneration();
    [[nodiscard]] bool isCurrentLoadGeneration(const Uuid& generation) const;

    void readNotificationSwitches();

    // The read that refreshActivity starts.
    Task<> readActivity(std::vector<Uuid> profileIDs);
    // Journals a proxy event of the profile on a background job that nobody waits for; a
    // failed write is dropped.
    void appendActivity(const AppProfile& profile, ProfileActivityKind kind,
                        std::optional<std::string> proxyName, std::string detail);
    // Proxy failures and the health of a running profile's sidecar, made public state. A
    // failure is announced (incident, notification, journal entry) once, until the route
    // is seen working again; only profiles with a saved VLESS connection take part.
    // A launch that failed for a proxy reason (false), or a running route found
    // disconnected (true).
    void markProxyUnavailable(const AppProfile& profile, bool runtimeDisconnect);
    // Publishes the sidecar health carried by the profile's current run.
    void applyRuntimeProxyHealth(const Uuid& profileID);
    void setProxyHealth(const Uuid& profileID, ProfileProxyHealth health);
    // The run a lifecycle state carries: that of the six run states, or a failure's run.
    [[nodiscard]] static std::optional<ProfileRunMetadata> runMetadata(
        const ProfileLifecycleViewState& state);

    // ---- Usage monitors and traffic observation ----
    // What a usage monitor was started for; any difference restarts it.
    struct UsageMonitorContext {
        Uuid runID;
        std::int32_t rootPID = 0;
        std::chrono::system_clock::time_point startedAt;
        bool restored = false;
        CodexInstallation installation;
        ProfileUsageRoute route = ProfileUsageRoute::system();
        std::optional<LegacyProxyIdentity> legacyProxyIdentity;
        std::optional<LiveProcessIdentity> observedRootIdentity;
        std::optional<LiveProcessIdentity> xrayIdentity;

        bool operator==(const UsageMonitorContext&) const = default;
    };
    // Brings the monitors in line with the lifecycle states: one monitor per active Codex
    // profile with a verified installation and a known route, each started once per
    // context. Never waits.
    void syncUsageMonitors();
    // Running, restored running or descendants running.
    [[nodiscard]] bool isUsageActive(const Uuid& profileID) const;
    // The context a monitor of this profile should have now; none when it should have none.
    [[nodiscard]] std::optional<UsageMonitorContext> usageContext(const AppProfile& profile,
                                                                  const CodexInstallation& installation) const;
    void startUsageMonitor(const AppProfile& profile, const UsageMonitorContext& context);
    void cancelUsageMonitor(const Uuid& profileID);
    // A monitor's report; dropped unless `token` is the profile's current one and the
    // profile is active.
    void applyUsageEvent(const CodexUsageMonitorEvent& event, const Uuid& profileID, const Uuid& token);
    void markUsageStale(const Uuid& profileID, const Uuid& token);
    // One monitor: a stream at a time, every event applied, a pause after each end; runs
    // until cancelled or the model is gone.
    Task<> runUsageMonitor(CodexUsageSource source, Uuid profileID, Uuid token, CancellationToken cancellation);

    // Records the observable profiles' contexts, observes those not yet seen talking to
    // their sidecars off the main thread, and publishes what still applies.
    Task<> refreshTrafficObservations();
    // A lifecycle operation begins: the profile's observation is void, and so are the
    // results of any pass in flight.
    void invalidateTrafficObservation(const Uuid& profileID);
    // What observation watches for the profile now; none unless it runs with a verified
    // sidecar route and both identities.
    [[nodiscard]] std::optional<ProfileTrafficObservationContext> trafficContext(const AppProfile& profile) const;

    // The context each profile's monitor was started with.
    Map<UsageMonitorContext> usageContexts_;
    // ---- end of usage monitors and traffic observation ----

    // ---- Connection library actions ----
    // Whether the wizard's draft with this id may still take a connection.
    [[nodiscard]] bool canSelectProxyConnection(const Uuid& draftID) const;
    // Reads the library again and publishes it unless a newer re-read started meanwhile;
    // when the read fails, `added` (if any) replaces its id's entries at the end.
    Task<> republishProxyConnections(std::optional<VLESSConnection> added);
    // The connections a delete must leave alone.
    [[nodiscard]] std::set<Uuid> referencedProxyConnectionIDs() const;
    // The newest library re-read; only its result publishes.
    std::uint64_t proxyListGeneration_ = 0;
    // Raised each time a connection's stored link changes. A test of that connection (the
    // library's or a profile's), and a launch on it, take it at their start and publish
    // nothing about the link once it moved: they read a link that is no longer the saved one.
    Map<std::uint64_t> proxyLinkRevisions_;
    [[nodiscard]] std::uint64_t proxyLinkRevision(const Uuid& connectionID) const;
    // A changed link: the connection and every profile on it are not tested.
    void forgetProxyLinkResults(const Uuid& connectionID);
    // ---- end of connection library actions ----

    // ---- YouTrack token ----
    // Every listed profile's run read afresh off the main thread: false when a run is
    // live or unconfirmed, or a status cannot be read.
    Task<bool> freshYouTrackMutationStatusIsSafe();
    // The change both public members make: guard, fresh check, then the store's call
    // inside the coordinator.
    Task<bool> mutateYouTrackCredential(bool deleting, std::string token);
    // Publishes a failed change's text and reads the stored status again.
    Task<void> restoreYouTrackState(std::exception_ptr error);
    // ---- end of YouTrack token ----

    // ---- Profile deletion ----
    // Whether a launch of the profile must be refused: its deletion runs, or it succeeded
    // (the catalog no longer holds the profile) and no catalog publication has dropped it
    // from the list yet.
    [[nodiscard]] bool isLaunchBlockedByDeletion(const Uuid& profileID) const;
    // The catalog no longer holds the profile: launches stay refused until the list drops it.
    void rememberDeletedProfile(const Uuid& profileID);
    // Deleted profiles still listed, and the watch on the list that forgets them.
    std::set<Uuid> deletedListedProfileIDs_;
    Subscription deletedProfilesWatch_;
    // Retires the alert shown so far and runs `show` (validation, then the file manager)
    // off the main thread; its failure becomes actionError unless a newer alert is up.
    void startFileManagerAction(std::function<void()> show);
    Task<void> showInFileManager(std::function<void()> show);
    // ---- end of profile deletion ----

    // ---- Codex compatibility check and update ----
    // Opens the default Codex installation through the injected opener.
    Task<void> openOfficialCodexUpdater();
    // ---- end of Codex compatibility check and update ----

    // ---- Catalog load ----
    // Reads and inspects the whole catalog without publishing (no default bundle is
    // inspected; a Codex profile at the default location takes installationState).
    Task<ProfileLoadOutcome> loadProfileContext();
    // Publishes an outcome. `updateCatalog` replaces the list from the context; a baseline
    // marks the second step of load(): an installation state that changed since the
    // baseline was taken stays.
    void applyProfileContext(const ProfileLoadOutcome& outcome, bool updateCatalog,
                             const std::optional<Map<InstallationViewState>>& installationBaseline);
    // ---- end of catalog load ----

    // ---- Lifecycle operations ----
    // One operation in flight for a profile: its results apply only while both still match.
    struct LifecycleOperation {
        Uuid token;
        std::uint64_t revision = 0;
    };
    // What a status query after a failed operation found.
    struct LifecycleStatusResolution {
        enum class Case : std::uint8_t { state, recovery, unavailable, proxyDisconnected };
        Case kind = Case::state;
        // The state made from the query (state), or from the second query (proxyDisconnected).
        ProfileLifecycleViewState state = ProfileLifecycleViewState::stopped();
        // The failed query's text (recovery, unavailable, proxyDisconnected).
        std::string message;
    };
    struct LifecycleActionFailure {
        std::string message;
        // The error concerned the application bundle.
        bool invalidatesInstallation = false;
        std::optional<SealFinding> seal;
    };
    // What the background part of a launch, stop or confirm hands back.
    struct LifecycleActionExecution {
        enum class Case : std::uint8_t { success, preflightFailed, failed };
        Case kind = Case::success;
        std::optional<ProcessSnapshot> snapshot;        // success
        std::string preflightMessage;                    // preflightFailed
        std::optional<SealFinding> preflightSeal;        // preflightFailed
        LifecycleActionFailure failure;                  // failed
        LifecycleStatusResolution reconciliation;        // failed
    };

    // Drops the profile's traffic observation and stores a fresh token and the next revision.
    LifecycleOperation beginLifecycleOperation(const Uuid& profileID);
    // Applies a launch, stop or confirm result when the operation is still current; always
    // re-syncs the usage monitors.
    void completeLifecycleOperation(const LifecycleOperation& operation, const Uuid& profileID,
                                    ProfileLifecycleAction kind,
                                    const std::optional<ProfileRunMetadata>& expectedRun,
                                    const LifecycleActionExecution& execution);
    // The published state and message after a failed operation, from its reconciliation.
    void applyActionFailure(const std::string& actionMessage, const LifecycleStatusResolution& reconciliation,
                            const Uuid& profileID, ProfileLifecycleAction kind,
                            const std::optional<ProfileRunMetadata>& expectedRun, bool allowLaunchRetry);
    // The run a stop or confirm acts on; none for launch and recover.
    [[nodiscard]] std::optional<ProfileRunMetadata> runMetadata(const Uuid& profileID,
                                                                ProfileLifecycleAction action) const;
    // Blocking: the status after a failure, queried twice when the proxy was found disconnected.
    // Blocking: a status query's outcome; after a proxy disconnect the second query's state,
    // when it found a run.
    [[nodiscard]] static LifecycleStatusResolution resolveStatusQuery(
        const std::function<ProfileLifecycleViewState()>& query,
        const std::function<std::optional<ProfileLifecycleViewState>()>& queryAfterDisconnect);
    [[nodiscard]] static LifecycleStatusResolution resolveLifecycleStatus(ProfileLifecycleServicing& lifecycle,
                                                                          const Uuid& profileID,
                                                                          const ProfilePaths& paths);
    // Blocking: the failed result of a service call that threw, with its reconciliation.
    [[nodiscard]] static LifecycleActionExecution failedExecution(ProfileLifecycleServicing& lifecycle,
                                                                  const Uuid& profileID, const ProfilePaths& paths,
                                                                  const std::exception_ptr& error);
    // Stop and confirm share everything but the service call.
    Task<> stopProfile(AppProfile profile);
    Task<> confirmProfile(AppProfile profile);
    Task<> endRun(AppProfile profile, ProfileLifecycleAction action);
    Task<> recoverProfile(AppProfile profile);
    // Stops and forgets the profile's Claude browser bridge, when it has one.
    void stopClaudeBrowserBridge(const Uuid& profileID);
    // ---- end of lifecycle operations ----

    // ---- Launch ----
    // Launches the profile when its action is launch, no other operation is in flight for
    // it and its settings are not being saved; with `forceSystemRoute` it goes without its
    // proxy or VLESS connection. Returns when the result has been applied or the launch
    // given up. Cancelling gives the launch up only until the lifecycle service is called.
    Task<> launchProfile(AppProfile profile, bool forceSystemRoute, CancellationToken cancellation = {});
    // Whether a launch failure's text says that the proxy route, not the application, failed.
    [[nodiscard]] static bool isProxyLaunchFailure(std::string_view message);
    // For a Claude desktop profile: replaces its browser bridge with a newly started one and
    // returns the environment that leads the application to it. Empty for other profiles.
    ProfileLifecycleServicing::ManagedEnvironment prepareClaudeBrowserBridge(const AppProfile& profile,
                                                                             const CodexInstallation& installation);
    // A launch that published nothing but launching gives up: when it is still the
    // profile's operation, its token goes and the revision moves on.
    bool abandonLaunch(const LifecycleOperation& operation, const Uuid& profileID);
    // Where the bridges bind their sockets; tests point it at a directory of their own.
    ClaudeBrowserBridge::Options claudeBrowserBridgeOptions_;
    // ---- end of launch ----

    // ---- Paired Chrome ----
    // The handler a profile's browser bridge calls on its own threads. It holds the
    // model's executors and lifetime, never the model itself, so a connection served after
    // the model is gone is still answered, and nothing of the model is touched.
    [[nodiscard]] ClaudeBrowserBridge::Handler claudeBrowserBridgeHandler();
    // The same for one link while the model exists; any thread.
    ClaudeBrowserBridgeDecision handleClaudeBrowserBridgeRequest(const Uuid& profileID, const std::string& url);
    // Hands the link to a main-thread task of its own and answers handled at once, never
    // waiting for the main thread (a bridge stop running there would wait for this
    // thread). The task enters `model` only while `context.owner` lives. Never declines: a
    // link that cannot be routed must not fall back to the user's own browser.
    static ClaudeBrowserBridgeDecision relayBridgeLink(const TaskContext& context, AppModel* model,
                                                       const Uuid& profileID, const std::string& url);
    static Task<> routeBridgeLink(AppModel* model, Uuid profileID, std::string url);
    // Routes one link from this Claude desktop profile (or, without one, as openOAuthURL
    // does) and starts its Chrome; routing and start failures become actionError.
    Task<bool> openURLInPairedChrome(std::string url, std::optional<Uuid> sourceClaudeProfileID);
    // Checks the route against the catalog and the Chrome profile's published and live
    // state, then starts Chrome on the profile's user data with the link, in the running
    // Chrome's own launch environment and proxy switch, so nothing it writes before
    // handing the link over lands outside the profile. False, without an error, when the
    // catalog changed since routing; throws OAuthChromeRoutingError (not running, no usable
    // Chrome executable) and the spawner's errors.
    Task<bool> launchPairedChrome(std::string url, OAuthChromeRoute route, OAuthChromeRouter router);
    // Whether both profiles of the route are still listed exactly as routed.
    [[nodiscard]] bool isRouteCurrent(const OAuthChromeRoute& route) const;
    // ---- end of paired Chrome ----

    // ---- Status refresh ----
    // What one status query of a refresh found, and the revision it was taken against.
    struct StatusRefreshResult {
        Uuid profileID;
        std::uint64_t revision = 0;
        LifecycleStatusResolution resolution;
    };
    // Brings every idle profile's published state in line with the lifecycle service: the
    // profiles without an operation in flight, a review pin or a failure shown are observed
    // on one background job, in display order; each result applies only while the
    // profile's revision is unmoved and no operation began, and raises the revision. Then
    // traffic and usage follow. Does nothing at all while the catalog is not loaded.
    Task<> refreshLifecycleStates();
    // Publishes one resolution: its state, the message cleared (when asked) or, for a
    // disconnected proxy, replaced by the disconnect text with the incident raised for a
    // listed profile; always ends by deriving the proxy health from the new state.
    void applyStatusResolution(const LifecycleStatusResolution& resolution, const Uuid& profileID,
                               bool clearMessage);
    // Blocking: the live state of one profile as the lifecycle service observes it. A
    // disconnected restored route is shown from a plain status query; nothing is stopped.
    [[nodiscard]] static LifecycleStatusResolution resolveObservedStatus(ProfileLifecycleServicing& lifecycle,
                                                                         const AppProfile& profile,
                                                                         const ProfilePaths& paths);
    // ---- end of status refresh ----
    // ---- Profile creation ----
    // The re-reads after a creation: one the store confirmed, and one of unknown outcome.
    Task<> refreshAfterKnownCommit(AppProfile profile);
    Task<> recoverUncertainCommit(Uuid draftID);
    // ---- end of profile creation ----

    // ---- Profile settings ----
    // The profile's live status, read off the main thread: true for no run or a confirmed
    // stop, false for anything else, a failed read, or an operation in flight.
    Task<bool> freshProfileStatusIsStopped(Uuid profileID);
    // ---- end of profile settings ----

    // ---- Proxy checks ----
    // Observes the profile again and applies what the service reports, unless an operation
    // began, the revision moved or the state changed from `expectedState` meanwhile. A
    // failed observation leaves the state and sets only the message.
    Task<> refreshProxyRuntime(AppProfile profile, ProfileLifecycleViewState expectedState);
    // The check of a profile not running on a saved connection, or on a manual proxy.
    Task<> checkProfileProxy(AppProfile profile, ProfileLifecycleViewState capturedState);
    // The proxy name a profile check journals.
    [[nodiscard]] std::string checkedProxyName(const AppProfile& profile) const;
    // ---- end of proxy checks ----

    const AppModelEnvironment environment_;
    const std::filesystem::path baseDirectory_;
    const bool isDevelopmentStorage_;
    const AppModelServices services_;
    std::shared_ptr<AppUpdateControlling> updates_;
    // A value of the model's own, used on the main thread only.
    CodexUsageResetDetector usageResetDetector_;
    // Shared with the background jobs that read or change the library.
    std::shared_ptr<VLESSConnectionRepository> proxyRepository_;

    // Private bookkeeping, main thread only.
    // One add or edit of a library connection at a time.
    bool proxyMutationInProgress_ = false;
    // The profile whose settings are being saved; it cannot be launched meanwhile.
    std::optional<Uuid> savingProfileID_;
    // Profiles whose proxy failure was already announced.
    std::set<Uuid> notifiedProxyFailures_;
    // The newest catalog load; only its results apply.
    Uuid loadGeneration_;
    // The running profile creation.
    std::optional<Uuid> creationToken_;
    // The lifecycle operation in flight for a profile.
    Map<Uuid> lifecycleTokens_;
    // A result computed against an older revision of a profile's lifecycle state is dropped.
    Map<std::uint64_t> lifecycleRevisions_;
    // A lifecycle failure's seal finding with the message it was published with; it holds
    // only while that message is still the profile's (other paths replace messages alone).
    struct LifecycleSealFinding {
        std::string message;
        SealFinding finding;
    };
    Map<LifecycleSealFinding> lifecycleSealFindings_;
    // States and reports pinned by the review hooks; never removed.
    Map<ProfileLifecycleViewState> qaLifecycleOverrides_;
    Map<ProfileDiagnosticsReport> qaDiagnosticsOverrides_;
    // Each profile's usage monitor: what cancels its task, and the token its events carry.
    Map<CancellationSource> usageTasks_;
    Map<Uuid> usageTokens_;
    // What traffic observation watches for a running proxied profile.
    Map<ProfileTrafficObservationContext> trafficContexts_;
    // The newest traffic refresh; only its results apply.
    Uuid trafficRefreshToken_;
    // The running link relay of each launched Claude desktop profile.
    Map<std::shared_ptr<ClaudeBrowserBridge>> claudeBrowserBridges_;


    // Last, so the model counts as gone before any other member is destroyed.
    Lifetime lifetime_;
};

}  // namespace morvanta
