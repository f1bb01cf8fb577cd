/*
 * Opens and takes an exclusive lock on a lock file for the current user, so that holders of the
 * same name for the same uid take turns. It prefers a folder named by the uid under the runtime
 * parent; otherwise it uses a private folder under the temporary parent. Any failure is returned
 * as text in problem instead of being thrown.
 */
#include "testing/UserLock.h"

#include "platform/UserDirectories.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace morvanta::testing {

UserLock takeUserLock(const std::string& name, const UserLockPlaces& places) {
    // The effective uid in decimal names the folders; for example, uid 1000 gives
    // runtimeParent/1000, or temporaryParent/morvanta-tests-1000.
    const std::string user = std::to_string(::geteuid());
    UserLock taken;
    std::filesystem::path folder = places.runtimeParent / user;
    if (!platform::isPrivateUserDirectory(folder)) {
        folder = places.temporaryParent / ("morvanta-tests-" + user);
        // EEXIST is accepted so that later runs reuse the folder, but an existing folder must
        // still pass the privacy check.
        if ((::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) || !platform::isPrivateUserDirectory(folder)) {
            taken.problem = errno == EPERM
                                ? folder.string() + " is not a folder of uid " + user +
                                      " alone (a directory, not a link, that no one else may enter): remove it"
                                : folder.string() + ": " + std::strerror(errno);
            return taken;
        }
    }
    const std::filesystem::path path = folder / name;
    // O_NOFOLLOW refuses a symbolic link at the lock path; a newly created file gets mode 0600.
    taken.file = platform::UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!taken.file) {
        taken.problem = "cannot open " + path.string() + ": " + std::strerror(errno);
        return taken;
    }
    // Blocks until the lock is granted; only the error returned by the lock call is reported.
    if (const int error = taken.lock.lock(taken.file.get(), platform::LockMode::exclusive,
                                          platform::LockWait::untilGranted);
        error != 0) {
        taken.problem = "cannot lock " + path.string() + ": " + std::strerror(error);
    }
    return taken;
}

}  // namespace morvanta::testing
