#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/CodexInstallation.h"
#include "core/profiles/ProfileEnvironment.h"
#include "core/profiles/ProfileProxyConfiguration.h"
#include "core/supervision/ProcessLaunchPlan.h"

namespace morvanta {

// The argument a proxy route adds to an application's command line, before its URI.
inline constexpr std::string_view kProxyServerSwitch = "--proxy-server=";

// The plan of every launch adapter: the installation it was made for and the process.
struct CodexLaunchPlan {
    CodexInstallation expectedInstallation;
    ProcessLaunchPlan process;

    bool operator==(const CodexLaunchPlan&) const = default;
};

// What differs between the adapters when a plan is built.
struct LaunchPlanRecipe {
    std::vector<std::string> applicationArguments;
    std::map<std::string, std::string> managedVariables;
    // Whether the proxy route adds its "--proxy-server=" argument.
    bool proxyArgument = true;
    // Last word on the environment, after the proxy variables (may be empty).
    std::function<void(std::map<std::string, std::string>&)> finishEnvironment;
};

// The steps every adapter shares, after its own installation gate: the proxy is checked
// again (port first, then host), the profile's arguments and variables pass their rules,
// the managed variables win over the profile's, the proxy variables over both, and the
// profile's arguments come last. Pure: reads no file. Errors are the rules' own.
CodexLaunchPlan buildLaunchPlan(const CodexInstallation& installation, const ProfilePaths& paths,
                                const std::optional<ProfileProxyConfiguration>& proxy,
                                const std::vector<ProfileEnvironmentVariable>& environmentVariables,
                                const std::vector<std::string>& launchArguments,
                                LaunchPlanRecipe recipe);

// The Codex plan: refuses a build that is not launch-approved (unverifiedVersion).
CodexLaunchPlan makeCodexLaunchPlan(const CodexInstallation& installation, const ProfilePaths& paths,
                                    const std::optional<ProfileProxyConfiguration>& proxy,
                                    const std::vector<ProfileEnvironmentVariable>& environmentVariables,
                                    const std::vector<std::string>& launchArguments);

class CodexInspecting;
class CodeSignatureValidating;
class ProcessSupervisor;
struct ProcessSnapshot;

// What a launch re-checks at the last moment: the bundle again with the adapter's own
// inspector before the spawn, and the suspended process's running code against the
// requirement, the plan's team and its code-directory hash.
struct LaunchVerification {
    const CodexInspecting& inspector;
    const CodeSignatureValidating& signatureValidator;
    std::string_view requirement;
    // Runs last on the suspended process, after its code passed (may be empty).
    std::function<void(std::int32_t pid)> afterCodeCheck;
};

// Starts a plan through the supervisor with both checks; either check's failure keeps
// the process from ever being resumed. A fresh inspection that differs from the plan's
// installation, or running code of another team or hash, is installationChanged.
ProcessSnapshot startVerifiedPlan(const CodexLaunchPlan& plan, ProcessSupervisor& supervisor,
                                  const LaunchVerification& verification);

class ProfilePreparer;

// The preparer every adapter validates profiles with: over the user's default base, or
// over no base when the user has no home directory.
ProfilePreparer defaultProfilePreparer();

}  // namespace morvanta
