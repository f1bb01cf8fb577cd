/*
 * Answers the per-profile questions a view asks of AppModel. Lifecycle state, installation state
 * and diagnostics are looked up by profile id in the model's published maps. A missing id falls
 * back to checking, loading or no report. launchBlockReason runs a fixed sequence of checks and
 * returns the first blocking message, or nothing when a launch may go ahead. lifecycleAction takes
 * the action offered for the lifecycle state and withdraws it only when it is launch and a blocker
 * holds. Each of the five methods asserts it runs on the main thread.
 */
#include <algorithm>

#include "app/AppModel.h"

// What a profile's cards and inspector read: its lifecycle state, installation and
// diagnostics, why it cannot be launched, and what its lifecycle button does. Plain reads.

namespace morvanta {
namespace {

// The texts shown to the user, one per check in launchBlockReason. The tests compare against these
// exact strings.
constexpr char kDurabilityUnconfirmed[] = "Launch is disabled until catalog durability is confirmed.";
constexpr char kInstallationUnverified[] = "Launch requires a fresh verified application installation.";
constexpr char kDiagnosticsMissing[] = "Launch is disabled until profile storage diagnostics are available.";
constexpr char kDiagnosticsFailed[] = "Launch is disabled because profile storage diagnostics failed.";
constexpr char kDirectoriesUnprepared[] = "Launch is disabled until the private profile directories are prepared.";
constexpr char kConnectionMissing[] = "Launch is disabled because the selected proxy connection is missing.";

// Identifier of the diagnostic check whose pass means the profile's private directories exist. It
// is compared as an exact string.
constexpr char kProfileDirectoriesCheck[] = "profileDirectories";

}  // namespace

// A profile with no published entry reads as checking. In the tests, checking offers no action, so
// no launch button appears before the state has loaded.
ProfileLifecycleViewState AppModel::lifecycleState(const AppProfile& profile) const {
    assertMainThread();
    const auto found = profileLifecycleStates().find(profile.id);
    return found == profileLifecycleStates().end() ? ProfileLifecycleViewState::checking() : found->second;
}

// A missing entry reads as loading. Loading carries no installation, so launchBlockReason reports
// it as unverified.
InstallationViewState AppModel::compatibility(const AppProfile& profile) const {
    assertMainThread();
    const auto found = profileInstallationStates().find(profile.id);
    return found == profileInstallationStates().end() ? InstallationViewState::loading() : found->second;
}

// Returns the stored report by value, or nothing when no diagnostics have been published for this
// id.
std::optional<ProfileDiagnosticsReport> AppModel::diagnostics(const AppProfile& profile) const {
    assertMainThread();
    const auto found = profileDiagnostics().find(profile.id);
    if (found == profileDiagnostics().end()) {
        return std::nullopt;
    }
    return found->second;
}

// Order decides the message. An unconfirmed catalog with no installation, no diagnostics and no
// saved connection reports only the durability text.
std::optional<std::string> AppModel::launchBlockReason(const AppProfile& profile) const {
    assertMainThread();
    if (catalogDurability() == ProfileCatalogDurability::unconfirmed) {
        return kDurabilityUnconfirmed;
    }
    // Also a state still loading, or one a failed launch marked unavailable.
    const InstallationViewState installation = compatibility(profile);
    // installation() is null when the state holds no installation. An available one must also
    // carry a status that isLaunchApproved accepts: the tests accept verified and locallyVerified
    // and refuse unverifiedVersion.
    if (installation.installation() == nullptr ||
        !isLaunchApproved(installation.installation()->compatibilityStatus)) {
        return kInstallationUnverified;
    }
    const std::optional<ProfileDiagnosticsReport> report = diagnostics(profile);
    if (!report) {
        return kDiagnosticsMissing;
    }
    const auto& checks = report->checks;
    // A fail anywhere outranks the directories check. A passing profileDirectories next to a
    // failed browserLock still reports the failure.
    if (std::any_of(checks.begin(), checks.end(),
                    [](const DiagnosticCheck& check) { return check.status == DiagnosticStatus::fail; })) {
        return kDiagnosticsFailed;
    }
    // The first such check decides.
    const auto directories = std::find_if(checks.begin(), checks.end(), [](const DiagnosticCheck& check) {
        return check.identifier == kProfileDirectoriesCheck;
    });
    // A pending directories check blocks, and so does a missing one. A report with an empty check
    // list therefore gives the directories text, not the missing-diagnostics text.
    if (directories == checks.end() || directories->status != DiagnosticStatus::pass) {
        return kDirectoriesUnprepared;
    }
    // Only the stored connection identifier counts, whatever the other route settings say.
    if (profile.proxyConnectionID) {
        const std::vector<VLESSConnection>& library = proxyConnections();
        const bool saved = std::any_of(library.begin(), library.end(), [&profile](const VLESSConnection& each) {
            return each.id == *profile.proxyConnectionID;
        });
        if (!saved) {
            return kConnectionMissing;
        }
    }
    return std::nullopt;
}

// Only launch is withheld. Stop, confirm and recover pass through even while a blocker holds, so a
// running profile can still be stopped.
std::optional<ProfileLifecycleAction> AppModel::lifecycleAction(const AppProfile& profile) const {
    assertMainThread();
    const std::optional<ProfileLifecycleAction> action = lifecyclePresentation(lifecycleState(profile)).action;
    if (action == ProfileLifecycleAction::launch && launchBlockReason(profile)) {
        return std::nullopt;
    }
    return action;
}

}  // namespace morvanta
