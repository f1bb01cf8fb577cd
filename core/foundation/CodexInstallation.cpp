/*
 * Implements the status conversions by forwarding each one to kCodexCompatibilityStatusTable, so
 * raw text, JSON text and decoding errors all come from the same table. It also gives the
 * installation record its field-by-field equality and its write-only JSON form.
 */
#include "core/foundation/CodexInstallation.h"

#include <nlohmann/json.hpp>

#include "core/foundation/DecodingError.h"

namespace morvanta {

std::string_view toRaw(CodexCompatibilityStatus status) noexcept {
    return kCodexCompatibilityStatusTable.toRaw(status);
}

std::optional<CodexCompatibilityStatus> codexCompatibilityStatusFromRaw(
    std::string_view raw) noexcept {
    return kCodexCompatibilityStatusTable.fromRaw(raw);
}

void to_json(nlohmann::json& json, CodexCompatibilityStatus status) {
    kCodexCompatibilityStatusTable.toJson(json, status);
}

// On a non-string or an unknown text this throws DecodingError with an empty path before the
// assignment runs, so `status` keeps its old value. Callers add the key through
// JsonDecoding::within.
void from_json(const nlohmann::json& json, CodexCompatibilityStatus& status) {
    status = kCodexCompatibilityStatusTable.fromJson(json);
}

// Comparing native() texts keeps "MacOS//Codex" distinct from "MacOS/Codex". Element-wise path
// comparison would treat those two as equal.
bool operator==(const CodexInstallation& a, const CodexInstallation& b) {
    return a.bundleURL.native() == b.bundleURL.native() && a.displayName == b.displayName &&
           a.bundleIdentifier == b.bundleIdentifier && a.marketingVersion == b.marketingVersion &&
           a.buildVersion == b.buildVersion && a.executableURL.native() == b.executableURL.native() &&
           a.backendURL.native() == b.backendURL.native() && a.architectures == b.architectures &&
           a.signingTeamIdentifier == b.signingTeamIdentifier &&
           a.codeDirectoryHash == b.codeDirectoryHash &&
           a.compatibilityStatus == b.compatibilityStatus &&
           a.executableIdentity == b.executableIdentity && a.backendIdentity == b.backendIdentity;
}

// Starting from an empty object drops whatever `json` held before, so the result has exactly the
// thirteen keys below. The status and the identities are written through their own to_json
// overloads.
void to_json(nlohmann::json& json, const CodexInstallation& installation) {
    json = nlohmann::json::object();
    // native() writes the path text exactly as stored, with no normalisation.
    json["bundleURL"] = installation.bundleURL.native();
    json["displayName"] = installation.displayName;
    json["bundleIdentifier"] = installation.bundleIdentifier;
    json["marketingVersion"] = installation.marketingVersion;
    json["buildVersion"] = installation.buildVersion;
    json["executableURL"] = installation.executableURL.native();
    json["backendURL"] = installation.backendURL.native();
    json["architectures"] = installation.architectures;
    json["signingTeamIdentifier"] = installation.signingTeamIdentifier;
    json["codeDirectoryHash"] = installation.codeDirectoryHash;
    json["compatibilityStatus"] = installation.compatibilityStatus;
    json["executableIdentity"] = installation.executableIdentity;
    json["backendIdentity"] = installation.backendIdentity;
}

}  // namespace morvanta
