/*
 * Runs two main-thread workflows over the model's observable states: a compatibility check that
 * offloads the injected checker and reloads the catalog on approval, and an update flow that
 * starts the bundle's own executable and later re-inspects the default bundle location. Each
 * workflow reads its own view state to refuse re-entry and sets it before its first suspension. It
 * also copies the installation it works on, since the published state can change while work is
 * offloaded. Offloaded errors are caught as exception_ptr and turned into text by
 * errorDescription. requestCodexUpdate gates the opening on runningProfileCount, and a warning is
 * resolved by the cancel or confirm call.
 */
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "app/AppModel.h"
#include "app/CodexUpdateOpening.h"
#include "app/ErrorDescription.h"
#include "app/UnavailableCompatibilityChecker.h"
#include "core/adapters/CodexBundleInspector.h"
#include "core/adapters/InfoPlist.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/SecureFileSystem.h"
#include "platform/PathResolution.h"

// The Codex compatibility check of the default installation, and the update flow: the
// model never updates Codex itself, it opens the application for its own updater and
// later inspects the bundle again to tell what changed.

namespace morvanta {
namespace {

// Used only when the checker returns normally with a status isLaunchApproved rejects; a thrown
// failure is described by its own text instead. The test file repeats this text, so the two must
// change together.
constexpr char kNotApproved[] = "The compatibility check did not approve this Codex build.";

}  // namespace

// Ignores its argument and always throws, so a check through this checker always ends failed with
// this error's description, which the tests expect as "Codex compatibility check failed: checker
// is unavailable."
CodexInstallation UnavailableCompatibilityChecker::check(const CodexInstallation&) const {
    throw MorvantaCoreError::compatibilityCheckFailed("checker is unavailable");
}

SystemCodexUpdateOpener::SystemCodexUpdateOpener(std::shared_ptr<DetachedSpawner> spawner)
    : spawner_(std::move(spawner)) {}

// Finds the executable through the bundle's Info.plist, requires it to be a regular executable
// under the bundle, and starts it detached with no arguments. A missing plist makes
// InfoPlist::read throw to the caller, and a missing CFBundleExecutable key becomes the empty
// string, which is refused.
void SystemCodexUpdateOpener::openOfficialUpdaterEntry(const std::filesystem::path& bundleURL) {
    // Standardized once, so the plist path, the executable path and the root given to
    // requireRegularExecutable all derive from the same bundle path.
    const std::filesystem::path bundle = platform::standardizedPath(bundleURL);
    const InfoPlist plist = InfoPlist::read(bundle / "Contents" / "Info.plist");
    const std::string name = plist.string("CFBundleExecutable").value_or("");
    // A name, not a path: nothing outside Contents/MacOS is started.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        throw MorvantaCoreError::missingExecutable("CFBundleExecutable");
    }
    const std::filesystem::path executable = bundle / "Contents" / "MacOS" / name;
    // Runs before the spawn; per the tests, a symlink in Contents/MacOS is refused as an unsafe
    // bundle member even when it points at a real executable.
    SecureFileSystem::requireRegularExecutable(executable, bundle);
    spawner_->spawn(executable, {}, std::nullopt);
}

// Checks only an available installation whose status is exactly unverifiedVersion; verified and
// locallyVerified builds return without touching either state or actionError.
Task<void> AppModel::checkCurrentCodexCompatibility() {
    assertMainThread();
    // Re-entry guard: a second call made while the first is offloaded sees checking and returns,
    // leaving every state as the first call set it.
    if (compatibilityCheckState().kind() == CompatibilityCheckViewState::Case::checking) {
        co_return;
    }
    const CodexInstallation* current = installationState().installation();
    if (installationState().kind() != InstallationViewState::Case::available || current == nullptr ||
        current->compatibilityStatus != CodexCompatibilityStatus::unverifiedVersion) {
        // Nothing to check: no installation, or one already approved.
        co_return;
    }
    // Copied because the published installation may be replaced during the offload; the checker
    // receives exactly this copy.
    const CodexInstallation installation = *current;
    // Set before the first co_await, so any later call already finds the check running.
    compatibilityCheckState.set(CompatibilityCheckViewState::checking());
    // Clears an earlier alert; only a failed or unapproved result writes a new one below.
    actionError.set(std::nullopt);

    // Captures the checker's shared_ptr and the installation by value, so the background job reads
    // nothing from the model.
    auto check = [checker = services_.compatibilityChecker, installation] { return checker->check(installation); };
    std::optional<CodexInstallation> checked;
    std::exception_ptr failure;
    try {
        checked = co_await offload(std::move(check));
    } catch (...) {
        failure = std::current_exception();
    }
    // A returned record counts only if its status passes isLaunchApproved; for example, a returned
    // unverifiedVersion falls through to kNotApproved.
    if (checked && isLaunchApproved(checked->compatibilityStatus)) {
        compatibilityCheckState.set(CompatibilityCheckViewState::succeeded());
        // The approval reaches every profile through a full load; the returned record is
        // not published on its own.
        co_await load();
        co_return;
    }
    // Either outcome writes the same text to the check state and to actionError, so the check view
    // and the window alert agree.
    const std::string message = checked ? std::string(kNotApproved) : errorDescription(failure);
    compatibilityCheckState.set(CompatibilityCheckViewState::failed(message));
    actionError.set(message);
}

bool AppModel::canRequestCodexUpdate() const {
    assertMainThread();
    return installationState().kind() == InstallationViewState::Case::available &&
           codexUpdateState().kind() != CodexUpdateViewState::Case::opening;
}

// For example, states running, restoredRunning, descendantsRunning, stopped and stopping give a
// count of 2.
int AppModel::runningProfileCount() const {
    assertMainThread();
    int count = 0;
    for (const auto& [profileID, state] : profileLifecycleStates()) {
        // A run whose root has exited while descendants remain is not counted.
        if (state.kind() == ProfileLifecycleViewState::Case::running ||
            state.kind() == ProfileLifecycleViewState::Case::restoredRunning) {
            ++count;
        }
    }
    return count;
}

void AppModel::requestCodexUpdate() {
    assertMainThread();
    if (!canRequestCodexUpdate()) {
        return;
    }
    // The count is read now; confirmCodexUpdateWithRunningProfiles does not read it again.
    if (runningProfileCount() > 0) {
        // The views ask first; running profiles are neither stopped nor blocked.
        showRunningProfilesUpdateWarning.set(true);
        return;
    }
    // startWorkflow only queues the task, which repeats the availability and opening checks when
    // it runs.
    startWorkflow(openOfficialCodexUpdater());
}

void AppModel::cancelCodexUpdateWarning() {
    assertMainThread();
    showRunningProfilesUpdateWarning.set(false);
}

// Clears the warning and starts the opening without re-checking the profile count; the workflow's
// own guard still drops it if an opening is under way.
void AppModel::confirmCodexUpdateWithRunningProfiles() {
    assertMainThread();
    showRunningProfilesUpdateWarning.set(false);
    startWorkflow(openOfficialCodexUpdater());
}

// Starts the updater through the injected opener and ends in requested, carrying the versions
// shown before the update, or in failed with the error's description and its sealFinding.
Task<void> AppModel::openOfficialCodexUpdater() {
    assertMainThread();
    const CodexInstallation* current = installationState().installation();
    // One opening at a time: a second request started before the first one ran finds it
    // opening.
    if (installationState().kind() != InstallationViewState::Case::available || current == nullptr ||
        codexUpdateState().kind() == CodexUpdateViewState::Case::opening) {
        co_return;
    }
    const CodexInstallation installation = *current;
    // Set before the offload, so canRequestCodexUpdate turns false and a second opening or a
    // re-check returns at once.
    codexUpdateState.set(CodexUpdateViewState::opening());
    // Only the bundle path is captured, copied from the snapshot taken above.
    auto open = [opener = services_.codexUpdateOpener, bundle = installation.bundleURL] {
        opener->openOfficialUpdaterEntry(bundle);
    };
    std::exception_ptr failure;
    try {
        co_await offload(std::move(open));
    } catch (...) {
        failure = std::current_exception();
    }
    // The update flow reports only through its own state, never through actionError.
    codexUpdateState.set(failure ? CodexUpdateViewState::failed(errorDescription(failure), sealFinding(failure))
                                 : CodexUpdateViewState::requested(installation.marketingVersion,
                                                                   installation.buildVersion));
}

// Re-inspects the default bundle location, not the shown installation's bundleURL, and classifies
// the result against the installation shown before.
Task<void> AppModel::recheckCodexAfterUpdate() {
    assertMainThread();
    // A re-check while the updater is still opening does nothing and never calls the inspector.
    if (codexUpdateState().kind() == CodexUpdateViewState::Case::opening) {
        co_return;
    }
    // Stays empty unless an available installation was shown, and then no result can count as
    // unchanged.
    std::optional<CodexInstallation> previous;
    if (installationState().kind() == InstallationViewState::Case::available &&
        installationState().installation() != nullptr) {
        previous = *installationState().installation();
    }
    auto inspect = [inspector = services_.inspector] {
        return inspector->inspect(CodexBundleInspector::defaultBundleURL());
    };
    std::optional<CodexInstallation> inspected;
    std::exception_ptr failure;
    try {
        inspected = co_await offload(std::move(inspect));
    } catch (...) {
        failure = std::current_exception();
    }
    // Empty only when the offload threw, so failure is set here.
    if (!inspected) {
        // The installation shown stays as it was.
        codexUpdateState.set(CodexUpdateViewState::failed(errorDescription(failure), sealFinding(failure)));
        co_return;
    }
    const CodexInstallation installation = *inspected;
    // Published before the comparison, so every successful outcome, unchanged or not, shows the
    // fresh record.
    installationState.set(InstallationViewState::available(installation));
    // For example, shown 1.0/100 and found 1.0/100 stays requested even if the found build is
    // unapproved; found 1.0/101 goes on to the approval test.
    if (previous && previous->marketingVersion == installation.marketingVersion &&
        previous->buildVersion == installation.buildVersion) {
        codexUpdateState.set(CodexUpdateViewState::requested(installation.marketingVersion, installation.buildVersion));
        co_return;
    }
    if (!isLaunchApproved(installation.compatibilityStatus)) {
        codexUpdateState.set(
            CodexUpdateViewState::compatibilityRequired(installation.marketingVersion, installation.buildVersion));
        co_return;
    }
    codexUpdateState.set(CodexUpdateViewState::installed(installation.marketingVersion, installation.buildVersion));
    // The catalog is reloaded only for a new approved build; unchanged and compatibilityRequired
    // results return without loading.
    co_await load();
}

}  // namespace morvanta
