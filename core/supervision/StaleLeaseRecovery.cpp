#include "core/supervision/StaleLeaseRecovery.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/foundation/FileIdentity.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/SecureFileSystem.h"
#include "core/foundation/UnicodeText.h"
#include "core/supervision/JournalTime.h"
#include "core/supervision/RunStateFiles.h"
#include "platform/SystemErrorText.h"
#include "platform/UniqueFd.h"

namespace morvanta {
namespace {

using platform::UniqueFd;

const std::string kLeaseName(StaleLeaseRecovery::leaseFileName);

FileIdentity identityOf(const struct stat& info) { return SecureFileSystem::identityOf(info); }

bool isPrivateRegularFile(const struct stat& info) {
    return !SecureFileSystem::privateFileProblem(info,
                                                 SecureFileSystem::LinkCountRule::notExamined);
}

// The whole lease, read with one allocation of its examined size.
std::string readLease(int fd, std::size_t byteCount) {
    if (::lseek(fd, 0, SEEK_SET) < 0) {
        throw MorvantaCoreError::profilePreparationFailed("could not seek launch lease");
    }
    auto bytes = runstate::readBoundedFile(fd, byteCount);
    if (!bytes) {
        throw MorvantaCoreError::profilePreparationFailed("could not read complete launch lease");
    }
    return std::move(*bytes);
}

// A lease that passed every check, with what the removal needs.
struct ExaminedLease {
    ProfileRuntimeDirectoryHandles directories;
    std::string bytes;
    DurableProcessLease lease;
    FileIdentity file;
};

// Both liveness checks must see the root gone (ESRCH, so neither alive nor merely not ours
// to signal) and its group empty. A pid that was reused, or a group that still has a
// member, keeps the lease: removing it would hide a run that may still be alive.
void requireGroupGone(const Uuid& profileID, std::int32_t rootPID, const ProcessRuntime& runtime,
                      const StaleLeaseRecoveryOptions& options) {
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            options.pauseBetweenLivenessChecks(StaleLeaseRecovery::livenessRecheckDelay);
        }
        if (options.probeSignal(rootPID) != ESRCH) {
            throw MorvantaCoreError::profileRecoveryRequired(profileID);
        }
        if (!runtime.groupMembers(rootPID).empty()) {
            throw MorvantaCoreError::profileRecoveryRequired(profileID);
        }
    }
}

ExaminedLease examine(const Uuid& profileID, const ProfilePaths& paths,
                      const ProcessRuntime& runtime, const StaleLeaseRecoveryOptions& options) {
    const auto recoveryRequired = [&] {
        return MorvantaCoreError::profileRecoveryRequired(profileID);
    };
    if (paths.profileID != profileID) {
        throw MorvantaCoreError::profileIdentifierMismatch();
    }

    ExaminedLease examined;
    examined.directories = SecureFileSystem::openProfileRuntimeDirectories(paths);
    const int root = examined.directories.root.get();

    // O_NONBLOCK: a FIFO put in the lease's place must not block the supervisor's lock
    // for good; it is refused below as not a regular file.
    const UniqueFd leaseFD(::openat(root, kLeaseName.c_str(),
                                    O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!leaseFD) {
        throw recoveryRequired();
    }
    struct stat info {};
    if (::fstat(leaseFD.get(), &info) != 0 || !isPrivateRegularFile(info) || info.st_size < 1 ||
        info.st_size > static_cast<off_t>(StaleLeaseRecovery::maximumLeaseSize)) {
        throw recoveryRequired();
    }
    examined.file = identityOf(info);

    examined.bytes = readLease(leaseFD.get(), static_cast<std::size_t>(info.st_size));
    auto lease = parseDurableProcessLease(examined.bytes);
    if (!lease || lease->state != "running" || lease->rootPID < 2 ||
        lease->processGroupID != lease->rootPID || !std::isfinite(lease->startedAt)) {
        throw recoveryRequired();
    }
    examined.lease = std::move(*lease);

    requireGroupGone(profileID, examined.lease.rootPID, runtime, options);

    // The verdict is about the file read above; a lease replaced or rewritten meanwhile
    // may name another run.
    const auto now = runstate::metadataAt(kLeaseName, root);
    if (!now || !isPrivateRegularFile(now->info) || identityOf(now->info) != examined.file) {
        throw recoveryRequired();
    }
    return examined;
}

// Removes a recovery journal this recovery created but could not complete, while the name
// still holds that file. The lease is untouched and keeps all the evidence, and a journal
// left behind would make every later recovery of the run fail at its exclusive creation.
void withdrawJournal(int logsFD, const std::string& name, int journalFD) noexcept {
    struct stat created {};
    if (::fstat(journalFD, &created) == 0) {
        (void)SecureFileSystem::withdrawIfSameFile(logsFD, name, identityOf(created));
    }
}

void syncOrFail(const platform::FileWriter& files, int fd) {
    if (const int error = files.sync(fd); error != 0) {
        throw MorvantaCoreError::logCreationFailed(platform::systemErrorText(error));
    }
}

}  // namespace

int StaleLeaseRecoveryOptions::sendSignalZero(std::int32_t pid) noexcept {
    errno = 0;
    if (::kill(pid, 0) == 0) {
        return 0;
    }
    return errno;
}

void StaleLeaseRecoveryOptions::sleepFor(std::chrono::milliseconds pause) {
    std::this_thread::sleep_for(pause);
}

void StaleLeaseRecovery::check(const Uuid& profileID, const ProfilePaths& paths,
                               const ProcessRuntime& runtime, const Options& options) {
    examine(profileID, paths, runtime, options);
}

void StaleLeaseRecovery::recover(const Uuid& profileID, const ProfilePaths& paths,
                                 const ProcessRuntime& runtime, const Options& options) {
    const ExaminedLease examined = examine(profileID, paths, runtime, options);
    const int root = examined.directories.root.get();
    const int logs = examined.directories.logs.get();

    const std::string journalName = recoveryJournalName(examined.lease.runID);
    const UniqueFd journal = runstate::createExclusiveFile(
        logs, journalName, paths.logs / journalName,
        [](std::string detail) { return MorvantaCoreError::logCreationFailed(std::move(detail)); });
    try {
        const auto evidence =
            recoveryEvidence(profileID, examined.lease, examined.bytes, options.now());
        runstate::writeLine(journal.get(), runstate::compactSortedJSON(evidence), *options.files);
        // The evidence must be durable before the lease goes: after a crash one of the two
        // always remains.
        syncOrFail(*options.files, journal.get());
        syncOrFail(*options.files, logs);
    } catch (...) {
        withdrawJournal(logs, journalName, journal.get());
        throw;
    }

    const auto current = runstate::metadataAt(kLeaseName, root);
    if (!current || current->kind() != FileKind::regularFile ||
        static_cast<std::uint64_t>(current->info.st_dev) != examined.file.device ||
        static_cast<std::uint64_t>(current->info.st_ino) != examined.file.inode) {
        throw MorvantaCoreError::profileRecoveryRequired(profileID);
    }
    if (::unlinkat(root, kLeaseName.c_str(), 0) != 0) {
        throw MorvantaCoreError::profilePreparationFailed("unlink failed: " +
                                                          platform::systemErrorText(errno));
    }
    if (const int error = options.files->sync(root); error != 0) {
        throw MorvantaCoreError::profilePreparationFailed(
            "could not persist recovered lease removal: " + platform::systemErrorText(error));
    }
}

std::string StaleLeaseRecovery::recoveryJournalName(const Uuid& runID) {
    return ProfilePaths::recoveryJournalFileName(runID);
}

nlohmann::json StaleLeaseRecovery::recoveryEvidence(
    const Uuid& profileID, const DurableProcessLease& lease, std::string_view leaseBytes,
    std::chrono::system_clock::time_point recoveredAt) {
    if (!UnicodeText::isValidUtf8(leaseBytes)) {
        throw MorvantaCoreError::profileRecoveryRequired(profileID);
    }
    auto leaseJournal = nlohmann::json::array();
    while (!leaseBytes.empty()) {
        const auto end = leaseBytes.find('\n');
        const auto line = leaseBytes.substr(0, end);
        if (!line.empty()) {
            auto object = nlohmann::json::parse(line);
            if (!object.is_object()) {
                throw MorvantaCoreError::profileRecoveryRequired(profileID);
            }
            leaseJournal.push_back(std::move(object));
        }
        if (end == std::string_view::npos) {
            break;
        }
        leaseBytes.remove_prefix(end + 1);
    }
    return nlohmann::json{
        {"event", "stale_lease_recovered"},
        {"leaseJournal", std::move(leaseJournal)},
        {"profileID", profileID.upperString()},
        {"recoveredAt", JournalTime::secondsSince1970(recoveredAt)},
        {"runID", lease.runID.upperString()},
    };
}

}  // namespace morvanta
