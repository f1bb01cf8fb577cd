#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "core/adapters/ApplicationBundleInspection.h"
#include "core/adapters/CodexCompatibilityApprovalStore.h"
#include "core/adapters/CodexVersionPair.h"

namespace morvanta {

// Verifies a Codex bundle and decides whether its build may be launched: a built-in
// verified build is `verified`; any other is `locallyVerified` when an approval on this
// machine matches it, else `unverifiedVersion`. An approval file that cannot be read
// fails the inspection rather than passing for "no approval".
class CodexBundleInspector final : public CodexInspecting {
public:
    static constexpr std::string_view expectedBundleIdentifier = "com.openai.codex";
    static constexpr std::string_view expectedTeamIdentifier = "2DC432GLL2";
    // Where the application is installed unless a profile names another bundle.
    static constexpr std::string_view defaultBundlePath = "/Applications/ChatGPT.app";
    static constexpr std::string_view verifiedMarketingVersion = "26.901.51231";
    static constexpr std::string_view verifiedBuildVersion = "8109";
    static constexpr std::string_view currentVerifiedMarketingVersion = "26.903.61454";
    static constexpr std::string_view currentVerifiedBuildVersion = "8378";

    [[nodiscard]] static const std::filesystem::path& defaultBundleURL();
    [[nodiscard]] static const std::unordered_set<CodexVersionPair>& verifiedVersionPairs();

    // The platform's signature validator and architecture reader, approvals over the
    // user's default base (none when the user has no home directory).
    CodexBundleInspector();
    explicit CodexBundleInspector(CodexCompatibilityApprovalStore approvalStore);
    CodexBundleInspector(std::shared_ptr<const CodeSignatureValidating> signatureValidator,
                         std::shared_ptr<const ArchitectureInspecting> architectureInspector,
                         std::optional<CodexCompatibilityApprovalStore> approvalStore);

    [[nodiscard]] CodexInstallation inspect(const std::filesystem::path& url) const override;

    [[nodiscard]] const std::optional<CodexCompatibilityApprovalStore>& approvalStore() const noexcept {
        return approvalStore_;
    }

private:
    std::shared_ptr<const CodeSignatureValidating> signatureValidator_;
    std::shared_ptr<const ArchitectureInspecting> architectureInspector_;
    std::optional<CodexCompatibilityApprovalStore> approvalStore_;
};

}  // namespace morvanta
