/*
 * Finds and vets the configuration file of a profile whose adapter and bundle identity both match
 * one of two recognised kinds. validatedURL checks in a fixed order (base, managed tree, the
 * isCodex kind's home directory, then the file) and throws at the first failure.
 * hasConfigurationFile uses the same two predicates, so callers know in advance whether
 * validatedURL can succeed.
 */
#include "core/profiles/ProfileConfigurationFile.h"

#include <fmt/format.h>
#include <unistd.h>

#include "core/foundation/ManagedApplicationSupport.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/ProfilePreparer.h"
#include "core/foundation/SecureFileSystem.h"

namespace morvanta::ProfileConfigurationFile {
namespace {

// Passed to the SecureFileSystem checks as their error factory, so every rejected place is
// reported as unsafeProfilePath.
MorvantaCoreError pathError(std::string detail) {
    return MorvantaCoreError::unsafeProfilePath(std::move(detail));
}

// Both fields must match; a matching adapter paired with another bundle is not this kind.
bool isCodex(const AppProfile& profile) {
    return profile.adapterIdentifier == ManagedApplicationSupport::codexAdapterIdentifier &&
           profile.application.bundleIdentifier == "com.openai.codex";
}

bool isClaude(const AppProfile& profile) {
    return profile.adapterIdentifier == ManagedApplicationSupport::claudeAdapterIdentifier &&
           profile.application.bundleIdentifier == "com.anthropic.claudefordesktop";
}

}  // namespace

bool hasConfigurationFile(const AppProfile& profile) {
    return isCodex(profile) || isClaude(profile);
}

std::filesystem::path validatedURL(const AppProfile& profile, const ProfilePaths& paths) {
    // These run before the kind is examined, so an unsafe tree is reported even for an unsupported
    // profile.
    ProfilePreparer(paths.baseDirectory).validateBase(paths.baseDirectory);
    SecureFileSystem::validateManagedHierarchy(paths);

    std::filesystem::path file;
    const bool codex = isCodex(profile);
    const bool claude = isClaude(profile);
    if (codex) {
        // user-data was validated with the tree; the Codex home is not part of it.
        SecureFileSystem::requireDirectory(paths.codexHome(), std::nullopt, false, false,
                                           pathError);
        file = paths.codexConfigurationFile();
    } else if (claude) {
        file = paths.claudeConfigurationFile();
    } else {
        throw MorvantaCoreError::profileConfigurationUnavailable(
            "unsupported adapter or bundle identity");
    }

    const std::string path = file.string();
    // Links are refused before existence is checked, then come kind, owner and mode, each with its
    // own message.
    SecureFileSystem::requireNoSymlinkComponents(file, pathError);
    const auto found = SecureFileSystem::metadata(file);
    if (!found) {
        throw MorvantaCoreError::profileConfigurationNotFound(path);
    }
    if (found->kind() != FileKind::regularFile) {
        throw pathError("configuration is not a regular file: " + path);
    }
    // Only a file of the effective user passes, whoever else might own it.
    if (found->info.st_uid != ::geteuid()) {
        throw pathError(
            fmt::format("configuration is owned by uid {}: {}", found->info.st_uid, path));
    }
    // 0022 masks the group and other write bits: mode 0620 leaves 0020 and is refused, while 0644
    // leaves 0 and passes.
    if ((found->permissions() & 0022) != 0) {
        throw pathError("configuration is writable by group or others: " + path);
    }
    return file;
}

}  // namespace morvanta::ProfileConfigurationFile
