/*
 * Builds three inspectors on top of one shared inspection. Each subclass only fixes its rules
 * (bundle identifier, signing team, designated requirement and fallback name) and hands its
 * collaborators to VerifiedBundleInspector. The base turns a null collaborator into the platform's
 * signature validator or Mach-O reader and forwards every inspect call to
 * inspectApplicationBundle. Each default install path is turned into a filesystem path once, on
 * first request.
 */
#include "core/adapters/ManagedBundleInspectors.h"

#include "core/adapters/DesignatedRequirement.h"
#include "core/adapters/MachOArchitectureInspector.h"
#include "core/adapters/SecurityCodeSignatureValidator.h"

namespace morvanta {

namespace fs = std::filesystem;

// A null collaborator is replaced by a newly made platform implementation. A given one is shared,
// so a caller that kept its pointer can still read what the inspector did with it.
VerifiedBundleInspector::VerifiedBundleInspector(
    ApplicationBundleRules rules, std::shared_ptr<const CodeSignatureValidating> signatureValidator,
    std::shared_ptr<const ArchitectureInspecting> architectureInspector)
    : rules_(std::move(rules)),
      signatureValidator_(signatureValidator ? std::move(signatureValidator)
                                             : std::make_shared<SecurityCodeSignatureValidator>()),
      architectureInspector_(architectureInspector ? std::move(architectureInspector)
                                                   : std::make_shared<MachOArchitectureInspector>()) {}

// All checks happen in inspectApplicationBundle. The inspector only supplies its fixed rules and
// dereferences both collaborators, which the constructor has made non-null.
CodexInstallation VerifiedBundleInspector::inspect(const fs::path& url) const {
    return inspectApplicationBundle(url, rules_, *signatureValidator_, *architectureInspector_);
}

// Built once on first call from the constant path and returned by reference, so every caller gets
// the same object.
const fs::path& ClaudeBundleInspector::defaultBundleURL() {
    static const fs::path url(defaultBundlePath);
    return url;
}

// The fourth rule field is the name reported when the bundle's Info.plist names none, as the tests
// show. The designated requirement is the one every signature validation of this inspector
// receives.
ClaudeBundleInspector::ClaudeBundleInspector(
    std::shared_ptr<const CodeSignatureValidating> signatureValidator,
    std::shared_ptr<const ArchitectureInspecting> architectureInspector)
    : VerifiedBundleInspector({expectedBundleIdentifier, expectedTeamIdentifier,
                               DesignatedRequirement::claudeDesktop, "Claude", nullptr},
                              std::move(signatureValidator), std::move(architectureInspector)) {}

const fs::path& ChromeBundleInspector::defaultBundleURL() {
    static const fs::path url(defaultBundlePath);
    return url;
}

ChromeBundleInspector::ChromeBundleInspector(
    std::shared_ptr<const CodeSignatureValidating> signatureValidator,
    std::shared_ptr<const ArchitectureInspecting> architectureInspector)
    : VerifiedBundleInspector({expectedBundleIdentifier, expectedTeamIdentifier,
                               DesignatedRequirement::googleChrome, "Chrome", nullptr},
                              std::move(signatureValidator), std::move(architectureInspector)) {}

const fs::path& ZCodeBundleInspector::defaultBundleURL() {
    static const fs::path url(defaultBundlePath);
    return url;
}

ZCodeBundleInspector::ZCodeBundleInspector(
    std::shared_ptr<const CodeSignatureValidating> signatureValidator,
    std::shared_ptr<const ArchitectureInspecting> architectureInspector)
    : VerifiedBundleInspector({expectedBundleIdentifier, expectedTeamIdentifier,
                               DesignatedRequirement::zcode, "ZCode", nullptr},
                              std::move(signatureValidator), std::move(architectureInspector)) {}

}  // namespace morvanta
