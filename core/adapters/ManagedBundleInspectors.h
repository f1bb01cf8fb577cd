/*
 * Declares a base inspector and three final subclasses. The base holds one set of bundle rules
 * plus shared signature and architecture collaborators. Each subclass pins an expected bundle
 * identifier, signing team and default install location as compile-time constants. The base
 * constructor is protected, so inspectors are only made through a subclass. Every subclass
 * defaults both collaborators to null, which the base replaces with the platform implementations.
 */
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "core/adapters/ApplicationBundleInspection.h"

namespace morvanta {

// The inspector of an application without a backend, a build table or approvals: every
// bundle that passes the shared inspection is `verified`, its backend is its executable.
class VerifiedBundleInspector : public CodexInspecting {
public:
    // Throws on the first failed check; the tests catch MorvantaCoreError for a wrong identifier,
    // a missing executable or a bundle signed by another team.
    [[nodiscard]] CodexInstallation inspect(const std::filesystem::path& url) const override;

protected:
    // Without a validator or reader: the platform's.
    VerifiedBundleInspector(ApplicationBundleRules rules,
                            std::shared_ptr<const CodeSignatureValidating> signatureValidator,
                            std::shared_ptr<const ArchitectureInspecting> architectureInspector);

private:
    // Set once in the constructor and never changed, so every call checks against the same
    // identity.
    ApplicationBundleRules rules_;
    // Shared ownership lets a caller keep the validator and read its recorded calls afterwards, as
    // the tests' fake does.
    std::shared_ptr<const CodeSignatureValidating> signatureValidator_;
    std::shared_ptr<const ArchitectureInspecting> architectureInspector_;
};

class ClaudeBundleInspector final : public VerifiedBundleInspector {
public:
    // Compared exactly: in the tests the upper-cased identifier is rejected.
    static constexpr std::string_view expectedBundleIdentifier = "com.anthropic.claudefordesktop";
    // The signing team a bundle must carry; any other team is reported with a sealedByAnotherTeam
    // finding.
    static constexpr std::string_view expectedTeamIdentifier = "Q6L2SF6YDW";
    static constexpr std::string_view defaultBundlePath = "/Applications/Claude.app";
    [[nodiscard]] static const std::filesystem::path& defaultBundleURL();

    explicit ClaudeBundleInspector(std::shared_ptr<const CodeSignatureValidating> signatureValidator = nullptr,
                                   std::shared_ptr<const ArchitectureInspecting> architectureInspector = nullptr);
};

class ChromeBundleInspector final : public VerifiedBundleInspector {
public:
    static constexpr std::string_view expectedBundleIdentifier = "com.google.Chrome";
    static constexpr std::string_view expectedTeamIdentifier = "EQHXZ8M8AV";
    static constexpr std::string_view defaultBundlePath = "/Applications/Google Chrome.app";
    [[nodiscard]] static const std::filesystem::path& defaultBundleURL();

    explicit ChromeBundleInspector(std::shared_ptr<const CodeSignatureValidating> signatureValidator = nullptr,
                                   std::shared_ptr<const ArchitectureInspecting> architectureInspector = nullptr);
};

class ZCodeBundleInspector final : public VerifiedBundleInspector {
public:
    static constexpr std::string_view expectedBundleIdentifier = "dev.zcode.app";
    static constexpr std::string_view expectedTeamIdentifier = "8A5X4JJ39T";
    static constexpr std::string_view defaultBundlePath = "/Applications/ZCode.app";
    [[nodiscard]] static const std::filesystem::path& defaultBundleURL();

    explicit ZCodeBundleInspector(std::shared_ptr<const CodeSignatureValidating> signatureValidator = nullptr,
                                  std::shared_ptr<const ArchitectureInspecting> architectureInspector = nullptr);
};

}  // namespace morvanta
