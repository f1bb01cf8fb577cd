#pragma once

#include <functional>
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

// Starts Google Chrome for a profile. Chrome keeps the user's real account home (its
// keychain stand-in and fonts live there) and is confined by its user-data directory.
class ChromeLaunchAdapter {
public:
    static constexpr std::string_view adapterIdentifier = "com.morvanta.adapter.chrome";
    // The account home text of the real user, unchanged; absent when there is none.
    using AccountHomeLookup = std::function<std::optional<std::string>()>;

    // The executable inside a Chrome bundle, whatever its Info.plist names.
    static constexpr std::string_view executableRelativePath = "Contents/MacOS/Google Chrome";

    // The arguments every Chrome start of a profile begins with: its user-data directory,
    // and no use of the system keychain. Links routed to a running profile open with the
    // same ones, so they reach that profile's browser.
    [[nodiscard]] static std::vector<std::string> profileArguments(const ProfilePaths& paths);

    ChromeLaunchAdapter();
    ChromeLaunchAdapter(std::shared_ptr<const CodexInspecting> inspector,
                        std::shared_ptr<const CodeSignatureValidating> signatureValidator,
                        ProfilePreparer preparer, AccountHomeLookup accountHome);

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
    AccountHomeLookup accountHome_;
};

// Starts ZCode for a profile, with every directory it keeps inside the profile.
class ZCodeLaunchAdapter {
public:
    static constexpr std::string_view adapterIdentifier = "com.morvanta.adapter.zcode";

    ZCodeLaunchAdapter();
    ZCodeLaunchAdapter(std::shared_ptr<const CodexInspecting> inspector,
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
