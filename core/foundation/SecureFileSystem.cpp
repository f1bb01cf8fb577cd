/*
 * Implements the path and descriptor checks that SecureFileSystem declares. A path is first
 * standardised and compared with its resolved form to reject any linked component, and the
 * standardised text is then the one acted on, while the caller's display text goes only into error
 * details. Directories are opened with O_NOFOLLOW, and owner, kind, mode and ACL are checked on
 * the open descriptor. createDirectoryIfNeeded builds on these: it creates a missing directory
 * through createPrivateDirectoryAt and then checks new and existing ones alike with
 * requireDirectory. Failures go through the caller's ErrorBuilder, except lstat errors, which
 * always become unsafeProfilePath.
 */
#include "core/foundation/SecureFileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/PathResolution.h"
#include "platform/PosixAcl.h"
#include "platform/SystemErrorText.h"

namespace morvanta {
namespace {

using platform::UniqueFd;

// Keeps the rwx bits of owner, group and others and drops setuid, setgid and sticky, so a sticky
// 01700 directory compares as 0700.
constexpr mode_t kPermissionBits = 0777;
// The group-write bit (020) and the other-write bit (002); 0775 breaks this rule and 0755 keeps
// it.
constexpr mode_t kGroupOrOtherWrite = 0022;

// lstat of `path` (already in the form to act on); `display` is for the detail text.
std::optional<FileMetadata> statWithoutFollowing(const std::string& path,
                                                 const std::string& display) {
    FileMetadata metadata;
    if (::lstat(path.c_str(), &metadata.info) == 0) {
        return metadata;
    }
    const int error = errno;
    // Only ENOENT counts as absent; every other error, ENOTDIR and EACCES included, throws instead
    // of passing as missing.
    if (error == ENOENT) {
        return std::nullopt;
    }
    throw MorvantaCoreError::unsafeProfilePath(
        SecureFileSystem::systemCallDetail("lstat", display, error));
}

// The two ACL rules, applied to a summary read from a descriptor or a path. POSIX ACLs
// have no deny entries; see platform::AclSummary for what counts as granting.
enum class AclRule { noExtendedACL, noAccessGrantingACL };

// The inspection error is checked first, so an ACL that could not be read never passes as having
// none.
void enforceAclRule(const platform::AclSummary& summary, AclRule rule, const std::string& display,
                    const SecureFileSystem::ErrorBuilder& error) {
    if (summary.error != 0) {
        throw error(SecureFileSystem::systemCallDetail("ACL inspection", display, summary.error));
    }
    if (rule == AclRule::noExtendedACL && summary.extended) {
        throw error("extended ACL is not allowed: " + display);
    }
    if (rule == AclRule::noAccessGrantingACL && summary.grantsAccess) {
        throw error("access-granting extended ACL is not allowed: " + display);
    }
}

void requireNoExtendedACLAt(const std::string& path, const std::string& display,
                            const SecureFileSystem::ErrorBuilder& error) {
    enforceAclRule(platform::inspectAclNoFollow(path), AclRule::noExtendedACL, display, error);
}

void requireNoAccessGrantingACLAt(const std::string& path, const std::string& display,
                                  const SecureFileSystem::ErrorBuilder& error) {
    enforceAclRule(platform::inspectAclNoFollow(path), AclRule::noAccessGrantingACL, display,
                   error);
}

std::string standardizedText(const std::filesystem::path& url) {
    return platform::standardizedPath(url);
}

}  // namespace

std::string SecureFileSystem::systemCallDetail(std::string_view operation, const std::string& path,
                                               int error) {
    // Example: ("lstat", "/a/b", ENOENT) gives "lstat failed for /a/b: " followed by the system's
    // text for that errno.
    return fmt::format("{} failed for {}: {}", operation, path, platform::systemErrorText(error));
}

std::string SecureFileSystem::expectedModeDetail(mode_t expected, mode_t actual,
                                                 const std::string& path) {
    // Both modes are masked, so expected 0700 against an st_mode of 040755 reads "expected mode
    // 700, got 755: <path>".
    return fmt::format("expected mode {:03o}, got {:03o}: {}", expected & kPermissionBits,
                       actual & kPermissionBits, path);
}

std::optional<FileMetadata> SecureFileSystem::metadata(const std::filesystem::path& url) {
    // Without its trailing '/', so that a final link is examined rather than followed.
    const std::string path = platform::displayPath(url);
    // The same text serves as the path to act on and the display text.
    return statWithoutFollowing(path, path);
}

std::filesystem::path SecureFileSystem::requireNoSymlinkComponents(const std::filesystem::path& url,
                                                                   const ErrorBuilder& error) {
    std::string standardized = standardizedText(url);
    const auto resolved = platform::resolvedPath(standardized);
    // Any difference between the resolved and the standardised text counts as a link, and so does
    // a failed resolution.
    if (!resolved || *resolved != standardized) {
        throw error("path contains a symbolic link: " + platform::displayPath(url));
    }
    return standardized;
}

platform::UniqueFd SecureFileSystem::openDirectoryFD(const std::filesystem::path& url,
                                                     std::optional<std::uint16_t> exactPermissions,
                                                     bool allowExtendedACLForCleanup,
                                                     bool rejectGroupOrOtherWrite,
                                                     const ErrorBuilder& error) {
    const std::string display = platform::displayPath(url);
    const std::string path = requireNoSymlinkComponents(url, error);

    // The component check above ran on the name; O_NOFOLLOW makes the open fail if the final
    // component was swapped for a link after that check.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        const int openError = errno;
        throw error(systemCallDetail("open directory", display, openError));
    }
    struct stat status {};
    // Checks use fstat on the descriptor, so they apply to the directory actually opened, not to
    // whatever the name points to later.
    if (::fstat(fd.get(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid()) {
        throw error("opened directory failed owner/type validation: " + display);
    }
    const mode_t permissions = status.st_mode & kPermissionBits;
    // An exact mode takes precedence and makes rejectGroupOrOtherWrite irrelevant: with 0700
    // required, a 0770 directory fails with the mode detail rather than the writable text.
    if (exactPermissions) {
        if (permissions != *exactPermissions) {
            throw error(expectedModeDetail(*exactPermissions, permissions, display));
        }
    } else if (rejectGroupOrOtherWrite && (permissions & kGroupOrOtherWrite) != 0) {
        throw error("directory is writable by group or others: " + display);
    }
    // Skipping this lets a caller open a directory that carries an ACL and then remove it with
    // clearExtendedACL on the same descriptor.
    if (!allowExtendedACLForCleanup) {
        requireNoExtendedACL(fd.get(), display, error);
    }
    return fd;
}

void SecureFileSystem::requireDirectory(const std::filesystem::path& url,
                                        std::optional<std::uint16_t> exactPermissions,
                                        bool allowGroupOrOtherWrite, bool allowDenyOnlyACL,
                                        const ErrorBuilder& error) {
    const std::string display = platform::displayPath(url);
    const std::string path = requireNoSymlinkComponents(url, error);

    // The standardised path that was checked for links is the one examined; display is used only
    // in messages.
    const auto found = statWithoutFollowing(path, display);
    if (!found) {
        throw error("directory does not exist: " + display);
    }
    if (found->kind() != FileKind::directory) {
        throw error("not a directory: " + display);
    }
    if (found->info.st_uid != ::geteuid()) {
        throw error(fmt::format("directory is owned by uid {}: {}", found->info.st_uid, display));
    }
    const mode_t permissions = found->permissions();
    if (exactPermissions) {
        if (permissions != *exactPermissions) {
            throw error(expectedModeDetail(*exactPermissions, permissions, display));
        }
    } else if (!allowGroupOrOtherWrite && (permissions & kGroupOrOtherWrite) != 0) {
        throw error("directory is writable by group or others: " + display);
    }
    // allowDenyOnlyACL selects the weaker rule, which refuses only an ACL that grants access.
    if (allowDenyOnlyACL) {
        requireNoAccessGrantingACLAt(path, display, error);
    } else {
        requireNoExtendedACLAt(path, display, error);
    }
}

void SecureFileSystem::createDirectoryIfNeeded(const std::filesystem::path& url,
                                               const ErrorBuilder& error) {
    const std::string display = platform::displayPath(url);
    const std::string path = standardizedText(url);

    // An existing entry skips creation and goes straight to validation below.
    if (!statWithoutFollowing(path, display)) {
        // Checked before mkdir, so nothing is ever created beneath a linked component.
        requireNoSymlinkComponents(url, error);
        // The parent's components were just checked for links.
        const std::filesystem::path target(path);
        // The parent is opened as an O_PATH descriptor, and the directory is created relative to
        // it, so creation happens under the parent that was opened.
        const UniqueFd parent(::open(target.parent_path().c_str(),
                                     O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!parent) {
            const int openError = errno;
            throw error(systemCallDetail("mkdir", display, openError));
        }
        const UniqueFd fd = createPrivateDirectoryAt(parent.get(), target.filename().string(),
                                                     display, "mkdir", "open directory", error);
        // An empty descriptor means the name already existed or appeared meanwhile.
        if (fd) {
            struct stat status {};
            if (::fstat(fd.get(), &status) != 0 || !S_ISDIR(status.st_mode) ||
                status.st_uid != ::geteuid()) {
                throw error("opened directory failed owner/type validation: " + display);
            }
        }
        // EEXIST: another process created it first; validate what is there.
    }
    // New and existing directories alike must be owned by the effective user, be exactly 0700 and
    // have no extended ACL; an existing 0755 directory makes this throw and is left as it is.
    requireDirectory(url, 0700, false, false, error);
}

void SecureFileSystem::requireNoExtendedACL(int fd, const std::string& path,
                                            const ErrorBuilder& error) {
    enforceAclRule(platform::inspectAcl(fd), AclRule::noExtendedACL, path, error);
}

void SecureFileSystem::requireNoExtendedACL(const std::filesystem::path& url,
                                            const ErrorBuilder& error) {
    const std::string path = platform::displayPath(url);
    requireNoExtendedACLAt(path, path, error);
}

void SecureFileSystem::requireNoAccessGrantingACL(int fd, const std::string& path,
                                                  const ErrorBuilder& error) {
    enforceAclRule(platform::inspectAcl(fd), AclRule::noAccessGrantingACL, path, error);
}

void SecureFileSystem::requireNoAccessGrantingACL(const std::filesystem::path& url,
                                                  const ErrorBuilder& error) {
    const std::string path = platform::displayPath(url);
    requireNoAccessGrantingACLAt(path, path, error);
}

void SecureFileSystem::clearExtendedACL(int fd, const std::string& path,
                                        const ErrorBuilder& error) {
    // A non-zero return is an errno value, turned into text for the detail.
    if (const int clearError = platform::clearAcl(fd); clearError != 0) {
        throw error("could not clear ACL for " + path + ": " +
                    platform::systemErrorText(clearError));
    }
}

FileIdentity SecureFileSystem::requireRegularExecutable(const std::filesystem::path& executable,
                                                        const std::filesystem::path& bundle) {
    const std::string display = platform::displayPath(executable);
    const std::string path = standardizedText(executable);
    const std::string bundlePath = standardizedText(bundle);

    // The separator belongs to the prefix: "Foo.app/" must not match "Foo.app2/x".
    const std::string prefix = bundlePath == "/" ? bundlePath : bundlePath + "/";
    // The `<=` rejects a path equal to the prefix, so the executable must name something inside
    // the bundle.
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) {
        throw MorvantaCoreError::unsafeBundleMember(display);
    }
    // This is the same link test as requireNoSymlinkComponents, but it throws the bundle-specific
    // error.
    const auto resolved = platform::resolvedPath(path);
    if (!resolved || *resolved != path) {
        throw MorvantaCoreError::unsafeBundleMember(display);
    }
    const auto found = statWithoutFollowing(path, display);
    // lstat does not follow a final link, so a link to a regular file is reported as a link and
    // rejected.
    if (!found || found->kind() != FileKind::regularFile) {
        throw MorvantaCoreError::unsafeBundleMember(display);
    }
    // access() checks with the real, not effective, user and group IDs.
    if (::access(path.c_str(), X_OK) != 0) {
        throw MorvantaCoreError::bundleMemberNotExecutable(display);
    }
    // The identity comes from the same lstat record that passed the kind check; the modification
    // time is kept in whole seconds only.
    return FileIdentity{
        .device = static_cast<std::uint64_t>(found->info.st_dev),
        .inode = static_cast<std::uint64_t>(found->info.st_ino),
        .size = static_cast<std::int64_t>(found->info.st_size),
        .modifiedAtSeconds = static_cast<std::int64_t>(found->info.st_mtim.tv_sec),
    };
}

}  // namespace morvanta
