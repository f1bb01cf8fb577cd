#include "core/supervision/ProfileActivityJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <nlohmann/json.hpp>

#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/SecureFileSystem.h"
#include "core/supervision/RunStateFiles.h"
#include "platform/FileIo.h"
#include "platform/SystemErrorText.h"
#include "platform/UniqueFd.h"

namespace morvanta {
namespace {

constexpr const char* kJournalName = ProfilePaths::activityJournalFileName;

MorvantaCoreError systemFailure(int error) {
    return MorvantaCoreError::logCreationFailed(platform::systemErrorText(error));
}

void createJournal(int logsFD, const std::string& journalPath) {
    const auto fail = [](int error) { throw systemFailure(error); };
    const auto logError = [](std::string detail) {
        return MorvantaCoreError::logCreationFailed(std::move(detail));
    };
    const SecureFileSystem::PrivateFileErrors errors{
        .createFailed = fail,
        .aclClearFailed = logError,
        .modeFailed = fail,
        .rejected =
            [](const SecureFileSystem::PrivateFileRejection&) {
                throw MorvantaCoreError::logCreationFailed("unsafe activity journal");
            },
        .aclCheckFailed = logError,
    };
    // An empty result means another writer created it meanwhile, which is fine.
    (void)SecureFileSystem::createPrivateFile(logsFD, kJournalName, journalPath, O_WRONLY,
                                              errors);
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
    const auto openExisting = [&] {
        return platform::UniqueFd(::openat(directories.logs.get(), kJournalName,
                                           O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK |
                                               O_CLOEXEC));
    };
    platform::UniqueFd journal = openExisting();
    if (!journal && errno == ENOENT) {
        // The first append creates the journal through the shared private-file creator,
        // so a restrictive umask can never leave a file that every later append refuses.
        // Another writer may create it first; then its file is opened like any other.
        createJournal(directories.logs.get(), journalPath);
        journal = openExisting();
    }
    if (!journal) {
        throw systemFailure(errno);
    }

    const auto logError = [](std::string detail) {
        return MorvantaCoreError::logCreationFailed(std::move(detail));
    };
    // The link count is not examined: nothing about a second name changes an append.
    (void)SecureFileSystem::requirePrivateRegularFile(
        journal.get(), journalPath, SecureFileSystem::LinkCountRule::notExamined,
        [](const SecureFileSystem::PrivateFileRejection&) {
            throw MorvantaCoreError::logCreationFailed("unsafe activity journal");
        },
        logError);

    // Held for the one append and released on every way out, so a failed write or sync
    // never leaves other writers waiting on this descriptor.
    platform::FileLock lock;
    if (const int error = lock.lock(journal.get(), platform::LockMode::exclusive,
                                    platform::LockWait::untilGranted);
        error != 0) {
        throw systemFailure(error);
    }
    const std::string line = runstate::compactUnsortedJSON(event) + '\n';
    if (const int error = files_->write(journal.get(), line); error != 0) {
        throw systemFailure(error);
    }
    if (const int error = files_->sync(journal.get()); error != 0) {
        throw systemFailure(error);
    }
}

}  // namespace morvanta
