#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/adapters/ApplicationBundleInspection.h"
#include "core/adapters/CodeSignatureValidating.h"
#include "core/adapters/LaunchPlan.h"
#include "core/foundation/ProfilePreparer.h"
#include "core/supervision/ProcessSnapshot.h"

namespace morvanta {

class ProcessSupervisor;

// Starts Codex for a profile: plans the process, then launches it with the profile
// validated on disk, its Codex home in place and both last-moment checks.
class CodexLaunchAdapter {
public:
    static constexpr std::string_view adapterIdentifier = "com.morvanta.adapter.codex";

    // The platform's inspector and signature validator; the preparer over the user's
    // default base (the adapter only validates, it never creates a base).
    CodexLaunchAdapter();
    // Approvals read from `approvalBaseDirectory`; the preparer stays over the default base.
    explicit CodexLaunchAdapter(const std::filesystem::path& approvalBaseDirectory);
    CodexLaunchAdapter(std::shared_ptr<const CodexInspecting> inspector,
                       std::shared_ptr<const CodeSignatureValidating> signatureValidator,
                       ProfilePreparer preparer);

    [[nodiscard]] CodexLaunchPlan makeLaunchPlan(
        const CodexInstallation& installation, const ProfilePaths& paths,
        const std::optional<ProfileProxyConfiguration>& proxy,
        const std::vector<ProfileEnvironmentVariable>& environmentVariables,
        const std::vector<std::string>& launchArguments) const;

    ProcessSnapshot launch(const CodexLaunchPlan& plan, ProcessSupervisor& supervisor) const;

private:
    std::shared_ptr<const CodexInspecting> inspector_;
    std::shared_ptr<const CodeSignatureValidating> signatureValidator_;
    ProfilePreparer preparer_;
};

}  // namespace morvanta
