#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/foundation/EnumTable.h"
#include "core/foundation/FileIdentity.h"

namespace morvanta {

// Whether an inspected build may be launched. Installations of the applications other
// than Codex always carry `verified`.
enum class CodexCompatibilityStatus : std::uint8_t {
    verified,           // a built-in verified Codex build, or any other managed application
    locallyVerified,    // a Codex build approved on this machine
    unverifiedVersion,  // neither: launching and creating profiles are refused
};

inline constexpr auto kCodexCompatibilityStatusTable = makeEnumTable<CodexCompatibilityStatus>(
    "CodexCompatibilityStatus", {
        {CodexCompatibilityStatus::verified, "verified"},
        {CodexCompatibilityStatus::locallyVerified, "locallyVerified"},
        {CodexCompatibilityStatus::unverifiedVersion, "unverifiedVersion"},
    });
inline constexpr auto kCodexCompatibilityStatusAllCases = kCodexCompatibilityStatusTable.allCases();

// "verified", "locallyVerified", "unverifiedVersion".
[[nodiscard]] std::string_view toRaw(CodexCompatibilityStatus status) noexcept;
// Exact, case-sensitive match of a raw value; anything else gives none.
[[nodiscard]] std::optional<CodexCompatibilityStatus> codexCompatibilityStatusFromRaw(
    std::string_view raw) noexcept;

// True for `verified` and `locallyVerified`.
[[nodiscard]] constexpr bool isLaunchApproved(CodexCompatibilityStatus status) noexcept {
    return status != CodexCompatibilityStatus::unverifiedVersion;
}

// JSON form: the raw text; decoding any other value throws DecodingError.
void to_json(nlohmann::json& json, CodexCompatibilityStatus status);
void from_json(const nlohmann::json& json, CodexCompatibilityStatus& status);

// The record and its status live here rather than with the adapters that build them
// because the profile catalog, below the adapters, takes an installation when it creates
// a profile, and the table of managed application kinds classifies one.
//
// The verified-installation record that every bundle inspector returns, for every managed
// application kind. It is the proof that a bundle was checked: the launch adapters compare
// it field by field with a fresh inspection just before a spawn, so any difference (a new
// build, a re-signed bundle, a replaced executable) keeps the old plan from starting.
// Members are stored unchanged; only the inspectors build records from disk.
struct CodexInstallation {
    std::filesystem::path bundleURL;
    std::string displayName;
    std::string bundleIdentifier;
    std::string marketingVersion;
    std::string buildVersion;
    std::filesystem::path executableURL;
    std::filesystem::path backendURL;  // equal to executableURL for applications without a backend
    std::vector<std::string> architectures;
    std::string signingTeamIdentifier;
    std::string codeDirectoryHash;
    CodexCompatibilityStatus compatibilityStatus = CodexCompatibilityStatus::verified;
    FileIdentity executableIdentity;
    FileIdentity backendIdentity;

    // All thirteen fields; paths compare as their exact texts (no normalisation), strings
    // byte for byte, architectures as ordered lists.
    friend bool operator==(const CodexInstallation& a, const CodexInstallation& b);
};

// JSON form (write only): an object keyed by the thirteen field names; paths as their
// texts, the status as its raw text, identities as nested objects.
void to_json(nlohmann::json& json, const CodexInstallation& installation);

}  // namespace morvanta
