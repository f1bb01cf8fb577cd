/*
 * Turns a Codex installation and a profile into a launch plan, then starts such a plan under
 * supervision with checks around the launch. makeCodexLaunchPlan refuses unapproved versions and
 * supplies the Codex recipe of arguments and profile-scoped variables. buildLaunchPlan merges that
 * recipe with the user's variables, an optional proxy and the user's own arguments.
 * startVerifiedPlan gives the supervisor two checks: one re-inspects the bundle, and one checks
 * the signature of the started process by pid.
 */
#include "core/adapters/LaunchPlan.h"

#include "core/adapters/ApplicationBundleInspection.h"
#include "core/adapters/CodeSignatureValidating.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/profiles/ProfileLaunchArguments.h"
#include "core/foundation/ProfilePreparer.h"
#include "core/supervision/ProcessSupervisor.h"

namespace morvanta {

CodexLaunchPlan buildLaunchPlan(const CodexInstallation& installation, const ProfilePaths& paths,
                                const std::optional<ProfileProxyConfiguration>& proxy,
                                const std::vector<ProfileEnvironmentVariable>& environmentVariables,
                                const std::vector<std::string>& launchArguments,
                                LaunchPlanRecipe recipe) {
    // A configuration handed in is checked again, so a plan never carries a stale form.
    const std::optional<ProfileProxyConfiguration> route =
        proxy ? std::optional(proxy->validated()) : std::nullopt;
    // The user's arguments are checked before any plan is built.
    ProfileLaunchArguments::validate(launchArguments);

    std::vector<std::string> arguments = std::move(recipe.applicationArguments);
    // The user's variables come first, so the managed ones below override them. A user-set HOME of
    // /x ends up as the profile home.
    std::map<std::string, std::string> environment =
        ProfileEnvironment::dictionary(environmentVariables);
    for (auto& [name, value] : recipe.managedVariables) {
        environment.insert_or_assign(name, std::move(value));
    }
    // Proxy variables override both user and managed values, and the finishing hook sees the final
    // map.
    if (route) {
        const std::string uri = route->uri();
        // The switch is added only when the recipe asks for it; the Codex recipe does.
        if (recipe.proxyArgument) {
            arguments.push_back(std::string(kProxyServerSwitch) + uri);
        }
        for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
            environment.insert_or_assign(name, uri);
        }
        // Loopback addresses bypass the proxy.
        environment.insert_or_assign("NO_PROXY", "localhost,127.0.0.1,::1");
    }
    if (recipe.finishEnvironment) {
        recipe.finishEnvironment(environment);
    }
    // The user's arguments come last, after the recipe's and the proxy switch.
    arguments.insert(arguments.end(), launchArguments.begin(), launchArguments.end());

    return {installation,
            ProcessLaunchPlan{installation.executableURL, std::move(arguments),
                              std::move(environment), paths,
                              ApplicationTerminationIdentity(installation.bundleIdentifier,
                                                             installation.bundleURL,
                                                             installation.executableURL)}};
}

CodexLaunchPlan makeCodexLaunchPlan(const CodexInstallation& installation, const ProfilePaths& paths,
                                    const std::optional<ProfileProxyConfiguration>& proxy,
                                    const std::vector<ProfileEnvironmentVariable>& environmentVariables,
                                    const std::vector<std::string>& launchArguments) {
    // Refusal comes first, before any path or proxy is looked at.
    if (!isLaunchApproved(installation.compatibilityStatus)) {
        throw MorvantaCoreError::unverifiedVersion(installation.marketingVersion,
                                                   installation.buildVersion);
    }
    // The profile home serves as both HOME and USERPROFILE.
    const std::string home = paths.home.string();
    // The recipe fields are the application arguments, the managed variables, the proxy switch on,
    // and no finishing hook.
    return buildLaunchPlan(installation, paths, proxy, environmentVariables, launchArguments,
                           {{"--user-data-dir=" + paths.userData.string(), "--no-first-run"},
                            {{"HOME", home},
                             {"USERPROFILE", home},
                             {"XDG_CONFIG_HOME", paths.config.string()},
                             {"XDG_CACHE_HOME", paths.cache.string()},
                             {"CODEX_HOME", paths.codexHome().string()},
                             {"CODEX_SPARKLE_ENABLED", "false"}},
                            true,
                            {}});
}

ProcessSnapshot startVerifiedPlan(const CodexLaunchPlan& plan, ProcessSupervisor& supervisor,
                                  const LaunchVerification& verification) {
    const CodexInstallation& expected = plan.expectedInstallation;
    // The first check takes no pid and re-inspects the bundle. The second receives a pid, so it
    // checks the code that actually runs.
    return supervisor.start(
        plan.process.paths.profileID, plan.process,
        [&] {
            // Any difference between the re-inspected bundle and the installation the plan was
            // made from refuses the launch.
            if (!(verification.inspector.inspect(expected.bundleURL) == expected)) {
                throw MorvantaCoreError::installationChanged();
            }
        },
        [&](std::int32_t pid) {
            const CodeSignatureIdentity running =
                verification.signatureValidator.validateRunningCode(pid, verification.requirement);
            // Both the team and the code directory hash of the running code must equal those
            // recorded at inspection.
            if (running.teamIdentifier != expected.signingTeamIdentifier ||
                running.codeDirectoryHash != expected.codeDirectoryHash) {
                throw MorvantaCoreError::installationChanged();
            }
            // The optional hook runs only after the running code has matched.
            if (verification.afterCodeCheck) {
                verification.afterCodeCheck(pid);
            }
        });
}

ProfilePreparer defaultProfilePreparer() {
    // Without a default base directory for the current user, the preparer gets an empty path.
    return ProfilePreparer(ProfilePaths::currentUserDefaultBaseDirectory().value_or(std::filesystem::path()));
}

}  // namespace morvanta
