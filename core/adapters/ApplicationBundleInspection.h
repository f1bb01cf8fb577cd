#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "core/adapters/ArchitectureInspecting.h"
#include "core/adapters/CodeSignatureValidating.h"
#include "core/foundation/CodexInstallation.h"

namespace morvanta {

// Inspects an application bundle and describes it, for whichever caller wants to know
// what is installed (the model, the launch adapters just before a spawn, the
// compatibility probe, the usage client).
class CodexInspecting {
public:
    virtual ~CodexInspecting() = default;
    [[nodiscard]] virtual CodexInstallation inspect(const std::filesystem::path& url) const = 0;
};

// What tells one managed application's bundle from another's.
struct ApplicationBundleRules {
    std::string_view bundleIdentifier;
    std::string_view teamIdentifier;
    std::string_view requirement;
    std::string_view fallbackDisplayName;
    // Codex only: picks the backend path of a bundle (no fall-back after the choice), whose
    // missing file then reads as missingBackend. Without it the backend is the executable.
    std::function<std::filesystem::path(const std::filesystem::path& bundle)> chooseBackend;
};

// The inspection every bundle inspector shares, in this order, the first failure ending
// it: a real directory at the standardised path (bundleNotFound), reached without links
// (unsafeBundleMember), its static signature and team, its Info.plist (identifier,
// versions, executable name), the executable and then the backend (inside the bundle,
// no link, regular, executable; a missing file reads as missingExecutable or
// missingBackend), the executable's architectures. Nothing inside the bundle is read
// before the signature passed. The result carries status `verified`; deciding anything
// else is the caller's. Nothing is written and nothing cached.
[[nodiscard]] CodexInstallation inspectApplicationBundle(const std::filesystem::path& url,
                                                         const ApplicationBundleRules& rules,
                                                         const CodeSignatureValidating& signatures,
                                                         const ArchitectureInspecting& architectures);

}  // namespace morvanta
