#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/adapters/ApplicationBundleInspection.h"
#include "core/adapters/ClaudeCodeInstallation.h"
#include "core/adapters/ClaudeLaunchAuthorization.h"
#include "core/adapters/CodeSignatureValidating.h"
#include "core/adapters/LaunchPlan.h"
#include "core/foundation/ProfilePreparer.h"
#include "core/supervision/ProcessSnapshot.h"

namespace morvanta {

class ProcessSupervisor;

// Starts Claude desktop for a profile. Claude keeps the user's real home; the profile is
// isolated through its user-data and XDG directories. Every launch is covered by a
// single-use authorisation, consumed while the process is still suspended.
class ClaudeLaunchAdapter {
public:
    static constexpr std::string_view adapterIdentifier = "com.morvanta.adapter.claude";
    static constexpr std::string_view fallbackPath = "/usr/bin:/bin:/usr/sbin:/sbin";

    // The platform's inspector and validator, the user's home, the process's authority.
    ClaudeLaunchAdapter();
    // `authorizer` must outlive the adapter.
    ClaudeLaunchAdapter(std::shared_ptr<const CodexInspecting> inspector,
                        std::shared_ptr<const CodeSignatureValidating> signatureValidator,
                        ClaudeCodeInstallation codeInstallation, ProfilePreparer preparer,
                        std::optional<std::filesystem::path> userHome,
                        ClaudeLaunchAuthorizing& authorizer);

    // `managedEnvironment` is laid over everything, proxy variables included; each name
    // must be a valid variable name and each value free of NUL.
    [[nodiscard]] CodexLaunchPlan makeLaunchPlan(
        const CodexInstallation& installation, const ProfilePaths& paths,
        const std::optional<ProfileProxyConfiguration>& proxy,
        const std::vector<ProfileEnvironmentVariable>& environmentVariables,
        const std::vector<std::string>& launchArguments,
        const std::map<std::string, std::string>& managedEnvironment) const;

    ProcessSnapshot launch(const CodexLaunchPlan& plan, ProcessSupervisor& supervisor) const;

private:
    std::shared_ptr<const CodexInspecting> inspector_;
    std::shared_ptr<const CodeSignatureValidating> signatureValidator_;
    ClaudeCodeInstallation codeInstallation_;
    ProfilePreparer preparer_;
    std::optional<std::filesystem::path> userHome_;
    ClaudeLaunchAuthorizing* authorizer_;
};

}  // namespace morvanta
