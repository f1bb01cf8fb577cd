/*
 * Builds a CodexInstallation from a bundle path by running checks whose first failure throws, each
 * check feeding the next: the standardised path goes to the signature validator, the validated
 * team and the Info.plist keys choose the executable, and `rules` may pick a separate backend.
 * requireMember wraps SecureFileSystem's member check so that a missing executable or backend
 * surfaces as the caller's own error kind. Signature checking and architecture reading come from
 * the injected interfaces, so tests can swap them.
 */
#include "core/adapters/ApplicationBundleInspection.h"

#include "core/adapters/InfoPlist.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/SecureFileSystem.h"
#include "platform/PathResolution.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;

// The member check, with a missing file told apart from an unsafe one.
FileIdentity requireMember(const fs::path& member, const fs::path& bundle,
                           MorvantaCoreError (*missing)(std::string)) {
    try {
        return SecureFileSystem::requireRegularExecutable(member, bundle);
    } catch (const MorvantaCoreError& error) {
        // An unsafeBundleMember is rewritten only when no metadata exists at the path at all; a
        // file that exists but is a link, not regular or not executable keeps unsafeBundleMember.
        if (error.kind() == MorvantaCoreError::Case::unsafeBundleMember &&
            !SecureFileSystem::metadata(member)) {
            throw missing(member.string());
        }
        // Every other error, and every unsafe but present member, is rethrown unchanged.
        throw;
    }
}

}  // namespace

CodexInstallation inspectApplicationBundle(const fs::path& url, const ApplicationBundleRules& rules,
                                           const CodeSignatureValidating& signatures,
                                           const ArchitectureInspecting& architectures) {
    const fs::path bundle = platform::standardizedPath(url);
    const auto metadata = SecureFileSystem::metadata(bundle);
    if (!metadata || metadata->kind() != FileKind::directory) {
        throw MorvantaCoreError::bundleNotFound(bundle.string());
    }
    // Any symbolic link along the path makes the resolved string differ from the standardised one.
    // For example, /Applications/X.app linking elsewhere is refused here even though it is a real
    // directory.
    if (platform::resolvedPath(bundle.string()) != bundle.string()) {
        throw MorvantaCoreError::unsafeBundleMember(bundle.string());
    }

    // The team is compared separately, so a signature that meets the requirement but names another
    // team still fails, with a sealedByAnotherTeam finding.
    const CodeSignatureIdentity signature = signatures.validateCode(bundle, rules.requirement);
    if (signature.teamIdentifier != rules.teamIdentifier) {
        throw MorvantaCoreError::untrustedCodeSignature(
            "unexpected team identifier " + signature.teamIdentifier,
            SealFinding{SealFinding::Kind::sealedByAnotherTeam, signature.teamIdentifier});
    }

    const InfoPlist plist = InfoPlist::read(bundle / "Contents" / "Info.plist");
    // An absent key reads as an empty string and fails like any mismatch, reporting the value
    // read.
    const std::string identifier = plist.string("CFBundleIdentifier").value_or("");
    if (identifier != rules.bundleIdentifier) {
        throw MorvantaCoreError::unsupportedBundleIdentifier(identifier);
    }
    // Throws with the key's name, not its value, when the key is absent or present but empty.
    const auto required = [&](const char* key, MorvantaCoreError (*missing)(std::string)) {
        auto value = plist.string(key);
        if (!value || value->empty()) {
            throw missing(key);
        }
        return *value;
    };
    const std::string marketingVersion = required("CFBundleShortVersionString", MorvantaCoreError::missingBundleVersion);
    const std::string buildVersion = required("CFBundleVersion", MorvantaCoreError::missingBundleVersion);
    const std::string executableName = required("CFBundleExecutable", MorvantaCoreError::missingExecutable);

    const fs::path executable = bundle / "Contents" / "MacOS" / executableName;
    const fs::path backend = rules.chooseBackend ? rules.chooseBackend(bundle) : executable;
    // The executable is checked before the backend, so a bundle lacking both reports
    // missingExecutable.
    const FileIdentity executableIdentity =
        requireMember(executable, bundle, MorvantaCoreError::missingExecutable);
    // Without chooseBackend the backend shares the executable's identity instead of being checked
    // twice.
    const FileIdentity backendIdentity =
        rules.chooseBackend ? requireMember(backend, bundle, MorvantaCoreError::missingBackend)
                            : executableIdentity;

    CodexInstallation installation;
    installation.architectures = architectures.architectures(executable);
    installation.bundleURL = bundle;
    // Falls back from CFBundleDisplayName to CFBundleName to the rules' name; a key that is
    // present but empty is still taken.
    installation.displayName = plist.string("CFBundleDisplayName")
                                   .value_or(plist.string("CFBundleName")
                                                 .value_or(std::string(rules.fallbackDisplayName)));
    installation.bundleIdentifier = identifier;
    installation.marketingVersion = marketingVersion;
    installation.buildVersion = buildVersion;
    installation.executableURL = executable;
    installation.backendURL = backend;
    installation.signingTeamIdentifier = signature.teamIdentifier;
    installation.codeDirectoryHash = signature.codeDirectoryHash;
    installation.compatibilityStatus = CodexCompatibilityStatus::verified;
    installation.executableIdentity = executableIdentity;
    installation.backendIdentity = backendIdentity;
    return installation;
}

}  // namespace morvanta
