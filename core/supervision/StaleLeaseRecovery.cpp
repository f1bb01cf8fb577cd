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
#include "core/supervision/LaunchLease.h"
#include "core/supervision/RunStateFiles.h"
#include "platform/SystemErrorText.h"
#include "platform/UniqueFd.h"

namespace morvanta {
namespace {

using platform::UniqueFd;

const std::string kLeaseName(LaunchLease::fileName);

FileIdentity identityOf(const struct stat& info) { return SecureFileSystem::identityOf(info); }

bool isPrivateRegularFile(const struct stat& info) {
    return !SecureFileSystem::privateFileProblem(info,
                                                 SecureFileSystem::LinkCountRule::notExamined);
}

// A lease that passed every check, with what the removal needs.
struct ExaminedLease {
    ProfileRuntimeDirectoryHandles directories;
    // Declared after the directories, so it is closed first.
    LaunchLease::Found lease;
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

// The profile's lease, opened, read and parsed strictly (LaunchLease::read). Nothing about a
// named run is asked yet.
ExaminedLease readLease(const Uuid& profileID, const ProfilePaths& paths,
                        const StaleLeaseRecoveryOptions& options) {
    if (paths.profileID != profileID) {
        throw MorvantaCoreError::profileIdentifierMismatch();
    }
    ExaminedLease examined;
    examined.directories = SecureFileSystem::openProfileRuntimeDirectories(paths);
    examined.lease = LaunchLease::read(examined.directories.root.get(), profileID, *options.files);
    return examined;
}

ExaminedLease examine(const Uuid& profileID, const ProfilePaths& paths,
                      const ProcessRuntime& runtime, const StaleLeaseRecoveryOptions& options) {
    ExaminedLease examined = readLease(profileID, paths, options);
    const int root = examined.directories.root.get();

    if (examined.lease.running) {
        requireGroupGone(profileID, examined.lease.running->rootPID, runtime, options);
    }

    // The verdict is about the file read above; a lease replaced or rewritten meanwhile
    // may name another run.
    const auto now = runstate::metadataAt(kLeaseName, root);
    if (!now || !isPrivateRegularFile(now->info) || identityOf(now->info) != examined.lease.file) {
        throw MorvantaCoreError::profileRecoveryRequired(profileID);
    }
    return examined;
}

// What a recovery of the same lease may have left under its journal's name when its process
// ended before the lease was removed (a quit ends the process under a running job).
enum class EarlierJournalKind {
    none,
    // Empty, or without a whole line: ended before or while its line was written, so it holds
    // no evidence yet; the lease still holds all of it.
    unfinished,
    // This very lease's evidence, whole: only its durability and the lease's removal are left.
    evidence,
    // Anything else. It is kept, and so is the lease.
    foreign,
};

struct EarlierJournal {
    EarlierJournalKind kind = EarlierJournalKind::none;
    UniqueFd fd;
    FileIdentity file;
};

// Evidence of a lease of at most 16384 bytes stays well below this.
constexpr std::size_t kMaximumJournalSize = 4 * StaleLeaseRecovery::maximumLeaseSize;

bool isEvidenceOf(const std::string& bytes, const Uuid& profileID, const ExaminedLease& examined) {
    if (bytes.find('\n') != bytes.size() - 1) {
        return false;
    }
    const auto line = nlohmann::json::parse(bytes, nullptr, false);
    if (line.is_discarded() || !line.is_object()) {
        return false;
    }
    nlohmann::json expected;
    try {
        expected = StaleLeaseRecovery::recoveryEvidence(profileID, examined.lease.runID,
                                                        examined.lease.bytes, {});
    } catch (...) {
        return false;
    }
    const auto matches = [&](const char* key) { return line.contains(key) && line.at(key) == expected.at(key); };
    return line.size() == expected.size() && matches("event") && matches("leaseJournal") &&
           matches("profileID") && matches("runID") && line.contains("recoveredAt") &&
           line.at("recoveredAt").is_number();
}

EarlierJournal findEarlierJournal(int logsFD, const std::string& name, const Uuid& profileID,
                                  const ExaminedLease& examined) {
    EarlierJournal earlier;
    earlier.fd = UniqueFd(
        ::openat(logsFD, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!earlier.fd) {
        earlier.kind = errno == ENOENT ? EarlierJournalKind::none : EarlierJournalKind::foreign;
        return earlier;
    }
    earlier.kind = EarlierJournalKind::foreign;
    struct stat info {};
    if (::fstat(earlier.fd.get(), &info) != 0 || !isPrivateRegularFile(info) ||
        static_cast<std::uint64_t>(info.st_size) > kMaximumJournalSize) {
        return earlier;
    }
    earlier.file = identityOf(info);
    const auto bytes = runstate::readBoundedFile(earlier.fd.get(), static_cast<std::size_t>(info.st_size));
    if (!bytes) {
        return earlier;
    }
    if (bytes->find('\n') == std::string::npos) {
        earlier.kind = EarlierJournalKind::unfinished;
    } else if (isEvidenceOf(*bytes, profileID, examined)) {
        earlier.kind = EarlierJournalKind::evidence;
    }
    return earlier;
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

// A new recovery journal holding the lease's evidence, made durable (journal, then the logs
// directory); withdrawn again when that fails, so that the lease alone tells.
void writeEvidence(const Uuid& profileID, const ProfilePaths& paths, const ExaminedLease& examined,
                   const StaleLeaseRecoveryOptions& options) {
    const int logs = examined.directories.logs.get();
    const std::string journalName = StaleLeaseRecovery::recoveryJournalName(examined.lease.runID);
    const UniqueFd journal = runstate::createExclusiveFile(
        logs, journalName, paths.logs / journalName,
        [](std::string detail) { return MorvantaCoreError::logCreationFailed(std::move(detail)); });
    try {
        const auto evidence = StaleLeaseRecovery::recoveryEvidence(
            profileID, examined.lease.runID, examined.lease.bytes, options.now());
        runstate::writeLine(journal.get(), runstate::compactSortedJSON(evidence), *options.files);
        // The evidence must be durable before the lease goes: after a crash one of the two
        // always remains.
        syncOrFail(*options.files, journal.get());
        syncOrFail(*options.files, logs);
    } catch (...) {
        withdrawJournal(logs, journalName, journal.get());
        throw;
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
    // A recovery of this lease that ended with its process (a quit, a kill) is finished here:
    // otherwise its journal would make every later recovery fail at the exclusive creation.
    const EarlierJournal earlier = findEarlierJournal(logs, journalName, profileID, examined);
    if (earlier.kind == EarlierJournalKind::unfinished) {
        (void)SecureFileSystem::withdrawIfSameFile(logs, journalName, earlier.file);
    }
    if (earlier.kind == EarlierJournalKind::evidence) {
        // It may not have been made durable before its process ended.
        syncOrFail(*options.files, earlier.fd.get());
        syncOrFail(*options.files, logs);
    } else {
        writeEvidence(profileID, paths, examined, options);
    }

    LaunchLease::removeFile(root, examined.lease.file, profileID);
    if (const int error = options.files->sync(root); error != 0) {
        throw MorvantaCoreError::profilePreparationFailed(
            "could not persist recovered lease removal: " + platform::systemErrorText(error));
    }
}

bool StaleLeaseRecovery::interrupted(const Uuid& profileID, const ProfilePaths& paths,
                                     const Options& options) noexcept {
    try {
        const ExaminedLease examined = readLease(profileID, paths, options);
        if (!examined.lease.running) {
            // A cut launch: undone as a cut recovery is finished.
            return true;
        }
        const EarlierJournalKind kind =
            findEarlierJournal(examined.directories.logs.get(), recoveryJournalName(examined.lease.runID),
                               profileID, examined)
                .kind;
        return kind == EarlierJournalKind::unfinished || kind == EarlierJournalKind::evidence;
    } catch (...) {
        return false;
    }
}

std::string StaleLeaseRecovery::recoveryJournalName(const Uuid& runID) {
    return ProfilePaths::recoveryJournalFileName(runID);
}

nlohmann::json StaleLeaseRecovery::recoveryEvidence(
    const Uuid& profileID, const Uuid& runID, std::string_view leaseBytes,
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
        {"runID", runID.upperString()},
    };
}

}  // namespace morvanta
