/*
 * Inspects an app bundle with fixed identity rules and then sets its compatibility status from its
 * versions. inspect hands the rules, the signature validator and the architecture inspector to
 * inspectApplicationBundle. A version pair in verifiedVersionPairs keeps whatever status that
 * returned. Any other pair is marked unverifiedVersion, or locallyVerified when the approval store
 * approves it. The default constructors use SecurityCodeSignatureValidator and
 * MachOArchitectureInspector, and take the store from the current user's default profile
 * directory.
 */
#include "core/adapters/CodexBundleInspector.h"

#include <algorithm>

#include "core/adapters/DesignatedRequirement.h"
#include "core/adapters/MachOArchitectureInspector.h"
#include "core/adapters/SecurityCodeSignatureValidator.h"
#include "core/foundation/ProfilePaths.h"
#include "core/foundation/SecureFileSystem.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;

// With no default base directory there is no store, and unlisted versions then stay
// unverifiedVersion.
std::optional<CodexCompatibilityApprovalStore> defaultStore() {
    const auto base = ProfilePaths::currentUserDefaultBaseDirectory();
    if (!base) {
        return std::nullopt;
    }
    return CodexCompatibilityApprovalStore(*base, base);
}

// The backend is whatever stands at Resources/codex when anything does, usable or not;
// only when nothing is there does the choice go to the command-line bundle.
fs::path chooseBackend(const fs::path& bundle) {
    const fs::path first = bundle / "Contents" / "Resources" / "codex";
    if (SecureFileSystem::metadata(first)) {
        return first;
    }
    return bundle / "Contents" / "Resources" / "codex-cli" / "CodexCLI.app" / "Contents" / "MacOS" / "codex";
}

}  // namespace

const fs::path& CodexBundleInspector::defaultBundleURL() {
    // A function-local static is built once, on the first call, and the language makes that first
    // initialisation thread-safe.
    static const fs::path url(defaultBundlePath);
    return url;
}

const std::unordered_set<CodexVersionPair>& CodexBundleInspector::verifiedVersionPairs() {
    // A pair matches only when both its marketing and build versions equal one entry. For example,
    // the verified marketing version combined with the current build version matches neither
    // entry.
    static const std::unordered_set<CodexVersionPair> pairs{
        {std::string(verifiedMarketingVersion), std::string(verifiedBuildVersion)},
        {std::string(currentVerifiedMarketingVersion), std::string(currentVerifiedBuildVersion)},
    };
    return pairs;
}

CodexBundleInspector::CodexBundleInspector()
    : CodexBundleInspector(std::make_shared<SecurityCodeSignatureValidator>(),
                           std::make_shared<MachOArchitectureInspector>(), defaultStore()) {}

CodexBundleInspector::CodexBundleInspector(CodexCompatibilityApprovalStore approvalStore)
    : CodexBundleInspector(std::make_shared<SecurityCodeSignatureValidator>(),
                           std::make_shared<MachOArchitectureInspector>(), std::move(approvalStore)) {}

CodexBundleInspector::CodexBundleInspector(
    std::shared_ptr<const CodeSignatureValidating> signatureValidator,
    std::shared_ptr<const ArchitectureInspecting> architectureInspector,
    std::optional<CodexCompatibilityApprovalStore> approvalStore)
    : signatureValidator_(std::move(signatureValidator)),
      architectureInspector_(std::move(architectureInspector)),
      approvalStore_(std::move(approvalStore)) {}

CodexInstallation CodexBundleInspector::inspect(const fs::path& url) const {
    const ApplicationBundleRules rules{
        .bundleIdentifier = expectedBundleIdentifier,
        .teamIdentifier = expectedTeamIdentifier,
        .requirement = DesignatedRequirement::codex,
        .fallbackDisplayName = "Codex",
        .chooseBackend = chooseBackend,
    };
    CodexInstallation installation =
        inspectApplicationBundle(url, rules, *signatureValidator_, *architectureInspector_);
    // A listed pair returns the installation unchanged, so the store is not consulted.
    if (verifiedVersionPairs().contains({installation.marketingVersion, installation.buildVersion})) {
        return installation;
    }
    installation.compatibilityStatus = CodexCompatibilityStatus::unverifiedVersion;
    // Without a store, or without its approval, the status stays unverifiedVersion.
    if (approvalStore_ && approvalStore_->isApproved(installation)) {
        installation.compatibilityStatus = CodexCompatibilityStatus::locallyVerified;
    }
    return installation;
}

}  // namespace morvanta
