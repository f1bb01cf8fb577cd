#pragma once

#include "core/adapters/CodexCompatibilityProbe.h"

namespace morvanta {

// The compatibility checker of a composition that must never run a Codex build (a review
// build): every check fails with compatibilityCheckFailed("checker is unavailable").
class UnavailableCompatibilityChecker final : public CodexCompatibilityChecking {
public:
    [[nodiscard]] CodexInstallation check(const CodexInstallation& installation) const override;
};

}  // namespace morvanta
