// Private files and new directories: created, checked and withdrawn one way for every
// store, each store wording its own errors.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/foundation/SecureFileSystem.h"
#include "core/foundation/Uuid.h"
#include "platform/DirectoryStream.h"
#include "platform/DirectoryTreeRemoval.h"
#include "platform/FileIo.h"

namespace morvanta {
namespace {

using platform::UniqueFd;

SecureFileSystem::TestHooks& testHooks() {
    static SecureFileSystem::TestHooks hooks;
    return hooks;
}

[[noreturn]] void handlerReturned() {
    throw std::logic_error("a private-file error handler returned instead of throwing");
}

[[noreturn]] void fail(const SecureFileSystem::FailureThrower& thrower, int error) {
    thrower(error);
    handlerReturned();
}

// The name a new file or directory is made under before it is published as `name`: in the
// same directory, hidden, and never one any reader looks for.
std::string temporaryNameFor(const std::string& name) {
    return ProfilePaths::temporaryCreationName(name, Uuid::random());
}

// Removes the directory `name` only while it still is the one with that device and inode
// (and only when empty, as rmdir does). Never throws.
void withdrawDirectoryIfSame(int parentFD, const std::string& name, const struct stat& created) noexcept {
    struct stat current {};
    if (::fstatat(parentFD, name.c_str(), &current, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(current.st_mode) && current.st_dev == created.st_dev &&
        current.st_ino == created.st_ino) {
        (void)::unlinkat(parentFD, name.c_str(), AT_REMOVEDIR);
    }
}

}  // namespace

SecureFileSystem::ScopedTestHooks::ScopedTestHooks(TestHooks hooks)
    : previous_(std::exchange(testHooks(), std::move(hooks))) {}

SecureFileSystem::ScopedTestHooks::~ScopedTestHooks() { testHooks() = std::move(previous_); }

namespace {

// The two rules every file this process reads as its own or its user's keeps.
std::optional<SecureFileSystem::PrivateFileProblem> kindOrOwnerProblem(const struct stat& info) {
    if (!S_ISREG(info.st_mode)) {
        return SecureFileSystem::PrivateFileProblem::notRegularFile;
    }
    if (info.st_uid != ::geteuid()) {
        return SecureFileSystem::PrivateFileProblem::foreignOwner;
    }
    return std::nullopt;
}

}  // namespace

std::optional<SecureFileSystem::PrivateFileProblem> SecureFileSystem::userFileProblem(
    const struct stat& info, const UserFileRules& rules) {
    if (const auto problem = kindOrOwnerProblem(info)) {
        return problem;
    }
    if (info.st_nlink > rules.maximumLinkCount) {
        return PrivateFileProblem::extraLinks;
    }
    if ((info.st_mode & 0022) != 0) {
        return PrivateFileProblem::wrongMode;
    }
    if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > rules.maximumSize) {
        return PrivateFileProblem::tooLarge;
    }
    return std::nullopt;
}

std::optional<SecureFileSystem::PrivateFileProblem> SecureFileSystem::privateFileProblem(
    const struct stat& info, LinkCountRule links) {
    if (const auto problem = kindOrOwnerProblem(info)) {
        return problem;
    }
    if ((info.st_mode & 0777) != 0600) {
        return PrivateFileProblem::wrongMode;
    }
    if (links == LinkCountRule::exactlyOne && info.st_nlink != 1) {
        return PrivateFileProblem::extraLinks;
    }
    return std::nullopt;
}

std::optional<SecureFileSystem::PrivateFileRejection> SecureFileSystem::findPrivateFileProblem(
    int fd, LinkCountRule links, struct stat& info) {
    info = {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        info = {};
        return PrivateFileRejection{PrivateFileProblem::unreadable, info, error};
    }
    if (const auto problem = privateFileProblem(info, links)) {
        return PrivateFileRejection{*problem, info, 0};
    }
    return std::nullopt;
}

struct stat SecureFileSystem::requirePrivateRegularFile(int fd, const std::string& display,
                                                        LinkCountRule links,
                                                        const RejectionThrower& reject,
                                                        const ErrorBuilder& aclError) {
    struct stat info {};
    if (const auto rejection = findPrivateFileProblem(fd, links, info)) {
        reject(*rejection);
        handlerReturned();
    }
    requireNoExtendedACL(fd, display, aclError);
    return info;
}

UniqueFd SecureFileSystem::createPrivateFileInPlace(int directoryFD, const std::string& name,
                                                    const std::string& display, int accessFlags,
                                                    const PrivateFileErrors& errors) {
    UniqueFd fd(::openat(directoryFD, name.c_str(),
                         accessFlags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        fail(errors.createFailed, errno);
    }
    struct stat created {};
    const bool identified = ::fstat(fd.get(), &created) == 0;
    // From here on the name is ours: a file that fails a step must not stay behind.
    try {
        if (testHooks().afterFileCreated) {
            testHooks().afterFileCreated(directoryFD, name);
        }
        clearExtendedACL(fd.get(), display, errors.aclClearFailed);
        if (const int error = platform::setPermissions(fd.get(), 0600); error != 0) {
            fail(errors.modeFailed, error);
        }
        requirePrivateRegularFile(fd.get(), display, LinkCountRule::exactlyOne, errors.rejected,
                                  errors.aclCheckFailed);
    } catch (...) {
        fd.reset();
        if (identified) {
            withdrawIfSameFile(directoryFD, name, identityOf(created));
        }
        throw;
    }
    return fd;
}

UniqueFd SecureFileSystem::createPrivateFile(int directoryFD, const std::string& name,
                                             const std::string& display, int accessFlags,
                                             const PrivateFileErrors& errors,
                                             const std::function<void(int fd)>& beforePublication) {
    if (name.empty() || name.find('/') != std::string::npos) {
        fail(errors.createFailed, EINVAL);
    }
    const std::string temporary = temporaryNameFor(name);
    UniqueFd fd = createPrivateFileInPlace(directoryFD, temporary, display, accessFlags, errors);
    struct stat created {};
    const bool identified = ::fstat(fd.get(), &created) == 0;
    try {
        if (beforePublication) {
            beforePublication(fd.get());
        }
        if (testHooks().beforeFilePublished) {
            testHooks().beforeFilePublished(directoryFD, temporary);
        }
        // Never replaces: a name that appeared meanwhile keeps its file.
        const int error = platform::renameNoReplace(directoryFD, temporary, directoryFD, name);
        if (error == EEXIST) {
            fd.reset();
        } else if (error != 0) {
            fail(errors.createFailed, error);
        }
    } catch (...) {
        fd.reset();
        if (identified) {
            withdrawIfSameFile(directoryFD, temporary, identityOf(created));
        }
        throw;
    }
    if (!fd && identified) {
        withdrawIfSameFile(directoryFD, temporary, identityOf(created));
    }
    return fd;
}

FileIdentity SecureFileSystem::identityOf(const struct stat& info) {
    return FileIdentity{
        .device = static_cast<std::uint64_t>(info.st_dev),
        .inode = static_cast<std::uint64_t>(info.st_ino),
        .size = static_cast<std::int64_t>(info.st_size),
        .modifiedAtSeconds = static_cast<std::int64_t>(info.st_mtim.tv_sec),
    };
}

bool SecureFileSystem::withdrawIfSameFile(int directoryFD, const std::string& name,
                                          const FileIdentity& created) noexcept {
    struct stat current {};
    if (::fstatat(directoryFD, name.c_str(), &current, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(current.st_mode) || static_cast<std::uint64_t>(current.st_dev) != created.device ||
        static_cast<std::uint64_t>(current.st_ino) != created.inode) {
        return false;
    }
    return ::unlinkat(directoryFD, name.c_str(), 0) == 0;
}

UniqueFd SecureFileSystem::createPrivateDirectoryAt(int parentFD, const std::string& name,
                                                    const std::string& display,
                                                    std::string_view mkdirOperation,
                                                    std::string_view openOperation,
                                                    const ErrorBuilder& error) {
    // Anything under the name (a link too) is left alone, as mkdir would. Without this
    // look every start would make and remove a temporary for each existing directory.
    struct stat existing {};
    if (::fstatat(parentFD, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        return UniqueFd();
    }
    // Made under a temporary name and published only once private: a kill between the
    // mkdir and the chmod (which a umask such as 0777 makes fatal) then leaves a hidden
    // temporary at mode 000 that nothing reads, never the name itself.
    const std::string temporary = temporaryNameFor(name);
    if (::mkdirat(parentFD, temporary.c_str(), 0700) != 0) {
        const int mkdirError = errno;
        throw error(systemCallDetail(mkdirOperation, display, mkdirError));
    }
    if (testHooks().afterDirectoryCreated) {
        testHooks().afterDirectoryCreated(parentFD, temporary);
    }
    // O_PATH needs no permission on the directory itself, which a umask such as 0777
    // leaves without any; O_NOFOLLOW refuses a link put in its place after the mkdir.
    const UniqueFd handle(
        ::openat(parentFD, temporary.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!handle) {
        const int openError = errno;
        throw error(systemCallDetail(openOperation, display, openError));
    }
    struct stat created {};
    if (::fstat(handle.get(), &created) != 0) {
        const int statError = errno;
        throw error(systemCallDetail(openOperation, display, statError));
    }
    // From here on the temporary is known to be ours: one that fails a step goes again.
    UniqueFd fd;
    try {
        if (const int chmodError = platform::setPermissions(handle.get(), 0700); chmodError != 0) {
            throw error(systemCallDetail("fchmod", display, chmodError));
        }
        fd = UniqueFd(::openat(handle.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd) {
            const int openError = errno;
            throw error(systemCallDetail(openOperation, display, openError));
        }
        // An inherited default ACL and the umask decide what mkdir gave; replace both.
        clearExtendedACL(fd.get(), display, error);
        if (const int chmodError = platform::setPermissions(fd.get(), 0700); chmodError != 0) {
            throw error(systemCallDetail("fchmod", display, chmodError));
        }
        if (testHooks().beforeDirectoryPublished) {
            testHooks().beforeDirectoryPublished(parentFD, temporary);
        }
        // Never replaces: a name that appeared meanwhile keeps what is there.
        const int renameError = platform::renameNoReplace(parentFD, temporary, parentFD, name);
        if (renameError == EEXIST) {
            fd.reset();
        } else if (renameError != 0) {
            throw error(systemCallDetail(mkdirOperation, display, renameError));
        }
    } catch (...) {
        fd.reset();
        withdrawDirectoryIfSame(parentFD, temporary, created);
        throw;
    }
    if (!fd) {
        withdrawDirectoryIfSame(parentFD, temporary, created);
    }
    return fd;
}

namespace {

// The folder `name` below `parentFD`, when it is one of the effective user's reached
// without a link; an empty descriptor otherwise.
UniqueFd openOwnDirectory(int parentFD, const char* name) noexcept {
    UniqueFd fd(::openat(parentFD, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || info.st_uid != ::geteuid()) {
        return UniqueFd();
    }
    return fd;
}

std::chrono::system_clock::time_point statusChangeTime(const struct stat& info) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(info.st_ctim.tv_sec) +
            std::chrono::nanoseconds(info.st_ctim.tv_nsec)));
}

// The names in the folder `directoryFD`; none when it cannot be read whole.
std::vector<std::string> namesIn(int directoryFD) {
    std::vector<std::string> names;
    auto stream = platform::DirectoryStream::openAt(directoryFD, ".");
    if (!stream || stream->readAllNames(names) != 0) {
        names.clear();
    }
    return names;
}

}  // namespace

void SecureFileSystem::removeLeftovers(int directoryFD, const LeftoverPattern& pattern) noexcept {
    try {
        for (const std::string& name : namesIn(directoryFD)) {
            struct stat info {};
            if (!pattern.matches(name) ||
                ::fstatat(directoryFD, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
                info.st_uid != ::geteuid() ||
                !(S_ISREG(info.st_mode) || (pattern.directories && S_ISDIR(info.st_mode))) ||
                (pattern.changedBefore && statusChangeTime(info) >= *pattern.changedBefore)) {
                continue;
            }
            if (pattern.onlyEmpty) {
                // rmdir takes a folder only when empty, whatever its mode.
                if (S_ISDIR(info.st_mode) || info.st_size == 0) {
                    (void)::unlinkat(directoryFD, name.c_str(), S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0);
                }
            } else if (S_ISDIR(info.st_mode)) {
                (void)platform::DirectoryTreeRemoval::removeTree(directoryFD, name);
            } else {
                (void)::unlinkat(directoryFD, name.c_str(), 0);
            }
        }
    } catch (...) {
        // Out of memory: the next start tries again.
    }
}

void SecureFileSystem::removeAbandonedCreations(int baseFD,
                                                std::chrono::system_clock::time_point now) noexcept {
    const LeftoverPattern pattern{.matches = ProfilePaths::isTemporaryCreationName,
                                  .directories = true,
                                  .changedBefore = now - abandonedCreationAge,
                                  .onlyEmpty = true};
    LeftoverPattern codexHome = pattern;
    codexHome.matches = [](std::string_view name) {
        return ProfilePaths::publishedNameOfTemporaryCreation(name) ==
               std::string_view(ProfilePaths::codexHomeDirectoryName);
    };
    // A launch writes, syncs and locks its lease before publishing it, so the lease's
    // temporary that a killed launch left holds a line; nothing reads it.
    LeftoverPattern leaseTemporary = pattern;
    leaseTemporary.matches = [](std::string_view name) {
        return ProfilePaths::publishedNameOfTemporaryCreation(name) ==
               std::string_view(ProfilePaths::leaseFileName);
    };
    leaseTemporary.directories = false;
    leaseTemporary.onlyEmpty = false;
    // A base with profile trees: the base itself, Profiles, each root and the two children
    // that get files of their own (journals in logs, the Codex home in home).
    const auto removeFromTree = [&](int treeFD) {
        removeLeftovers(treeFD, pattern);
        const UniqueFd profiles = openOwnDirectory(treeFD, ProfilePaths::profilesDirectoryName);
        if (!profiles) {
            return;
        }
        removeLeftovers(profiles.get(), pattern);
        for (const std::string& name : namesIn(profiles.get())) {
            const UniqueFd root = ProfilePaths::isProfileDirectoryName(name)
                                      ? openOwnDirectory(profiles.get(), name.c_str())
                                      : UniqueFd();
            if (!root) {
                continue;
            }
            removeLeftovers(root.get(), pattern);
            removeLeftovers(root.get(), leaseTemporary);
            if (const UniqueFd fd = openOwnDirectory(root.get(), ProfilePaths::logsDirectoryName)) {
                removeLeftovers(fd.get(), pattern);
            }
            if (const UniqueFd fd = openOwnDirectory(root.get(), ProfilePaths::homeDirectoryName)) {
                removeLeftovers(fd.get(), codexHome);
            }
        }
    };
    try {
        removeFromTree(baseFD);
        for (const char* checks :
             {ProfilePaths::compatibilityChecksDirectoryName, ProfilePaths::xrayChecksDirectoryName}) {
            if (const UniqueFd fd = openOwnDirectory(baseFD, checks)) {
                removeFromTree(fd.get());
            }
        }
        if (const UniqueFd fd = openOwnDirectory(baseFD, ProfilePaths::proxyConnectionsDirectoryName)) {
            removeLeftovers(fd.get(), pattern);
        }
    } catch (...) {
        // Out of memory: the next start tries again.
    }
}

}  // namespace morvanta
