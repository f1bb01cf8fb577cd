#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/foundation/CodexInstallation.h"

namespace morvanta {

// One Codex build approved on this machine.
struct CodexCompatibilityApproval {
    std::string bundleIdentifier;
    std::string marketingVersion;
    std::string buildVersion;
    std::string signingTeamIdentifier;
    std::string codeDirectoryHash;
    std::chrono::system_clock::time_point approvedAt;

    CodexCompatibilityApproval() = default;
    CodexCompatibilityApproval(const CodexInstallation& installation,
                               std::chrono::system_clock::time_point approvedAt);

    // All five texts equal, case-sensitively; the approval time plays no part.
    [[nodiscard]] bool matches(const CodexInstallation& installation) const;

    bool operator==(const CodexCompatibilityApproval&) const = default;
};

// The approvals of Codex builds in <base>/codex-compatibility.json: a private file (owned
// by the effective user, mode exactly 0600, no extended ACL, at most maximumBytes) holding
// {"approvals": [...], "schemaVersion": 1}, pretty-printed with sorted keys. Every query
// reads the file afresh; every approval rewrites it whole and replaces it by rename, so a
// reader sees the old or the new file, never a part. No lock: of two approvals at the
// same moment one may be lost.
//
// Every failure of reading or writing the file is compatibilityApprovalFailed; base
// directory problems are unsafeProfileBase.
class CodexCompatibilityApprovalStore {
public:
    static constexpr std::size_t maximumBytes = 262144;

    // `baseDirectory` is standardised (no link resolved). approve creates a missing base
    // only when it is `defaultBaseDirectory`, by default the effective user's default base.
    explicit CodexCompatibilityApprovalStore(const std::filesystem::path& baseDirectory);
    CodexCompatibilityApprovalStore(const std::filesystem::path& baseDirectory,
                                    std::optional<std::filesystem::path> defaultBaseDirectory);

    [[nodiscard]] const std::filesystem::path& baseDirectory() const noexcept { return baseDirectory_; }
    [[nodiscard]] std::filesystem::path fileURL() const;

    // True when an approval matches; a missing base or file means none.
    [[nodiscard]] bool isApproved(const CodexInstallation& installation) const;

    // Records the build as approved at `approvedAt` (now by default), replacing any earlier
    // approval of the same bundle identifier and version pair; the new one goes last.
    // Refuses anything but a Codex identity with untrustedCodeSignature("approval identity
    // is not Codex") before touching the disk.
    void approve(const CodexInstallation& installation,
                 std::chrono::system_clock::time_point approvedAt =
                     std::chrono::system_clock::now()) const;

    // The approvals in file order; none when the base or the file is missing.
    [[nodiscard]] std::vector<CodexCompatibilityApproval> load() const;

    bool operator==(const CodexCompatibilityApprovalStore&) const = default;

private:
    [[nodiscard]] std::string validatedFileData() const;
    void replaceFile(const std::string& bytes) const;

    std::filesystem::path baseDirectory_;
    std::filesystem::path defaultBaseDirectory_;  // empty when the user has none
};

}  // namespace morvanta
