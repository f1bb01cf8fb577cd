#include "core/supervision/LaunchLease.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/SecureFileSystem.h"
#include "core/supervision/RunStateFiles.h"
#include "platform/SystemErrorText.h"

namespace morvanta {
namespace {

using platform::UniqueFd;

const std::string kName(LaunchLease::fileName);

std::string leaseLine(const Uuid& runID, double startedAt, const char* state,
                      std::optional<std::int32_t> rootPID,
                      const std::optional<LiveProcessIdentity>& identity) noexcept {
    const auto build = [&](bool withIdentity) {
        nlohmann::json line = nlohmann::json::object();
        line["runID"] = runID.upperString();
        line["startedAt"] = startedAt;
        line["state"] = state;
        if (rootPID) {
            line["rootPID"] = *rootPID;
            line["processGroupID"] = *rootPID;
        }
        if (withIdentity && identity) {
            line["identity"] = *identity;
        }
        return runstate::compactSortedJSON(line);
    };
    try {
        return build(true);
    } catch (...) {
    }
    try {
        return build(false);
    } catch (...) {
    }
    return "{}";
}

void writeDurably(int fd, const std::string& line, const platform::FileWriter& files) {
    runstate::writeLine(fd, line, files);
    if (const int error = files.sync(fd); error != 0) {
        throw MorvantaCoreError::profilePreparationFailed("could not persist launch lease: " +
                                                          platform::systemErrorText(error));
    }
}

bool isPrivateRegularFile(const struct stat& info) {
    return !SecureFileSystem::privateFileProblem(info, SecureFileSystem::LinkCountRule::notExamined);
}

bool isSameFile(const struct stat& info, const FileIdentity& file) {
    return static_cast<std::uint64_t>(info.st_dev) == file.device &&
           static_cast<std::uint64_t>(info.st_ino) == file.inode;
}

}  // namespace

std::string LaunchLease::startingLine(const Uuid& runID, double startedAt) noexcept {
    return leaseLine(runID, startedAt, "starting", std::nullopt, std::nullopt);
}

std::string LaunchLease::runningLine(const Uuid& runID, double startedAt, std::int32_t rootPID,
                                     const std::optional<LiveProcessIdentity>& identity) noexcept {
    return leaseLine(runID, startedAt, "running", rootPID, identity);
}

// --- The launch's side ---

LaunchLease LaunchLease::publish(int rootFD, const std::filesystem::path& root,
                                 const Uuid& profileID, const Uuid& runID, double startedAt,
                                 const platform::FileWriter& files) {
    LaunchLease lease;
    lease.runID_ = runID;
    lease.startedAt_ = startedAt;
    try {
        lease.fd_ = runstate::createExclusiveFile(
            rootFD, kName, root / kName,
            [&](std::string) { return MorvantaCoreError::profileRecoveryRequired(profileID); },
            [&](int temporary) {
                // Before its first line: a launch cut at any later step leaves a lease whose
                // lock is free, and only a lease whose lock is free is recovery's.
                if (const int error = files.lock(lease.lock_, temporary, platform::LockMode::exclusive,
                                                 platform::LockWait::failIfHeld);
                    error != 0) {
                    throw MorvantaCoreError::profilePreparationFailed(
                        "could not lock launch lease: " + platform::systemErrorText(error));
                }
                writeDurably(temporary, startingLine(runID, startedAt), files);
            });
    } catch (...) {
        // The temporary's descriptor is closed, and with it its lock.
        lease.lock_.release();
        throw;
    }

    // What was published, so that only this very file is ever withdrawn or removed.
    struct stat created {};
    if (::fstat(lease.fd_.get(), &created) != 0) {
        lease.close();
        throw MorvantaCoreError::profileRecoveryRequired(profileID);
    }
    lease.file_ = SecureFileSystem::identityOf(created);
    try {
        const auto examined = runstate::metadataAt(kName, rootFD);
        if (!examined || !isPrivateRegularFile(examined->info) || !isSameFile(examined->info, lease.file_)) {
            throw MorvantaCoreError::profileRecoveryRequired(profileID);
        }
    } catch (...) {
        lease.withdraw(rootFD);
        throw;
    }
    return lease;
}

LaunchLease& LaunchLease::operator=(LaunchLease&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::move(other.fd_);
        lock_ = std::move(other.lock_);
        file_ = other.file_;
        runID_ = other.runID_;
        startedAt_ = other.startedAt_;
    }
    return *this;
}

void LaunchLease::markRunning(std::int32_t rootPID, const LiveProcessIdentity& identity,
                              const platform::FileWriter& files) {
    writeDurably(fd_.get(), runningLine(runID_, startedAt_, rootPID, identity), files);
}

void LaunchLease::withdraw(int rootFD) noexcept {
    (void)SecureFileSystem::withdrawIfSameFile(rootFD, kName, file_);
    close();
}

void LaunchLease::close() noexcept {
    lock_.unlock();
    fd_.reset();
}

void LaunchLease::remove(int rootFD, const Uuid& profileID) {
    removeFile(rootFD, file_, profileID);
    close();
}

// --- The recovery's side ---

LaunchLease::Found LaunchLease::read(int rootFD, const Uuid& profileID,
                                     const platform::FileWriter& files) {
    const auto recoveryRequired = [&] { return MorvantaCoreError::profileRecoveryRequired(profileID); };
    Found found;
    // O_NONBLOCK: a FIFO put in the lease's place must not block its reader for good; it is
    // refused below as not a regular file.
    found.fd = UniqueFd(
        ::openat(rootFD, kName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!found.fd) {
        throw recoveryRequired();
    }
    struct stat info {};
    if (::fstat(found.fd.get(), &info) != 0 || !isPrivateRegularFile(info) || info.st_size < 1 ||
        info.st_size > static_cast<off_t>(maximumSize)) {
        throw recoveryRequired();
    }
    found.file = SecureFileSystem::identityOf(info);

    auto bytes = runstate::readBoundedFile(found.fd.get(), static_cast<std::size_t>(info.st_size));
    if (!bytes) {
        throw MorvantaCoreError::profilePreparationFailed("could not read complete launch lease");
    }
    found.bytes = std::move(*bytes);

    if (auto lease = parseDurableProcessLease(found.bytes)) {
        if (lease->rootPID < 2 || lease->processGroupID != lease->rootPID ||
            !std::isfinite(lease->startedAt)) {
            throw recoveryRequired();
        }
        found.runID = lease->runID;
        found.running = std::move(*lease);
        return found;
    }
    // A launch locks its lease before its first line and keeps it locked while it runs, so a
    // lease left with that line alone and free is one whose launch has ended: cut before its
    // spawn, or while its root was held, and a held root dies with its launch
    // (SuspendedProcessSpawner). Nothing of its run can be alive. Its root is resumed only once
    // the "running" line is durable, so a second line cut short by the launch's end (no line
    // feed) is none: it never named a root that ran, and it is no line of the evidence.
    if (const auto lastFeed = found.bytes.rfind('\n');
        lastFeed != std::string::npos && lastFeed + 1 < found.bytes.size()) {
        found.bytes.resize(lastFeed + 1);
    }
    const auto starting = parseStartingProcessLease(found.bytes);
    if (!starting || !std::isfinite(starting->startedAt) ||
        files.lock(found.launchLock, found.fd.get(), platform::LockMode::shared,
                   platform::LockWait::failIfHeld) != 0) {
        throw recoveryRequired();
    }
    found.runID = starting->runID;
    return found;
}

void LaunchLease::removeFile(int rootFD, const FileIdentity& file, const Uuid& profileID) {
    const auto current = runstate::metadataAt(kName, rootFD);
    if (!current || current->kind() != FileKind::regularFile || !isSameFile(current->info, file)) {
        throw MorvantaCoreError::profileRecoveryRequired(profileID);
    }
    if (::unlinkat(rootFD, kName.c_str(), 0) != 0) {
        throw MorvantaCoreError::profilePreparationFailed("unlink failed: " +
                                                          platform::systemErrorText(errno));
    }
}

}  // namespace morvanta
