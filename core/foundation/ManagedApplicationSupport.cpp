/*
 * Answers two questions by a linear scan of the kinds table. One asks which adapter serves an
 * inspected installation, matching bundle and signing team. The other asks whether a stored
 * adapter and bundle pair names a row.
 */
#include "core/foundation/ManagedApplicationSupport.h"

namespace morvanta::ManagedApplicationSupport {

std::optional<std::string> adapterIdentifier(const CodexInstallation& installation) {
    for (const auto& kind : kinds) {
        // Both fields must equal one row's, so a known bundle with an empty or different team
        // gives none.
        if (kind.bundleIdentifier == installation.bundleIdentifier &&
            kind.signingTeamIdentifier == installation.signingTeamIdentifier) {
            return std::string(kind.adapterIdentifier);
        }
    }
    return std::nullopt;
}

bool isSupported(std::string_view adapterIdentifier, std::string_view bundleIdentifier) noexcept {
    for (const auto& kind : kinds) {
        if (kind.adapterIdentifier == adapterIdentifier &&
            kind.bundleIdentifier == bundleIdentifier) {
            return true;
        }
    }
    return false;
}

}  // namespace morvanta::ManagedApplicationSupport
