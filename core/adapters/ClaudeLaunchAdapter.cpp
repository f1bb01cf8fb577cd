/*
 * Turns a checked installation into a launch plan and starts it. makeLaunchPlan confirms bundle
 * identity, team and approval, and pins HOME plus the per-profile XDG and user-data paths. It also
 * supplies a hook that applies the managed variables and puts a found ClaudeCodeInstallation
 * executable's folder first on PATH. launch validates the prepared profile and issues an
 * authorization. It then hands the plan to startVerifiedPlan with the desktop requirement and a
 * callback that consumes that authorization.
 */
#include "core/adapters/ClaudeLaunchAdapter.h"

#include "core/adapters/DesignatedRequirement.h"
#include "core/adapters/ManagedBundleInspectors.h"
#include "core/adapters/SecurityCodeSignatureValidator.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/supervision/ProcessSupervisor.h"
#include "platform/UserDirectories.h"

namespace morvanta {

// userHomeDirectory may yield none, and then every makeLaunchPlan call throws.
ClaudeLaunchAdapter::ClaudeLaunchAdapter()
    : ClaudeLaunchAdapter(std::make_shared<ClaudeBundleInspector>(),
                          std::make_shared<SecurityCodeSignatureValidator>(), ClaudeCodeInstallation(),
                          defaultProfilePreparer(), platform::userHomeDirectory(),
                          ClaudeLaunchAuthorizationService::shared()) {}

// Only the authorizer's address is kept, so the object it refers to must outlive this adapter.
ClaudeLaunchAdapter::ClaudeLaunchAdapter(std::shared_ptr<const CodexInspecting> inspector,
                                         std::shared_ptr<const CodeSignatureValidating> signatureValidator,
                                         ClaudeCodeInstallation codeInstallation, ProfilePreparer preparer,
                                         std::optional<std::filesystem::path> userHome,
                                         ClaudeLaunchAuthorizing& authorizer)
    : inspector_(std::move(inspector)),
      signatureValidator_(std::move(signatureValidator)),
      codeInstallation_(std::move(codeInstallation)),
      preparer_(std::move(preparer)),
      userHome_(std::move(userHome)),
      authorizer_(&authorizer) {}

CodexLaunchPlan ClaudeLaunchAdapter::makeLaunchPlan(
    const CodexInstallation& installation, const ProfilePaths& paths,
    const std::optional<ProfileProxyConfiguration>& proxy,
    const std::vector<ProfileEnvironmentVariable>& environmentVariables,
    const std::vector<std::string>& launchArguments,
    const std::map<std::string, std::string>& managedEnvironment) const {
    // Any mismatch means the installation is not the approved one, so no plan is built.
    if (installation.bundleIdentifier != ClaudeBundleInspector::expectedBundleIdentifier ||
        installation.signingTeamIdentifier != ClaudeBundleInspector::expectedTeamIdentifier ||
        !isLaunchApproved(installation.compatibilityStatus)) {
        throw MorvantaCoreError::installationChanged();
    }
    // Without a home of its own Claude would write into whatever HOME it inherits.
    if (!userHome_) {
        throw MorvantaCoreError::invalidEnvironmentVariables(
            "Cannot resolve the account home for Claude.");
    }
    const std::string home = userHome_->string();
    // Captures by reference, so it may run only while managedEnvironment and this adapter are
    // alive.
    const auto finish = [&](std::map<std::string, std::string>& environment) {
        for (const auto& [name, value] : managedEnvironment) {
            // A NUL would cut the value short once it is passed as a C string, so it is rejected
            // instead.
            if (!ProfileEnvironment::isValidName(name) || value.find('\0') != std::string::npos) {
                throw MorvantaCoreError::invalidEnvironmentVariables(
                    "Managed environment contains an invalid value for " + name + ".");
            }
            // Managed values override any variable of the same name already present.
            environment.insert_or_assign(name, value);
        }
        // The search runs again for every plan; with no usable copy, PATH is left as it was.
        if (const auto claudeCode = codeInstallation_.executable(*userHome_)) {
            // The base is the plan's own PATH, else this process's, else fallbackPath; a base of
            // "/usr/bin:/bin" becomes "<home>/…/claude.app/Contents/MacOS:/usr/bin:/bin".
            std::string base(fallbackPath);
            if (const auto given = environment.find("PATH"); given != environment.end()) {
                base = given->second;
            } else if (const auto own = platform::processEnvironmentValue("PATH")) {
                base = *own;
            }
            environment.insert_or_assign("PATH", claudeCode->parent_path().string() + ":" + base);
        }
    };
    return buildLaunchPlan(installation, paths, proxy, environmentVariables, launchArguments,
                           {{},
                            {{"HOME", home},
                             {"USERPROFILE", home},
                             {"XDG_CONFIG_HOME", paths.config.string()},
                             {"XDG_CACHE_HOME", paths.cache.string()},
                             {"CLAUDE_USER_DATA_DIR", paths.userData.string()}},
                            true,
                            finish});
}

ProcessSnapshot ClaudeLaunchAdapter::launch(const CodexLaunchPlan& plan,
                                            ProcessSupervisor& supervisor) const {
    // Runs before issue, so a profile that fails validation gets no authorization.
    preparer_.validatePrepared(plan.process.paths);
    const ClaudeLaunchAuthorization authorization =
        authorizer_->issue(plan.process.paths.profileID, plan.expectedInstallation);
    // The int32 argument is ignored; the callback only consumes the authorization issued just
    // above.
    return startVerifiedPlan(plan, supervisor,
                             {*inspector_, *signatureValidator_, DesignatedRequirement::claudeDesktop,
                              [&](std::int32_t) { authorizer_->consumeForManagedLaunch(authorization); }});
}

}  // namespace morvanta
