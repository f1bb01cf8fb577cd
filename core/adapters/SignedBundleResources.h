#pragma once

#include "core/adapters/SecurityCodeSignatureValidator.h"
#include "core/foundation/LiveProcessIdentity.h"

namespace morvanta {

// Whether the guardian and the Xray process of a sidecar route an older build started run
// the sealed programs of Morvanta's own bundle, so the route may be confirmed from the
// process table. All of it must hold:
//   - three levels above the guardian's executable lies a bundle "<name>.app", whose
//     Info.plist names Morvanta's bundle identifier;
//   - each executable's path is its own, with no link on the way, and passes
//     XraySidecarSupervisor::validateBinary (whose error passes unchanged);
//   - the bundle's seal names Morvanta's identifier, was made by the anchor key of the
//     team it names, lists every current file of the bundle, and the guardian and Xray run
//     the very files it lists as Contents/Resources/morvanta-xray-guardian and
//     Contents/Resources/xray.
// Anything else answers false: a bundle without a seal (a build from source) included.
[[nodiscard]] bool signedBundleResources(const LiveProcessIdentity& guardian,
                                         const LiveProcessIdentity& xray,
                                         const SecurityCodeSignatureValidator& signatures);

// The same over the installed anchors.
[[nodiscard]] bool signedBundleResources(const LiveProcessIdentity& guardian,
                                         const LiveProcessIdentity& xray);

}  // namespace morvanta
