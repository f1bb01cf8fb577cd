/*
 * Builds the read-only diagnostics report for one profile and its JSON form. inspect runs four
 * separate checks in a fixed order; most stay pending until the path they watch exists, so a fresh
 * profile reports pending rather than fail. Refusals from the SecureFileSystem and ProfilePreparer
 * validators are caught and turned into a fail status, while an lstat failure other than ENOENT
 * escapes as an exception and ends the whole inspection. The JSON readers decode into a local
 * value and assign it only on success, so the target stays unchanged when decoding throws.
 */
#include "core/profiles/ProfileDiagnostics.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "core/foundation/DecodingError.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/ProfilePreparer.h"
#include "core/foundation/SecureFileSystem.h"

namespace morvanta {
namespace {

// Whether something is at `path` (examined without following a link). Any failure but
// ENOENT means the file system will not say, which ends the inspection.
bool isPresent(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) {
        return true;
    }
    const int error = errno;
    if (error == ENOENT) {
        return false;
    }
    throw MorvantaCoreError::unsafeProfilePath(
        SecureFileSystem::systemCallDetail("lstat", path.string(), error));
}

// Only its detail is built; unpreparedBaseIsSafe catches whatever it produces and reduces it to
// false.
MorvantaCoreError ignoredError(std::string detail) {
    return MorvantaCoreError::unsafeProfilePath(std::move(detail));
}

// The checks that need no prepared tree: a base that is absent or safe, and a Profiles
// directory that is absent or private.
bool unpreparedBaseIsSafe(const ProfilePaths& paths, bool profilesDirectoryExists) {
    try {
        // A missing base is acceptable before preparation; only an existing one must be a safe
        // directory.
        if (SecureFileSystem::metadata(paths.baseDirectory)) {
            SecureFileSystem::requireDirectory(paths.baseDirectory, std::nullopt, false, false,
                                               ignoredError);
        }
        if (profilesDirectoryExists) {
            // The Profiles directory is checked against 0700 only when it exists, whereas the base
            // is checked with no mode.
            SecureFileSystem::requireDirectory(paths.profilesDirectory, 0700, false, false,
                                               ignoredError);
        }
        return true;
    } catch (const MorvantaCoreError&) {
        return false;
    }
}

DiagnosticCheck profileDirectoriesCheck(const ProfilePaths& paths) {
    // Computed before the loop even though only the unprepared branch uses it, so an lstat error
    // here always ends the inspection.
    const bool profilesDirectoryExists = isPresent(paths.profilesDirectory);
    bool anyManagedDirectoryExists = false;
    for (const auto* path :
         {&paths.root, &paths.home, &paths.config, &paths.cache, &paths.userData, &paths.logs}) {
        // Every one is examined, so an unreadable one always ends the inspection.
        anyManagedDirectoryExists = isPresent(*path) || anyManagedDirectoryExists;
    }

    DiagnosticCheck check{"profileDirectories", DiagnosticStatus::pass, paths.root.string(), ""};
    // Any one existing managed directory makes the profile count as prepared, so a partial tree
    // goes to the full validators and becomes fail if they refuse it, never pending.
    if (anyManagedDirectoryExists) {
        try {
            // The default base only matters for creating a base, which this never does.
            ProfilePreparer(paths.baseDirectory).validateBase(paths.baseDirectory);
            SecureFileSystem::validateManagedHierarchy(paths);
            check.detail = "All managed directories are private";
        } catch (const MorvantaCoreError&) {
            check.status = DiagnosticStatus::fail;
            check.detail = "A managed path is missing or unsafe";
        }
        return check;
    }
    // With no managed directory the best result is pending; it fails only if an existing base or
    // Profiles directory is unsafe.
    if (!unpreparedBaseIsSafe(paths, profilesDirectoryExists)) {
        check.status = DiagnosticStatus::fail;
        check.detail = "The profile base is unsafe";
    } else {
        check.status = DiagnosticStatus::pending;
        check.detail = "Profile is not prepared";
    }
    return check;
}

// Pending while the application has not created the path yet; then it must be of the
// expected kind.
DiagnosticCheck expectedKindCheck(const char* identifier, const std::filesystem::path& path,
                                  FileKind expected, const char* presentText,
                                  const char* wrongKindText) {
    DiagnosticCheck check{identifier, DiagnosticStatus::pending, path.string(), "Not created yet"};
    // An existing entry of the wrong kind is fail; absence keeps the pending default set above.
    if (const auto found = SecureFileSystem::metadata(path)) {
        const bool right = found->kind() == expected;
        check.status = right ? DiagnosticStatus::pass : DiagnosticStatus::fail;
        check.detail = right ? presentText : wrongKindText;
    }
    return check;
}

DiagnosticCheck codexHomeCheck(const ProfilePaths& paths) {
    return expectedKindCheck("codexHome", paths.codexHome(), FileKind::directory,
                             "Codex home present", "Path is not a directory");
}

DiagnosticCheck browserLockCheck(const ProfilePaths& paths) {
    std::vector<std::string> present;
    for (const char* name : {"SingletonLock", "SingletonCookie", "SingletonSocket"}) {
        // Of any kind: Chromium's lock is a dangling symbolic link by design.
        if (isPresent(paths.userData / name)) {
            present.emplace_back(name);
        }
    }
    DiagnosticCheck check{"browserLock", DiagnosticStatus::pending, paths.userData.string(),
                          "No Chromium singleton artifacts yet"};
    if (!present.empty()) {
        // Sorted for a stable detail: with all three present the detail reads "Present:
        // SingletonCookie, SingletonLock, SingletonSocket", not the probe order.
        std::sort(present.begin(), present.end());
        std::string joined;
        for (const auto& name : present) {
            // The separator goes only before the second and later names, since none of the names
            // is empty.
            joined += (joined.empty() ? "" : ", ") + name;
        }
        // One artifact is enough for pass; this check has no fail outcome, only pass or pending.
        check.status = DiagnosticStatus::pass;
        check.detail = "Present: " + joined;
    }
    return check;
}

DiagnosticCheck codexIPCCheck(const ProfilePaths& paths) {
    return expectedKindCheck("codexIPC", paths.codexIPCSocket(), FileKind::socket,
                             "Unix socket present", "Path exists but is not a Unix socket");
}

}  // namespace

std::string_view toRaw(DiagnosticStatus status) noexcept {
    return kDiagnosticStatusTable.toRaw(status);
}

std::optional<DiagnosticStatus> diagnosticStatusFromRaw(std::string_view raw) noexcept {
    return kDiagnosticStatusTable.fromRaw(raw);
}

void to_json(nlohmann::json& json, DiagnosticStatus status) {
    kDiagnosticStatusTable.toJson(json, status);
}

void from_json(const nlohmann::json& json, DiagnosticStatus& status) {
    status = kDiagnosticStatusTable.fromJson(json);
}

void to_json(nlohmann::json& json, const DiagnosticCheck& check) {
    json = nlohmann::json{{"identifier", check.identifier},
                          {"status", check.status},
                          {"path", check.path},
                          {"detail", check.detail}};
}

void from_json(const nlohmann::json& json, DiagnosticCheck& check) {
    using namespace JsonDecoding;
    requireObject(json);
    DiagnosticCheck decoded;
    decoded.identifier = string(required(json, "identifier"), "identifier");
    // The status goes through the enum's own from_json inside within with its key, while the
    // string fields give their key to string() directly.
    within("status", [&] { from_json(required(json, "status"), decoded.status); });
    decoded.path = string(required(json, "path"), "path");
    decoded.detail = string(required(json, "detail"), "detail");
    check = std::move(decoded);
}

void to_json(nlohmann::json& json, const ProfileDiagnosticsReport& report) {
    json = nlohmann::json::object();
    // The ID is written as upper-case text, which the reader below decodes with uuid().
    json["profileID"] = report.profileID.upperString();
    json["checks"] = report.checks;
}

void from_json(const nlohmann::json& json, ProfileDiagnosticsReport& report) {
    using namespace JsonDecoding;
    requireObject(json);
    ProfileDiagnosticsReport decoded;
    decoded.profileID = uuid(required(json, "profileID"), "profileID");
    within("checks", [&] {
        const auto& checks = required(json, "checks");
        // A "checks" value that is present but not an array is a type mismatch, raised inside the
        // "checks" scope.
        if (!checks.is_array()) {
            throw DecodingError::typeMismatch("an array");
        }
        for (std::size_t i = 0; i < checks.size(); ++i) {
            // Each element is decoded within its own index scope, so a failure names the element
            // it came from.
            within("[" + std::to_string(i) + "]", [&] {
                DiagnosticCheck check;
                from_json(checks[i], check);
                decoded.checks.push_back(std::move(check));
            });
        }
    });
    report = std::move(decoded);
}

ProfileDiagnosticsReport ProfileDiagnostics::inspect(const ProfilePaths& paths) const {
    // Checks are appended in the order the header documents; if one throws, for example from
    // isPresent, no report is returned at all.
    ProfileDiagnosticsReport report{paths.profileID, {}};
    report.checks.push_back(profileDirectoriesCheck(paths));
    report.checks.push_back(codexHomeCheck(paths));
    report.checks.push_back(browserLockCheck(paths));
    report.checks.push_back(codexIPCCheck(paths));
    return report;
}

}  // namespace morvanta
