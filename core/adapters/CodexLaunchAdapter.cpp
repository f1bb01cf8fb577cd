/*
 * Launches Codex for a profile. Planning is left to the shared makeCodexLaunchPlan function.
 * launch() first validates that the profile's directories already exist as prepared and puts the
 * Codex home in place. It then hands the plan to startVerifiedPlan with the inspector, the
 * signature validator and the Codex designated requirement. These let the start re-check the
 * bundle before spawning and check the running code while it is suspended. The default and
 * approval-base constructors delegate to the full one with platform components.
 */
#include "core/adapters/CodexLaunchAdapter.h"

#include "core/adapters/CodexBundleInspector.h"
#include "core/adapters/CodexCompatibilityApprovalStore.h"
#include "core/adapters/DesignatedRequirement.h"
#include "core/adapters/SecurityCodeSignatureValidator.h"
#include "core/supervision/ProcessSupervisor.h"

namespace morvanta {

CodexLaunchAdapter::CodexLaunchAdapter()
    : CodexLaunchAdapter(std::make_shared<CodexBundleInspector>(),
                         std::make_shared<SecurityCodeSignatureValidator>(),
                         defaultProfilePreparer()) {}

CodexLaunchAdapter::CodexLaunchAdapter(const std::filesystem::path& approvalBaseDirectory)
    : CodexLaunchAdapter(std::make_shared<CodexBundleInspector>(CodexCompatibilityApprovalStore(
                             approvalBaseDirectory.lexically_normal())),
                         std::make_shared<SecurityCodeSignatureValidator>(),
                         defaultProfilePreparer()) {}

CodexLaunchAdapter::CodexLaunchAdapter(std::shared_ptr<const CodexInspecting> inspector,
                                       std::shared_ptr<const CodeSignatureValidating> signatureValidator,
                                       ProfilePreparer preparer)
    : inspector_(std::move(inspector)),
      signatureValidator_(std::move(signatureValidator)),
      preparer_(std::move(preparer)) {}

CodexLaunchPlan CodexLaunchAdapter::makeLaunchPlan(
    const CodexInstallation& installation, const ProfilePaths& paths,
    const std::optional<ProfileProxyConfiguration>& proxy,
    const std::vector<ProfileEnvironmentVariable>& environmentVariables,
    const std::vector<std::string>& launchArguments) const {
    return makeCodexLaunchPlan(installation, paths, proxy, environmentVariables, launchArguments);
}

ProcessSnapshot CodexLaunchAdapter::launch(const CodexLaunchPlan& plan,
                                           ProcessSupervisor& supervisor) const {
    // Validation only: a missing or altered profile fails here, and the launch never creates it.
    preparer_.validatePrepared(plan.process.paths);
    // Runs after validation and before the start, so a Codex home that is a link fails before any
    // process exists.
    preparer_.prepareCodexHome(plan.process.paths);
    return startVerifiedPlan(plan, supervisor,
                             {*inspector_, *signatureValidator_, DesignatedRequirement::codex, {}});
}

}  // namespace morvanta
