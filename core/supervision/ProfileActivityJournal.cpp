#include "core/supervision/ProfileActivityJournal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <nlohmann/json.hpp>

#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/SecureFileSystem.h"
#include "core/supervision/RunStateFiles.h"
#include "platform/PosixAcl.h"
#include "platform/SystemErrorText.h"
#include "platform/UniqueFd.h"

namespace morvanta {
namespace {

constexpr const char* kJournalName = ProfilePaths::activityJournalFileName;

MorvantaCoreError systemFailure(int error) {
    return MorvantaCoreError::logCreationFailed(platform::systemErrorText(error));
}

// Holds the exclusive lock for one append; released on every way out, so a failed
// write or sync never leaves other writers waiting on this descriptor.
class ExclusiveLock {
public:
    explicit ExclusiveLock(int fd) : fd_(fd) {
        while (::flock(fd_, LOCK_EX) != 0) {
            if (const int error = errno; error != EINTR) {
                throw systemFailure(error);
            }
        }
    }
    ~ExclusiveLock() { ::flock(fd_, LOCK_UN); }
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;

private:
    int fd_;
};

void writeAll(int fd, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        errno = 0;
        const ssize_t result = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (result > 0) {
            written += static_cast<std::size_t>(result);
            continue;
        }
        const int error = errno;
        if (result < 0 && error == EINTR) {
            continue;
        }
        // A write that moves nothing and sets no error would loop for ever.
        throw systemFailure(error != 0 ? error : EIO);
    }
}

}  // namespace

void ProfileActivityJournal::append(const ProfileActivityEvent& event,
                                    const ProfilePaths& paths) const {
    if (event.profileID != paths.profileID) {
        throw MorvantaCoreError::profileIdentifierMismatch();
    }
    const ProfileRuntimeDirectoryHandles directories =
        SecureFileSystem::openProfileRuntimeDirectories(paths);
    const std::string journalPath = (paths.logs / kJournalName).string();

    // O_NONBLOCK only matters for something that is not a regular file: a FIFO under the
    // journal's name must fail here rather than block the caller until a reader appears.
    const platform::UniqueFd journal(
        ::openat(directories.logs.get(), kJournalName,
                 O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!journal) {
        throw systemFailure(errno);
    }

    struct stat status {};
    if (::fstat(journal.get(), &status) != 0 || status.st_uid != ::geteuid() ||
        !S_ISREG(status.st_mode) || (status.st_mode & 0777) != 0600) {
        throw MorvantaCoreError::logCreationFailed("unsafe activity journal");
    }

    const platform::AclSummary acl = platform::inspectAcl(journal.get());
    if (acl.error != 0) {
        throw MorvantaCoreError::logCreationFailed("ACL inspection failed for " + journalPath +
                                                   ": " + platform::systemErrorText(acl.error));
    }
    if (acl.extended) {
        throw MorvantaCoreError::logCreationFailed("extended ACL is not allowed: " + journalPath);
    }

    const ExclusiveLock lock(journal.get());
    writeAll(journal.get(), runstate::compactUnsortedJSON(event) + '\n');
    if (::fsync(journal.get()) != 0) {
        throw systemFailure(errno);
    }
}

}  // namespace morvanta
