#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/adapters/CodexBundleInspector.h"
#include "core/adapters/CodexCompatibilityApprovalStore.h"
#include "core/foundation/ProfilePaths.h"

namespace morvanta {

// Checks a Codex build whose version is not built in, on the user's request.
class CodexCompatibilityChecking {
public:
    virtual ~CodexCompatibilityChecking() = default;
    [[nodiscard]] virtual CodexInstallation check(const CodexInstallation& installation) const = 0;
};

// Runs an unapproved Codex build once in a throw-away profile under
// <base>/CompatibilityChecks/Profiles/<uuid>/, with nothing but that profile's private
// directories, and approves the build only when it showed that it used them: its
// single-instance links in user-data and an entry in its private Codex home. The run is
// then stopped and confirmed before the approval is written. The throw-away profile is
// left in place after every check, with what the build wrote and the launch journal.
class CodexCompatibilityProbe final : public CodexCompatibilityChecking {
public:
    static constexpr double stopTimeoutSeconds = 8;
    static constexpr std::array<std::string_view, 3> evidenceNames{"SingletonLock", "SingletonCookie",
                                                                   "SingletonSocket"};

    // The platform's signature validator and architecture reader.
    CodexCompatibilityProbe(const std::filesystem::path& baseDirectory, double timeoutSeconds);
    CodexCompatibilityProbe(const std::filesystem::path& baseDirectory, double timeoutSeconds,
                            std::shared_ptr<const CodeSignatureValidating> signatureValidator,
                            std::shared_ptr<const ArchitectureInspecting> architectureInspector);

    // Returns the installation as inspected now: unchanged without a launch when it is
    // already launch-approved, else `locallyVerified` after a passed check. Blocks for up
    // to the time-out plus the stop, the launch and the inspections. Errors:
    // installationChanged when the bundle is not the given installation (before, during
    // or after the run), compatibilityCheckFailed when no evidence came in time, and the
    // errors of the inspector, the profile preparation, the supervisor and the store.
    [[nodiscard]] CodexInstallation check(const CodexInstallation& installation) const override;

    [[nodiscard]] const CodexCompatibilityApprovalStore& approvalStore() const noexcept { return approvalStore_; }

private:
    void waitForEvidence(const ProfilePaths& paths) const;
    [[nodiscard]] CodexInstallation inspectUnchanged(const CodexInstallation& installation) const;

    CodexCompatibilityApprovalStore approvalStore_;
    std::shared_ptr<const CodeSignatureValidating> signatureValidator_;
    CodexBundleInspector inspector_;
    double timeoutSeconds_;
};

}  // namespace morvanta
