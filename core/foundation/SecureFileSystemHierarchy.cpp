// The walk and creation of a profile's private tree, always one level at a time relative
// to the descriptor of the level above, so no component can be swapped for a link
// between its check and its use.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <utility>
#include <vector>

#include "core/foundation/SecureFileSystem.h"
#include "platform/DirectoryStream.h"
#include "platform/FileIo.h"
#include "platform/PathResolution.h"

namespace morvanta {
namespace {

using ErrorBuilder = SecureFileSystem::ErrorBuilder;
using platform::UniqueFd;

struct Child {
    const char* name;
    std::filesystem::path ProfilePaths::*url;
};

// Every creation and every check of the five children follows this order.
constexpr std::array<Child, 5> kChildren{{
    {ProfilePaths::homeDirectoryName, &ProfilePaths::home},
    {ProfilePaths::configDirectoryName, &ProfilePaths::config},
    {ProfilePaths::cacheDirectoryName, &ProfilePaths::cache},
    {ProfilePaths::userDataDirectoryName, &ProfilePaths::userData},
    {ProfilePaths::logsDirectoryName, &ProfilePaths::logs},
}};

MorvantaCoreError pathError(std::string detail) {
    return MorvantaCoreError::unsafeProfilePath(std::move(detail));
}

void requireManagedName(const std::string& name, const ErrorBuilder& error) {
    if (name.empty() || name.find('/') != std::string::npos) {
        throw error("invalid managed directory name: " + name);
    }
}

UniqueFd openChildAt(int parent, const std::string& name, const std::string& display,
                     const ErrorBuilder& error) {
    UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        const int openError = errno;
        throw error(SecureFileSystem::systemCallDetail("openat", display, openError));
    }
    return fd;
}

void requirePrivateDirectory(int fd, const std::string& display, const char* ruleText,
                             const ErrorBuilder& error) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() ||
        (status.st_mode & 0777) != 0700) {
        throw error(ruleText + display);
    }
    SecureFileSystem::requireNoExtendedACL(fd, display, error);
}

UniqueFd openChildDirectoryFD(int parent, const std::string& name,
                              const std::filesystem::path& displayURL, bool createIfMissing,
                              const ErrorBuilder& error) {
    requireManagedName(name, error);
    const std::string display = platform::displayPath(displayURL);
    UniqueFd fd;
    if (createIfMissing) {
        fd = SecureFileSystem::createPrivateDirectoryAt(parent, name, display, "mkdirat", "openat",
                                                        error);
    }
    if (!fd) {
        fd = openChildAt(parent, name, display, error);
    }
    // An existing directory with the wrong mode or an ACL is refused, never repaired.
    requirePrivateDirectory(fd.get(), display,
                            "managed directory failed owner/type/mode validation: ", error);
    return fd;
}

UniqueFd createExclusiveChildDirectoryFD(int parent, const std::string& name,
                                         const std::filesystem::path& displayURL,
                                         const ErrorBuilder& error) {
    requireManagedName(name, error);
    const std::string display = platform::displayPath(displayURL);
    UniqueFd fd = SecureFileSystem::createPrivateDirectoryAt(parent, name, display,
                                                             "exclusive mkdirat", "openat", error);
    if (!fd) {
        throw error(SecureFileSystem::systemCallDetail("exclusive mkdirat", display, EEXIST));
    }
    requirePrivateDirectory(fd.get(), display,
                            "new directory failed owner/type/mode validation: ", error);
    return fd;
}

// The base itself: no link in its path, a directory of the effective user without
// group/other write bits and without an ACL. Its exact mode is the user's business.
UniqueFd openBaseFD(const ProfilePaths& paths, const ErrorBuilder& error) {
    return SecureFileSystem::openDirectoryFD(paths.baseDirectory, std::nullopt, false, true, error);
}

UniqueFd openManagedRootFD(const ProfilePaths& paths, const ErrorBuilder& error) {
    const UniqueFd base = openBaseFD(paths, error);
    const UniqueFd profiles = openChildDirectoryFD(base.get(), ProfilePaths::profilesDirectoryName,
                                                   paths.profilesDirectory, false, error);
    return openChildDirectoryFD(profiles.get(), paths.profileID.lowerString(), paths.root, false,
                                error);
}

}  // namespace

ProfileRuntimeDirectoryHandles SecureFileSystem::openProfileRuntimeDirectories(
    const ProfilePaths& paths) {
    ProfileRuntimeDirectoryHandles handles;
    handles.root = openManagedRootFD(paths, pathError);
    handles.logs = openChildDirectoryFD(handles.root.get(), ProfilePaths::logsDirectoryName,
                                        paths.logs, false, pathError);
    return handles;
}

void SecureFileSystem::validateManagedHierarchy(const ProfilePaths& paths) {
    { const auto handles = openProfileRuntimeDirectories(paths); }
    const UniqueFd root = openManagedRootFD(paths, pathError);
    for (const auto& child : kChildren) {
        if (std::string_view(child.name) == ProfilePaths::logsDirectoryName) {
            continue;  // checked above, through openProfileRuntimeDirectories
        }
        const UniqueFd fd =
            openChildDirectoryFD(root.get(), child.name, paths.*child.url, false, pathError);
    }
}

void SecureFileSystem::prepareManagedHierarchy(const ProfilePaths& paths) {
    const UniqueFd base = openBaseFD(paths, pathError);
    const UniqueFd profiles = openChildDirectoryFD(base.get(), ProfilePaths::profilesDirectoryName,
                                                   paths.profilesDirectory, true, pathError);
    const UniqueFd root = openChildDirectoryFD(profiles.get(), paths.profileID.lowerString(),
                                               paths.root, true, pathError);
    for (const auto& child : kChildren) {
        const UniqueFd fd =
            openChildDirectoryFD(root.get(), child.name, paths.*child.url, true, pathError);
    }
}

void SecureFileSystem::prepareNewManagedHierarchy(const ProfilePaths& paths, int baseFD,
                                                  const StageHook& beforeCreate,
                                                  const SyncHook& sync) {
    const UniqueFd profiles = openChildDirectoryFD(baseFD, ProfilePaths::profilesDirectoryName,
                                                   paths.profilesDirectory, true, pathError);

    UniqueFd root;
    try {
        beforeCreate("hierarchy.root");
        root = createExclusiveChildDirectoryFD(profiles.get(), paths.profileID.lowerString(),
                                               paths.root, pathError);
    } catch (...) {
        // Whatever stopped the creation, a root that is there now (ours from an earlier
        // attempt or someone else's) means the profile cannot be created afresh.
        bool rootExists = false;
        try {
            rootExists = metadata(paths.root).has_value();
        } catch (const MorvantaCoreError&) {
            rootExists = false;
        }
        if (rootExists) {
            throw MorvantaCoreError::profileAlreadyExists(paths.profileID);
        }
        throw;
    }

    std::vector<std::pair<std::string, UniqueFd>> children;
    children.reserve(kChildren.size());
    for (const auto& child : kChildren) {
        const std::string stage = std::string("hierarchy.child.") + child.name;
        beforeCreate(stage);
        children.emplace_back(stage, createExclusiveChildDirectoryFD(root.get(), child.name,
                                                                     paths.*child.url, pathError));
    }

    // Children first, then each parent upwards: once the base's sync returns, every
    // entry on the way down to the children is durable.
    for (const auto& [stage, fd] : children) {
        sync(fd.get(), stage);
    }
    sync(root.get(), "hierarchy.root");
    sync(profiles.get(), "hierarchy.profiles");
    sync(baseFD, "hierarchy.base");
}

namespace {

// The names in the folder `directoryFD`; none when it cannot be read whole.
std::optional<std::vector<std::string>> namesIn(int directoryFD) {
    std::vector<std::string> names;
    auto stream = platform::DirectoryStream::openAt(directoryFD, ".");
    if (!stream || stream->readAllNames(names) != 0) {
        return std::nullopt;
    }
    return names;
}

// The folder `name` below `parentFD`, when it is one of the effective user's reached
// without a link; an empty descriptor otherwise.
UniqueFd openOwnDirectory(int parentFD, const std::string& name) {
    UniqueFd fd(::openat(parentFD, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        return UniqueFd();
    }
    return fd;
}

bool isSidecarRecordFile(std::string_view name) {
    return name == ProfilePaths::xrayOperationLockFileName || name == ProfilePaths::xrayManagedMarkerFileName ||
           name == ProfilePaths::xrayStateFileName;
}

bool isChildName(std::string_view name) {
    return std::any_of(kChildren.begin(), kChildren.end(), [&](const Child& each) { return name == each.name; });
}

// Removes `name` in `parentFD` when it is an empty temporary of the effective user (a folder
// rmdir takes, a file of no bytes): all a killed creation leaves under that name, and nothing
// anyone could lose. Whether anything is left under the name.
bool removeEmptyTemporary(int parentFD, const std::string& name) {
    struct stat info {};
    if (::fstatat(parentFD, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno != ENOENT;
    }
    if (info.st_uid != ::geteuid()) {
        return true;
    }
    if (S_ISDIR(info.st_mode)) {
        // rmdir removes only an empty folder, whatever its mode (a umask of 0777 leaves none).
        return ::unlinkat(parentFD, name.c_str(), AT_REMOVEDIR) != 0;
    }
    if (S_ISREG(info.st_mode) && info.st_size == 0) {
        return ::unlinkat(parentFD, name.c_str(), 0) != 0;
    }
    return true;
}

}  // namespace

SecureFileSystem::NewHierarchyRemoval SecureFileSystem::removeNewManagedHierarchy(
    int baseFD, const Uuid& profileID) noexcept {
    try {
        // A first creation may have been cut while it made Profiles itself.
        bool kept = false;
        if (const auto baseNames = namesIn(baseFD)) {
            for (const std::string& name : *baseNames) {
                if (ProfilePaths::publishedNameOfTemporaryCreation(name) ==
                    std::string_view(ProfilePaths::profilesDirectoryName)) {
                    kept = removeEmptyTemporary(baseFD, name) || kept;
                }
            }
        }
        const UniqueFd profiles = openOwnDirectory(baseFD, ProfilePaths::profilesDirectoryName);
        if (!profiles) {
            if (kept) {
                return NewHierarchyRemoval::kept;
            }
            struct stat info {};
            return ::fstatat(baseFD, ProfilePaths::profilesDirectoryName, &info, AT_SYMLINK_NOFOLLOW) != 0 &&
                           errno == ENOENT
                       ? NewHierarchyRemoval::removed
                       : NewHierarchyRemoval::kept;
        }
        const std::string rootName = profileID.lowerString();
        const auto profileNames = namesIn(profiles.get());
        if (!profileNames) {
            return NewHierarchyRemoval::failed;
        }
        // The root's own temporaries: a kill before its publication.
        for (const std::string& name : *profileNames) {
            if (ProfilePaths::publishedNameOfTemporaryCreation(name) == std::string_view(rootName)) {
                kept = removeEmptyTemporary(profiles.get(), name) || kept;
            }
        }
        struct stat rootInfo {};
        if (::fstatat(profiles.get(), rootName.c_str(), &rootInfo, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno == ENOENT && !kept ? NewHierarchyRemoval::removed : NewHierarchyRemoval::kept;
        }
        const UniqueFd root = openOwnDirectory(profiles.get(), rootName);
        if (!root) {
            return NewHierarchyRemoval::kept;
        }
        const auto rootNames = namesIn(root.get());
        if (!rootNames) {
            return NewHierarchyRemoval::kept;
        }
        // First look: everything in the root must be what a creation makes; empty temporaries of
        // those names go now (they hold nothing either way).
        std::vector<std::string> children;
        std::vector<std::string> files;
        for (const std::string& name : *rootNames) {
            if (const auto published = ProfilePaths::publishedNameOfTemporaryCreation(name);
                published && (isChildName(*published) || isSidecarRecordFile(*published))) {
                kept = removeEmptyTemporary(root.get(), name) || kept;
                continue;
            }
            struct stat info {};
            if (::fstatat(root.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
                info.st_uid != ::geteuid()) {
                kept = true;
            } else if (S_ISDIR(info.st_mode) && isChildName(name)) {
                const UniqueFd child = openOwnDirectory(root.get(), name);
                const auto inside = child ? namesIn(child.get()) : std::nullopt;
                kept = kept || !inside || !inside->empty();
                children.push_back(name);
            } else if (S_ISREG(info.st_mode) && isSidecarRecordFile(name)) {
                files.push_back(name);
            } else {
                kept = true;
            }
        }
        if (kept) {
            return NewHierarchyRemoval::kept;
        }
        for (const std::string& name : files) {
            if (::unlinkat(root.get(), name.c_str(), 0) != 0) {
                return NewHierarchyRemoval::failed;
            }
        }
        for (const std::string& name : children) {
            if (::unlinkat(root.get(), name.c_str(), AT_REMOVEDIR) != 0) {
                return NewHierarchyRemoval::failed;
            }
        }
        if (::unlinkat(profiles.get(), rootName.c_str(), AT_REMOVEDIR) != 0) {
            return NewHierarchyRemoval::failed;
        }
        (void)platform::syncFile(profiles.get());
        return NewHierarchyRemoval::removed;
    } catch (...) {
        return NewHierarchyRemoval::failed;
    }
}

void SecureFileSystem::prepareCodexHome(const ProfilePaths& paths) {
    validateManagedHierarchy(paths);
    const UniqueFd root = openManagedRootFD(paths, pathError);
    const UniqueFd home = openChildDirectoryFD(root.get(), ProfilePaths::homeDirectoryName,
                                               paths.home, false, pathError);
    const UniqueFd codex = openChildDirectoryFD(home.get(), ProfilePaths::codexHomeDirectoryName,
                                                paths.codexHome(), true, pathError);
}

}  // namespace morvanta
