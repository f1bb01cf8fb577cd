#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/EnumTable.h"
#include "core/foundation/ProfilePaths.h"
#include "core/foundation/Uuid.h"

namespace morvanta {

enum class DiagnosticStatus : std::uint8_t { pass, pending, fail };

inline constexpr auto kDiagnosticStatusTable = makeEnumTable<DiagnosticStatus>(
    "DiagnosticStatus", {
        {DiagnosticStatus::pass, "pass"},
        {DiagnosticStatus::pending, "pending"},
        {DiagnosticStatus::fail, "fail"},
    });
inline constexpr auto kDiagnosticStatusAllCases = kDiagnosticStatusTable.allCases();

// "pass", "pending", "fail".
[[nodiscard]] std::string_view toRaw(DiagnosticStatus status) noexcept;
[[nodiscard]] std::optional<DiagnosticStatus> diagnosticStatusFromRaw(
    std::string_view raw) noexcept;
void to_json(nlohmann::json& json, DiagnosticStatus status);
// Throws DecodingError for a non-string or an unknown status.
void from_json(const nlohmann::json& json, DiagnosticStatus& status);

// One finding about a profile's storage: which check, its outcome, the path it looked at
// and a one-line detail.
struct DiagnosticCheck {
    std::string identifier;
    DiagnosticStatus status = DiagnosticStatus::pending;
    std::string path;
    std::string detail;

    bool operator==(const DiagnosticCheck&) const = default;
};

// JSON {"identifier", "status", "path", "detail"}, all required; reading stops at the
// first failure with a DecodingError.
void to_json(nlohmann::json& json, const DiagnosticCheck& check);
void from_json(const nlohmann::json& json, DiagnosticCheck& check);

struct ProfileDiagnosticsReport {
    Uuid profileID;
    std::vector<DiagnosticCheck> checks;

    bool operator==(const ProfileDiagnosticsReport&) const = default;
};

// JSON {"profileID": upper-case UUID text, "checks": [...]}, both required.
void to_json(nlohmann::json& json, const ProfileDiagnosticsReport& report);
void from_json(const nlohmann::json& json, ProfileDiagnosticsReport& report);

// A read-only look at a profile's storage and at the traces its application leaves.
// Creates, changes and removes nothing; every path is examined without following a link.
class ProfileDiagnostics {
public:
    // The four checks, always in this order:
    //   "profileDirectories"  the managed tree (or, before it exists, the base);
    //   "codexHome"           home/.codex;
    //   "browserLock"         Chromium's Singleton* files in user-data;
    //   "codexIPC"            home/.codex/ipc/ipc.sock.
    // Unsafe or missing storage is reported as a status. Throws only when the file system
    // refuses to say what is there: MorvantaCoreError::unsafeProfilePath with "lstat failed
    // for <path>: <error>".
    [[nodiscard]] ProfileDiagnosticsReport inspect(const ProfilePaths& paths) const;
};

}  // namespace morvanta
