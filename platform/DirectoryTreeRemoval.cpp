#include "platform/DirectoryTreeRemoval.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <vector>

#include "platform/DirectoryStream.h"
#include "platform/UniqueFd.h"

namespace morvanta::platform::DirectoryTreeRemoval {
namespace {

// Deeper trees than this are not removed (each level holds one descriptor).
constexpr int kMaximumDepth = 512;
// Passes over one directory when entries keep appearing while it is emptied.
constexpr int kMaximumPasses = 4;

// The names in an open directory, "." and ".." excluded. Reads through a descriptor of
// its own so the caller's descriptor keeps its position and stays open.
int listNames(int dirFD, std::vector<std::string>& names) {
    auto stream = DirectoryStream::openAt(dirFD, ".");
    if (!stream) {
        return errno;
    }
    names.clear();
    return stream->readAllNames(names);
}

// Opens the subdirectory `name` that `expected` describes, refusing anything else: a
// link or non-directory put there since (O_NOFOLLOW | O_DIRECTORY), another object
// (device and inode differ), or another file system. The entry is first pinned with a
// path-only descriptor, which needs no permission on the directory itself, so a
// directory its owner made unreadable can be opened up before it is read.
int openExpectedDirectory(int parentFD, const std::string& name, const struct stat& expected,
                          dev_t device, UniqueFd& opened) {
    if (expected.st_dev != device) {
        return EXDEV;
    }
    const UniqueFd pinned(
        ::openat(parentFD, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!pinned) {
        return errno;
    }
    struct stat actual {};
    if (::fstat(pinned.get(), &actual) != 0) {
        return errno;
    }
    if (actual.st_dev != device) {
        return EXDEV;
    }
    if (actual.st_ino != expected.st_ino || actual.st_dev != expected.st_dev) {
        return ESTALE;
    }
    // A bind mount keeps the device number of the file system it shows, so only the
    // mount flag tells that entering it would leave the tree.
    struct statx mountInfo {};
    if (::statx(pinned.get(), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS,
                &mountInfo) != 0) {
        return errno;
    }
    if ((mountInfo.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
        (mountInfo.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) {
        return EXDEV;
    }
    // Read-only directories (a package cache, for one) cannot be emptied otherwise. The
    // mode is changed through the pinned descriptor, never through a name.
    constexpr mode_t kOwnerAll = S_IRWXU;
    if ((actual.st_mode & kOwnerAll) != kOwnerAll && actual.st_uid == ::geteuid()) {
        const std::string self = "/proc/self/fd/" + std::to_string(pinned.get());
        if (::chmod(self.c_str(), (actual.st_mode & 07777) | kOwnerAll) != 0) {
            return errno;
        }
    }
    UniqueFd fd(::openat(pinned.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        return errno;
    }
    opened = std::move(fd);
    return 0;
}

int removeContents(int dirFD, dev_t device, int depth) {
    if (depth > kMaximumDepth) {
        return ELOOP;
    }
    std::vector<std::string> names;
    for (int pass = 0; pass < kMaximumPasses; ++pass) {
        if (const int error = listNames(dirFD, names); error != 0) {
            return error;
        }
        if (names.empty()) {
            return 0;
        }
        for (const auto& name : names) {
            struct stat status {};
            if (::fstatat(dirFD, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) {
                    continue;
                }
                return errno;
            }
            if (S_ISDIR(status.st_mode)) {
                UniqueFd child;
                if (const int error = openExpectedDirectory(dirFD, name, status, device, child);
                    error != 0) {
                    return error;
                }
                if (const int error = removeContents(child.get(), device, depth + 1); error != 0) {
                    return error;
                }
                child.reset();
                if (::unlinkat(dirFD, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
                    if (errno == ENOTEMPTY) {
                        continue;  // something was added meanwhile; the next pass sees it
                    }
                    return errno;
                }
            } else if (::unlinkat(dirFD, name.c_str(), 0) != 0 && errno != ENOENT) {
                // A link is removed as itself; nothing it points to is touched.
                return errno;
            }
        }
    }
    return ENOTEMPTY;
}

}  // namespace

int removeTree(int parentFD, const std::string& name) noexcept {
    try {
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
            return EINVAL;
        }
        struct stat parent {};
        if (::fstat(parentFD, &parent) != 0) {
            return errno;
        }
        struct stat status {};
        if (::fstatat(parentFD, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno;
        }
        if (!S_ISDIR(status.st_mode)) {
            return ENOTDIR;
        }
        UniqueFd top;
        if (const int error = openExpectedDirectory(parentFD, name, status, parent.st_dev, top);
            error != 0) {
            return error;
        }
        if (const int error = removeContents(top.get(), parent.st_dev, 0); error != 0) {
            return error;
        }
        top.reset();
        if (::unlinkat(parentFD, name.c_str(), AT_REMOVEDIR) != 0) {
            return errno;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

}  // namespace morvanta::platform::DirectoryTreeRemoval
