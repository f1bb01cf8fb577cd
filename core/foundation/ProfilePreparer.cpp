#include "core/foundation/ProfilePreparer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/foundation/SecureFileSystem.h"
#include "platform/PathResolution.h"
#include "platform/UniqueFd.h"

namespace morvanta {
namespace {

MorvantaCoreError baseError(std::string detail) {
    return MorvantaCoreError::unsafeProfileBase(std::move(detail));
}

// A fresh account may have no data home yet (~/.local/share); the XDG rule is to create
// it with mode 0700. Only directories this call creates are touched, top down; `parent`
// has already been checked for links, so none of them lands under a linked component.
void createMissingAncestors(const std::filesystem::path& parent) {
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path current = parent;
         !SecureFileSystem::metadata(current) && current != current.parent_path();
         current = current.parent_path()) {
        missing.push_back(current);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        const std::string path = it->string();
        const platform::UniqueFd above(
            ::open(it->parent_path().c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!above) {
            const int openError = errno;
            throw baseError(SecureFileSystem::systemCallDetail("mkdir", path, openError));
        }
        // Like every directory Morvanta makes: no ACL inherited from a default ACL above
        // (the parent check would refuse it), and 0700 whatever the umask left.
        const platform::UniqueFd fd = SecureFileSystem::createPrivateDirectoryAt(
            above.get(), it->filename().string(), path, "mkdir", "open directory", baseError);
        if (!fd) {
            continue;  // someone else made it first; the rules judge it below
        }
        struct stat status {};
        if (::fstat(fd.get(), &status) != 0 || !S_ISDIR(status.st_mode) ||
            status.st_uid != ::geteuid()) {
            throw baseError("opened directory failed owner/type validation: " + path);
        }
    }
}

}  // namespace

ProfilePreparer::ProfilePreparer(const std::filesystem::path& defaultBaseDirectory)
    : defaultBaseDirectory_(platform::standardizedPath(defaultBaseDirectory)) {}

void ProfilePreparer::prepareBaseDirectory(const std::filesystem::path& baseDirectory) const {
    prepareBase(baseDirectory);
}

void ProfilePreparer::prepare(const ProfilePaths& paths) const {
    prepareBase(paths.baseDirectory);
    SecureFileSystem::prepareManagedHierarchy(paths);
}

void ProfilePreparer::validatePrepared(const ProfilePaths& paths) const {
    validateBase(paths.baseDirectory);
    SecureFileSystem::validateManagedHierarchy(paths);
}

void ProfilePreparer::prepareCodexHome(const ProfilePaths& paths) const {
    validateBase(paths.baseDirectory);
    SecureFileSystem::prepareCodexHome(paths);
}

void ProfilePreparer::prepareBase(const std::filesystem::path& baseDirectory) const {
    if (!SecureFileSystem::metadata(baseDirectory)) {
        if (platform::standardizedPath(baseDirectory) != defaultBaseDirectory_.string()) {
            throw baseError("custom base must already exist: " +
                            platform::displayPath(baseDirectory));
        }
        const std::filesystem::path parent = defaultBaseDirectory_.parent_path();
        SecureFileSystem::requireNoSymlinkComponents(parent, baseError);
        createMissingAncestors(parent);
        // Deny-only entries are tolerated on the parent: the base itself is created
        // without any ACL below.
        SecureFileSystem::requireDirectory(parent, std::nullopt, false, true, baseError);
        SecureFileSystem::createDirectoryIfNeeded(baseDirectory, baseError);
    }
    validateBase(baseDirectory);
}

void ProfilePreparer::validateBase(const std::filesystem::path& baseDirectory) const {
    SecureFileSystem::requireDirectory(baseDirectory, std::nullopt, false, false, baseError);
}

}  // namespace morvanta
