/*
 * Launch adapters for the Chrome and ZCode bundles. makeLaunchPlan refuses any installation that
 * is not the adapter's own approved one and then calls buildLaunchPlan with profile-scoped
 * environment overrides. launch checks the plan's profile directories and hands the plan to
 * startVerifiedPlan together with the adapter's inspector, validator and designated requirement.
 * The default constructors wire in the production inspector, SecurityCodeSignatureValidator and
 * default preparer, while the others take injected ones, as the launch tests do. The adapters
 * differ in that Chrome points HOME at the account home and adds profile arguments, whereas ZCode
 * points HOME and its own variables into the profile home and adds none.
 */
#include "core/adapters/BrowserLaunchAdapters.h"

#include <unistd.h>

#include "core/adapters/DesignatedRequirement.h"
#include "core/adapters/ManagedBundleInspectors.h"
#include "core/adapters/SecurityCodeSignatureValidator.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/supervision/ProcessSupervisor.h"
#include "platform/UserDirectories.h"

namespace morvanta {

namespace {

// Only the application's own, approved installation is planned.
void requireOwnInstallation(const CodexInstallation& installation, std::string_view bundleIdentifier,
                            std::string_view teamIdentifier) {
    // A wrong identifier, a wrong team and an unapproved status all throw the same
    // installationChanged, so callers cannot tell them apart.
    if (installation.bundleIdentifier != bundleIdentifier ||
        installation.signingTeamIdentifier != teamIdentifier ||
        !isLaunchApproved(installation.compatibilityStatus)) {
        throw MorvantaCoreError::installationChanged();
    }
}

}  // namespace

// The real account home comes from the platform lookup for the current user ID.
ChromeLaunchAdapter::ChromeLaunchAdapter()
    : ChromeLaunchAdapter(std::make_shared<ChromeBundleInspector>(),
                          std::make_shared<SecurityCodeSignatureValidator>(), defaultProfilePreparer(),
                          [] { return platform::accountHomeDirectory(::getuid()); }) {}

ChromeLaunchAdapter::ChromeLaunchAdapter(std::shared_ptr<const CodexInspecting> inspector,
                                         std::shared_ptr<const CodeSignatureValidating> signatureValidator,
                                         ProfilePreparer preparer, AccountHomeLookup accountHome)
    : inspector_(std::move(inspector)),
      signatureValidator_(std::move(signatureValidator)),
      preparer_(std::move(preparer)),
      accountHome_(std::move(accountHome)) {}

// The user data directory comes from the profile: a userData of /b/p/UserData gives
// --user-data-dir=/b/p/UserData.
std::vector<std::string> ChromeLaunchAdapter::profileArguments(const ProfilePaths& paths) {
    return {"--user-data-dir=" + paths.userData.string(), "--password-store=basic",
            "--use-mock-keychain"};
}

CodexLaunchPlan ChromeLaunchAdapter::makeLaunchPlan(
    const CodexInstallation& installation, const ProfilePaths& paths,
    const std::optional<ProfileProxyConfiguration>& proxy,
    const std::vector<ProfileEnvironmentVariable>& environmentVariables,
    const std::vector<std::string>& launchArguments) const {
    // The installation is checked before the home lookup runs, so a foreign bundle fails even when
    // no home can be resolved.
    requireOwnInstallation(installation, ChromeBundleInspector::expectedBundleIdentifier,
                           ChromeBundleInspector::expectedTeamIdentifier);
    const std::optional<std::string> home = accountHome_();
    if (!home) {
        throw MorvantaCoreError::invalidEnvironmentVariables(
            "Cannot resolve the account home for Chrome.");
    }
    // A relative home such as "home/me" is refused, just like a missing one, with
    // invalidEnvironmentVariables.
    if (!home->starts_with('/')) {
        throw MorvantaCoreError::invalidEnvironmentVariables(
            "The account home must be an absolute path.");
    }
    // HOME and USERPROFILE name the account home, while the config and cache variables point into
    // the profile.
    return buildLaunchPlan(installation, paths, proxy, environmentVariables, launchArguments,
                           {profileArguments(paths),
                            {{"HOME", *home},
                             {"USERPROFILE", *home},
                             {"XDG_CONFIG_HOME", paths.config.string()},
                             {"XDG_CACHE_HOME", paths.cache.string()}},
                            true,
                            {}});
}

ProcessSnapshot ChromeLaunchAdapter::launch(const CodexLaunchPlan& plan,
                                            ProcessSupervisor& supervisor) const {
    // Checks the directories carried by the plan, not any paths of the adapter's own; if they
    // fail, nothing is started.
    preparer_.validatePrepared(plan.process.paths);
    // The inspector and validator are the same ones used for planning, so a bundle changed since
    // planning is refused with installationChanged.
    return startVerifiedPlan(plan, supervisor,
                             {*inspector_, *signatureValidator_, DesignatedRequirement::googleChrome, {}});
}

// No account-home lookup is wired in, because ZCode's HOME comes from the profile.
ZCodeLaunchAdapter::ZCodeLaunchAdapter()
    : ZCodeLaunchAdapter(std::make_shared<ZCodeBundleInspector>(),
                         std::make_shared<SecurityCodeSignatureValidator>(), defaultProfilePreparer()) {}

ZCodeLaunchAdapter::ZCodeLaunchAdapter(std::shared_ptr<const CodexInspecting> inspector,
                                       std::shared_ptr<const CodeSignatureValidating> signatureValidator,
                                       ProfilePreparer preparer)
    : inspector_(std::move(inspector)),
      signatureValidator_(std::move(signatureValidator)),
      preparer_(std::move(preparer)) {}

CodexLaunchPlan ZCodeLaunchAdapter::makeLaunchPlan(
    const CodexInstallation& installation, const ProfilePaths& paths,
    const std::optional<ProfileProxyConfiguration>& proxy,
    const std::vector<ProfileEnvironmentVariable>& environmentVariables,
    const std::vector<std::string>& launchArguments) const {
    requireOwnInstallation(installation, ZCodeBundleInspector::expectedBundleIdentifier,
                           ZCodeBundleInspector::expectedTeamIdentifier);
    // Every path-valued override derives from the profile. For a home of /b/p/Home, ZCODE_HOME
    // becomes /b/p/Home/.zcode; for a userData of /b/p/UserData, the session directory becomes
    // /b/p/UserData/session.
    const std::string home = paths.home.string();
    const std::string userData = paths.userData.string();
    // Unlike Chrome, no adapter-specific arguments are passed, only the caller's launchArguments.
    return buildLaunchPlan(installation, paths, proxy, environmentVariables, launchArguments,
                           {{},
                            {{"HOME", home},
                             {"USERPROFILE", home},
                             {"XDG_CONFIG_HOME", paths.config.string()},
                             {"XDG_CACHE_HOME", paths.cache.string()},
                             {"ZCODE_DATA_BASE_DIR", home},
                             {"ZCODE_HOME", (paths.home / ".zcode").string()},
                             {"ZCODE_DESKTOP_HOME_DIR", home},
                             {"ZCODE_DESKTOP_USER_DATA_DIR", userData},
                             {"ZCODE_DESKTOP_SESSION_DATA_DIR", (paths.userData / "session").string()},
                             {"ZCODE_DESKTOP_USE_ELECTRON_DEFAULT_USER_DATA", "0"}},
                            true,
                            {}});
}

ProcessSnapshot ZCodeLaunchAdapter::launch(const CodexLaunchPlan& plan,
                                           ProcessSupervisor& supervisor) const {
    // The profile directories are checked before the verified start, the same order Chrome's
    // launch uses.
    preparer_.validatePrepared(plan.process.paths);
    return startVerifiedPlan(plan, supervisor,
                             {*inspector_, *signatureValidator_, DesignatedRequirement::zcode, {}});
}

}  // namespace morvanta
