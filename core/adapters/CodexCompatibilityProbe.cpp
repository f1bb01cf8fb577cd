/*
 * Runs a Codex build that is not yet approved once, in a throw-away profile under the application
 * base. It approves the build only when the run shows it used that profile's private directories.
 * check() re-inspects the bundle first and returns at once unless its status is unverifiedVersion.
 * Otherwise it prepares a fresh profile named by a random UUID and starts the build under a
 * ProcessSupervisor, re-inspecting before spawn and validating the signature while the process is
 * suspended. It then polls for evidence and stops the run. The bundle is inspected once more
 * before the approval is written, and once after, to return the new status.
 */
#include "core/adapters/CodexCompatibilityProbe.h"

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include "core/adapters/DesignatedRequirement.h"
#include "core/adapters/MachOArchitectureInspector.h"
#include "core/adapters/SecurityCodeSignatureValidator.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/ProfilePreparer.h"
#include "core/foundation/SecureFileSystem.h"
#include "core/foundation/Uuid.h"
#include "core/supervision/ProcessLaunchPlan.h"
#include "core/supervision/ProcessSupervisor.h"
#include "platform/DirectoryStream.h"
#include "platform/PathResolution.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;

constexpr auto kPollInterval = std::chrono::milliseconds(100);

// Metadata errors count as "not a link yet", so polling keeps going instead of failing on a path
// that is still being created.
bool isSymbolicLink(const fs::path& path) {
    try {
        const auto metadata = SecureFileSystem::metadata(path);
        return metadata && metadata->kind() == FileKind::symbolicLink;
    } catch (const MorvantaCoreError&) {
        return false;
    }
}

bool hasEntries(const fs::path& directory) {
    // A missing or unreadable directory gives no stream and counts as empty. One entry from next()
    // is enough.
    auto stream = platform::DirectoryStream::openAt(AT_FDCWD, directory.c_str());
    return stream && stream->next().has_value();
}

}  // namespace

CodexCompatibilityProbe::CodexCompatibilityProbe(const fs::path& baseDirectory, double timeoutSeconds)
    : CodexCompatibilityProbe(baseDirectory, timeoutSeconds, std::make_shared<SecurityCodeSignatureValidator>(),
                              std::make_shared<MachOArchitectureInspector>()) {}

// Initialization follows the declaration order in the header, which is approvalStore_,
// signatureValidator_, then inspector_. So signatureValidator_ already holds the moved pointer
// when inspector_ is built from it.
CodexCompatibilityProbe::CodexCompatibilityProbe(
    const fs::path& baseDirectory, double timeoutSeconds,
    std::shared_ptr<const CodeSignatureValidating> signatureValidator,
    std::shared_ptr<const ArchitectureInspecting> architectureInspector)
    : approvalStore_(baseDirectory),
      signatureValidator_(std::move(signatureValidator)),
      inspector_(signatureValidator_, std::move(architectureInspector), approvalStore_),
      timeoutSeconds_(timeoutSeconds) {}

// Any difference that the equality operator sees, including the recomputed compatibility status,
// counts as a changed installation.
CodexInstallation CodexCompatibilityProbe::inspectUnchanged(const CodexInstallation& installation) const {
    CodexInstallation current = inspector_.inspect(installation.bundleURL);
    if (current != installation) {
        throw MorvantaCoreError::installationChanged();
    }
    return current;
}

CodexInstallation CodexCompatibilityProbe::check(const CodexInstallation& installation) const {
    const CodexInstallation inspected = inspectUnchanged(installation);
    // Built-in and already-approved builds return here, before anything is created on disk.
    if (inspected.compatibilityStatus != CodexCompatibilityStatus::unverifiedVersion) {
        return inspected;
    }

    const fs::path applicationBase = approvalStore_.baseDirectory();
    const fs::path checksBase =
        platform::standardizedPath(applicationBase / ProfilePaths::compatibilityChecksDirectoryName);
    // A random UUID gives each check its own profile, so repeated or failed checks never share
    // directories.
    const ProfilePaths paths(Uuid::random(), checksBase);
    const ProfilePreparer preparer(checksBase);
    // The checks folder may be created, but never the application base above it.
    preparer.validateBase(applicationBase);
    preparer.prepare(paths);
    preparer.prepareCodexHome(paths);

    ProcessSupervisor supervisor;
    ProcessLaunchPlan plan{
        .executableURL = installation.executableURL,
        .arguments = {"--user-data-dir=" + paths.userData.string(), "--no-first-run"},
        .environmentOverrides =
            {
                {"HOME", paths.home.string()},
                {"USERPROFILE", paths.home.string()},
                {"XDG_CONFIG_HOME", paths.config.string()},
                {"XDG_CACHE_HOME", paths.cache.string()},
                {"CODEX_HOME", paths.codexHome().string()},
                {"CODEX_SPARKLE_ENABLED", "false"},
            },
        .paths = paths,
        .applicationTerminationIdentity = ApplicationTerminationIdentity(
            installation.bundleIdentifier, installation.bundleURL, installation.executableURL),
    };
    // Runs just before the spawn, to catch a bundle replaced between planning and launch.
    const auto beforeSpawn = [&] { (void)inspectUnchanged(installation); };
    // The process is still suspended here. A team or code directory hash that differs from the
    // inspected one aborts the run before the build executes any code.
    const auto onSuspended = [&](std::int32_t pid) {
        const auto running = signatureValidator_->validateRunningCode(pid, DesignatedRequirement::codex);
        if (running.teamIdentifier != installation.signingTeamIdentifier ||
            running.codeDirectoryHash != installation.codeDirectoryHash) {
            throw MorvantaCoreError::installationChanged();
        }
    };
    (void)supervisor.start(paths.profileID, plan, beforeSpawn, onSuspended);

    try {
        // Once evidence has appeared, a normal stop followed by confirmation must succeed before
        // approval is considered. A failure in either goes to the catch block.
        waitForEvidence(paths);
        const ProcessSnapshot stopped = supervisor.stop(paths.profileID, paths, stopTimeoutSeconds);
        (void)supervisor.confirmCompletion(paths.profileID, stopped.runID, paths);
    } catch (...) {
        // The run was started: one more attempt to end it, whose own failures give way
        // to the first one.
        try {
            const ProcessSnapshot stopped = supervisor.stop(paths.profileID, paths, stopTimeoutSeconds);
            (void)supervisor.confirmCompletion(paths.profileID, stopped.runID, paths);
        } catch (...) {
        }
        throw;
    }

    (void)inspectUnchanged(installation);
    // The third inspection makes sure the bundle approved is the one that ran. The approval is
    // written only after the run ended and was confirmed.
    approvalStore_.approve(installation);
    // Inspected again so the returned status reflects the approval just stored.
    return inspector_.inspect(installation.bundleURL);
}

void CodexCompatibilityProbe::waitForEvidence(const ProfilePaths& paths) const {
    // A negative timeout is clamped to zero. With zero the deadline is the current time, so the
    // loop never runs and the call throws at once.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(std::max(timeoutSeconds_, 0.0)));
    while (std::chrono::steady_clock::now() < deadline) {
        bool linked = true;
        for (const auto name : evidenceNames) {
            if (!isSymbolicLink(paths.userData / name)) {
                linked = false;
                break;
            }
        }
        // Evidence needs every singleton name to be a symbolic link in user-data, and at least one
        // entry in the private Codex home.
        if (linked && hasEntries(paths.codexHome())) {
            return;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    throw MorvantaCoreError::compatibilityCheckFailed(
        "Codex did not create isolated profile evidence before the timeout");
}

}  // namespace morvanta
