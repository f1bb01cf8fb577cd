#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/foundation/FileIdentity.h"
#include "core/foundation/LiveProcessIdentity.h"
#include "core/foundation/ProfilePaths.h"
#include "core/foundation/Uuid.h"
#include "core/supervision/DurableProcessLease.h"
#include "platform/FileIo.h"
#include "platform/UniqueFd.h"

namespace morvanta {

// The run lease of a profile, .launch.lock in its root: while it exists a run of the profile
// may be alive. Its states are its lines, each one compact JSON object with sorted keys, made
// durable before the launch goes on: "starting" (the run id and its start), written before the
// spawn, then "running" (the root, its group and its identity as well), written while the root
// is held. Its launch holds an exclusive lock (flock) on it from before it is published until
// the run is confirmed or its supervisor goes, so a lease whose lock is free belongs to a launch
// that has ended.
//
// The launch publishes, extends, withdraws and removes it through an instance; recovery reads
// a lease left on disk (read) and removes it (remove). Neither follows a link.
class LaunchLease {
public:
    static constexpr std::string_view fileName = ProfilePaths::leaseFileName;
    static constexpr std::size_t maximumSize = 16384;

    // The lines, without their line feed. Never fail: the running line goes without the
    // identity when that cannot be serialised, and "{}" stands for a line that cannot be.
    static std::string startingLine(const Uuid& runID, double startedAt) noexcept;
    static std::string runningLine(const Uuid& runID, double startedAt, std::int32_t rootPID,
                                   const std::optional<LiveProcessIdentity>& identity) noexcept;

    // --- The launch's side ---

    // Creates the lease of run `runID` in the profile root `rootFD` (shown as `root` in
    // details): made under a hidden temporary name, locked, given its "starting" line and
    // synced there, and only then published without replacing anything, so no lease is ever
    // seen without its whole first line or unlocked while its launch is under way. A kill
    // leaves at most that temporary, which nothing reads. Errors, each leaving nothing behind:
    // - a lease exists, or the file cannot be made or checked as a private file:
    //   profileRecoveryRequired(profileID), as for any lease that is there;
    // - the lock is refused (a file system without a lock service, say):
    //   profilePreparationFailed("could not lock launch lease: <system error>");
    // - the line cannot be written: logCreationFailed(<system error>); cannot be synced:
    //   profilePreparationFailed("could not persist launch lease: <system error>");
    // - the published name cannot be examined: unsafeProfilePath.
    static LaunchLease publish(int rootFD, const std::filesystem::path& root, const Uuid& profileID,
                               const Uuid& runID, double startedAt, const platform::FileWriter& files);

    LaunchLease() = default;
    LaunchLease(LaunchLease&&) noexcept = default;
    // Closes what this one holds first.
    LaunchLease& operator=(LaunchLease&& other) noexcept;
    LaunchLease(const LaunchLease&) = delete;
    LaunchLease& operator=(const LaunchLease&) = delete;
    ~LaunchLease() = default;

    // Appends the "running" line naming the held root and syncs it; errors as publish's.
    void markRunning(std::int32_t rootPID, const LiveProcessIdentity& identity,
                     const platform::FileWriter& files);

    // Unlinks the lease while its name still holds this file (anything else there is someone
    // else's), then closes it; the unlink comes first, since a lease whose lock is free is
    // recovery's. Any difficulty abandons the unlink silently.
    void withdraw(int rootFD) noexcept;
    // Lets the lock go and closes the file, which stays for recovery.
    void close() noexcept;
    // The confirmed end of its run: see removeFile; closed once removed.
    void remove(int rootFD, const Uuid& profileID);

    [[nodiscard]] const FileIdentity& file() const noexcept { return file_; }

    // --- The recovery's side ---

    // A lease left on disk, opened, read whole and parsed strictly.
    struct Found {
        platform::UniqueFd fd;
        // Held, shared, on a lease that names no run yet, until it is gone: the launch's
        // exclusive lock excludes it, and its launch cannot take the lease up meanwhile.
        // Declared after the descriptor it locks, so it goes first.
        platform::FileLock launchLock;
        std::string bytes;
        FileIdentity file;
        Uuid runID;
        // Absent for a launch cut before it named its run: its "starting" line alone, free.
        std::optional<DurableProcessLease> running;
    };
    // Reads the lease in `rootFD`. Throws profileRecoveryRequired(profileID) when it is
    // missing, a link, not a private regular file of 1 to maximumSize bytes, neither a strict
    // running lease (parseDurableProcessLease: root pid 2 or more, its own group, a finite
    // start) nor a strict "starting" line alone (parseStartingProcessLease, after it at most a
    // line cut short, which `bytes` leaves out) whose launch has ended; profilePreparationFailed
    // when it cannot be read whole. A shared lock is what a
    // reader's descriptor is granted on every file system (NFS and CIFS refuse an exclusive
    // one on a descriptor not open for writing).
    static Found read(int rootFD, const Uuid& profileID, const platform::FileWriter& files);

    // Unlinks the lease in `rootFD` only while it is the regular file `file` (device and
    // inode): otherwise profileRecoveryRequired(profileID); a failed unlink:
    // profilePreparationFailed("unlink failed: <system error>").
    static void removeFile(int rootFD, const FileIdentity& file, const Uuid& profileID);

private:
    platform::UniqueFd fd_;
    // On fd_, so declared after it: it goes first.
    platform::FileLock lock_;
    FileIdentity file_;
    Uuid runID_;
    double startedAt_ = 0;
};

}  // namespace morvanta
