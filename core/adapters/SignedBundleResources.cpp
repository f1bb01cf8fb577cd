/*
 * Decides whether a guardian and an xray process are helper programs of the main application
 * bundle. The bundle is taken from the guardian's path, must be <bundle>.app/Contents/Resources
 * with the main bundle identifier in its Info.plist, and both executables must be canonical paths
 * that XraySidecarSupervisor accepts. Finally the validator must find that each running image is
 * the file the bundle's seal lists under Resources/; a MorvantaCoreError from that check yields
 * false.
 */
#include "core/adapters/SignedBundleResources.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "core/adapters/InfoPlist.h"
#include "core/foundation/MainBundle.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/sidecar/XraySidecarSupervisor.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;

const std::string kResourcesFolder = "Resources";

// The path as given is the path itself: canonical, no link on the way.
bool isItsOwnPath(const std::string& path) {
    // canonical fails on a missing path and resolves links and dots, so for example "/a/b/../c"
    // becomes "/a/c", differs from the given path and is refused.
    std::error_code error;
    const fs::path resolved = fs::canonical(path, error);
    return !error && resolved == fs::path(path);
}

bool hasMainBundleIdentifier(const fs::path& bundle) {
    try {
        return InfoPlist::read(bundle / "Contents" / "Info.plist").string("CFBundleIdentifier") ==
               std::string(kMainBundleIdentifier);
    } catch (const MorvantaCoreError&) {
        return false;
    }
}

}  // namespace

bool signedBundleResources(const LiveProcessIdentity& guardian, const LiveProcessIdentity& xray,
                           const SecurityCodeSignatureValidator& signatures) {
    // The guardian must sit at <bundle>/Contents/Resources/<program>, so the bundle is three
    // levels up.
    const fs::path resources = fs::path(guardian.executable).parent_path();
    const fs::path contents = resources.parent_path();
    const fs::path bundle = contents.parent_path();
    if (resources.filename() != kResourcesFolder || contents.filename() != "Contents" ||
        bundle.extension() != ".app" || !hasMainBundleIdentifier(bundle)) {
        return false;
    }
    // The xray path is not checked against the bundle here; validateRunningMembers ties its pid to
    // <bundle>/Contents/Resources/<name>.
    for (const LiveProcessIdentity* process : {&guardian, &xray}) {
        if (!isItsOwnPath(process->executable)) {
            return false;
        }
        XraySidecarSupervisor::validateBinary(process->executable);
    }
    const auto member = [&](std::string_view program) {
        return kResourcesFolder + "/" + std::string(program);
    };
    try {
        (void)signatures.validateRunningMembers(
            bundle, kMainBundleIdentifier,
            {{guardian.pid, member(XraySidecarSupervisor::kGuardianProgramName)},
             {xray.pid, member(XraySidecarSupervisor::kXrayProgramName)}});
    } catch (const MorvantaCoreError&) {
        return false;
    }
    return true;
}

bool signedBundleResources(const LiveProcessIdentity& guardian, const LiveProcessIdentity& xray) {
    // The default validator reads the installed anchor file on every call.
    return signedBundleResources(guardian, xray, SecurityCodeSignatureValidator());
}

}  // namespace morvanta
