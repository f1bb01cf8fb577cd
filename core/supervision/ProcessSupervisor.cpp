#include "core/supervision/ProcessSupervisor.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/foundation/FileIdentity.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/ProfilePreparer.h"
#include "core/foundation/SecureFileSystem.h"
#include "core/supervision/JournalTime.h"
#include "core/supervision/LaunchLease.h"
#include "core/supervision/RunStateFiles.h"
#include "core/supervision/SanitizedEnvironment.h"
#include "platform/FileIo.h"
#include "platform/QuitHold.h"
#include "platform/SystemErrorText.h"
#include "platform/UniqueFd.h"

namespace morvanta {

// The run record of a profile's last launch. Its descriptors stay open for the whole run
// and are closed (reset to -1) on confirmation or when the supervisor goes away.
struct ProcessSupervisor::Entry {
    Uuid profileID;
    Uuid runID;
    std::int32_t rootPID = 0;
    std::int32_t processGroupID = 0;
    std::uint64_t rootStartSeconds = 0;
    std::uint64_t rootStartMicroseconds = 0;
    LiveProcessIdentity rootIdentity;
    std::chrono::system_clock::time_point startedAt;
    std::filesystem::path leaseURL;
    platform::UniqueFd rootDirectoryFD;
    // Open and locked until the run is confirmed or forgotten.
    LaunchLease lease;
    std::filesystem::path logURL;
    std::optional<ApplicationTerminationIdentity> applicationTerminationIdentity;
    platform::UniqueFd logFD;
    ProcessRunState state = ProcessRunState::running;
    bool rootReaped = false;
    std::optional<std::int32_t> exitCode;
    std::optional<std::int32_t> terminationSignal;
};

namespace {

// What one journal line says besides its event.
struct EventFields {
    std::optional<std::int32_t> pid;
    std::optional<std::int32_t> exitCode;
    std::optional<std::int32_t> terminationSignal;
};

// Throws the serialiser's error when the line cannot be written as JSON, and
// logCreationFailed when it cannot be written to the file.
void writeEvent(const platform::FileWriter& writer, int fd, const char* event,
                const Uuid& profileID, const Uuid& runID,
                std::chrono::system_clock::time_point timestamp, const EventFields& fields) {
    nlohmann::json line = nlohmann::json::object();
    line["event"] = event;
    line["profileID"] = profileID.upperString();
    line["runID"] = runID.upperString();
    line["timestamp"] = JournalTime::secondsSince1970(timestamp);
    if (fields.pid) {
        line["rootPID"] = *fields.pid;
    }
    if (fields.exitCode) {
        line["exitCode"] = *fields.exitCode;
    }
    if (fields.terminationSignal) {
        line["terminationSignal"] = *fields.terminationSignal;
    }
    runstate::writeLine(fd, runstate::compactSortedJSON(line), writer);
}

// A journal line whose loss must not change the outcome of what is being done.
void writeEventBestEffort(const platform::FileWriter& writer, int fd, const char* event,
                          const Uuid& profileID, const Uuid& runID,
                          std::chrono::system_clock::time_point timestamp,
                          const EventFields& fields) noexcept {
    try {
        writeEvent(writer, fd, event, profileID, runID, timestamp, fields);
    } catch (...) {
    }
}

// Spawns the plan held at its first instruction. Throws processLaunchFailed.
pid_t spawnSuspended(const ProcessLaunchPlan& plan) {
    const auto environment =
        sanitizedEnvironment(currentHostEnvironment(), plan.environmentOverrides);
    std::vector<std::string> entries;
    entries.reserve(environment.size());
    for (const auto& [name, value] : environment) {
        entries.push_back(name + "=" + value);
    }
    std::vector<std::string> arguments;
    arguments.reserve(plan.arguments.size() + 1);
    arguments.push_back(plan.executableURL.native());
    arguments.insert(arguments.end(), plan.arguments.begin(), plan.arguments.end());
    try {
        return platform::SuspendedProcessSpawner::spawnSuspended(plan.executableURL, arguments,
                                                                 entries);
    } catch (const platform::SpawnError& error) {
        throw MorvantaCoreError::processLaunchFailed(error.what());
    }
}

bool isIdentityLostFor(const MorvantaCoreError& error, const Uuid& profileID) {
    if (error.kind() != MorvantaCoreError::Case::processIdentityLost) {
        return false;
    }
    const auto* id = std::get_if<Uuid>(&error.payload());
    return id != nullptr && *id == profileID;
}

}  // namespace

ProcessSupervisor::ProcessSupervisor()
    : ProcessSupervisor(std::make_shared<DarwinSupervisedProcessRuntime>(),
                        std::make_shared<DarwinProcessSignaler>(),
                        std::make_shared<RunningApplicationTerminator>(),
                        [] { return Uuid::random(); }) {}

ProcessSupervisor::ProcessSupervisor(std::shared_ptr<SupervisedProcessRuntime> runtime,
                                     std::shared_ptr<ProcessSignaling> signaler,
                                     std::shared_ptr<ApplicationTerminating> applicationTerminator,
                                     RunIDGenerator runIDGenerator, Timing timing)
    : runtime_(std::move(runtime)),
      signaler_(std::move(signaler)),
      applicationTerminator_(std::move(applicationTerminator)),
      runIDGenerator_(std::move(runIDGenerator)),
      timing_(std::move(timing)) {}

ProcessSupervisor::~ProcessSupervisor() {
    std::unordered_map<Uuid, std::unique_ptr<Entry>> released;
    {
        const std::lock_guard guard(lock_);
        released.swap(entries_);
    }
    // The records (and their descriptors) go here, outside the lock.
}

ProcessSnapshot ProcessSupervisor::snapshot(const Entry& entry) const {
    ProcessSnapshot result;
    result.profileID = entry.profileID;
    result.runID = entry.runID;
    result.rootPID = entry.rootPID;
    result.processGroupID = entry.processGroupID;
    result.state = entry.state;
    result.startedAt = entry.startedAt;
    result.exitCode = entry.exitCode;
    result.terminationSignal = entry.terminationSignal;
    result.logURL = entry.logURL;
    result.rootIdentity = entry.rootIdentity;
    return result;
}

ProcessSupervisor::Entry* ProcessSupervisor::findEntry(const Uuid& profileID) {
    const auto found = entries_.find(profileID);
    return found == entries_.end() ? nullptr : found->second.get();
}

// The record a stop or a confirmation acts on. Without one, a lease on disk means a run
// this supervisor does not know, which only recovery may clear.
ProcessSupervisor::Entry& ProcessSupervisor::requireEntry(const Uuid& profileID,
                                                          const ProfilePaths& paths) {
    if (paths.profileID != profileID) {
        throw MorvantaCoreError::profileIdentifierMismatch();
    }
    if (Entry* entry = findEntry(profileID)) {
        return *entry;
    }
    if (SecureFileSystem::metadata(paths.leaseFile())) {
        throw MorvantaCoreError::profileRecoveryRequired(profileID);
    }
    throw MorvantaCoreError::notRunning(profileID);
}

void ProcessSupervisor::journal(const Entry& entry, const char* event,
                                std::optional<std::int32_t> pid,
                                std::optional<std::int32_t> exitCode,
                                std::optional<std::int32_t> terminationSignal) const {
    writeEventBestEffort(*timing_.files, entry.logFD.get(), event, entry.profileID, entry.runID,
                         timing_.wallClock(), EventFields{pid, exitCode, terminationSignal});
}

// --- Launch ---

ProcessSnapshot ProcessSupervisor::start(const Uuid& profileID, const ProcessLaunchPlan& plan,
                                         const PreSpawnCheck& validateBeforeSpawn,
                                         const SuspendedProcessCheck& validateSuspendedProcess) {
    const std::lock_guard guard(lock_);

    if (plan.paths.profileID != profileID) {
        throw MorvantaCoreError::profileIdentifierMismatch();
    }
    // The default base only matters to creation, which never happens here; without a home
    // the plan's own base stands in.
    const auto defaultBase =
        ProfilePaths::currentUserDefaultBaseDirectory().value_or(plan.paths.baseDirectory);
    ProfilePreparer(defaultBase).validateBase(plan.paths.baseDirectory);
    SecureFileSystem::validateManagedHierarchy(plan.paths);

    if (const Entry* existing = findEntry(profileID)) {
        if (existing->state != ProcessRunState::stoppedConfirmed) {
            throw MorvantaCoreError::alreadyRunning(profileID);
        }
        entries_.erase(profileID);
    }

    const platform::FileWriter& files = *timing_.files;
    // Both are closed on every way out of this function unless moved into the record.
    ProfileRuntimeDirectoryHandles directories =
        SecureFileSystem::openProfileRuntimeDirectories(plan.paths);
    const int rootFD = directories.root.get();

    if (runstate::metadataAt(std::string(LaunchLease::fileName), rootFD)) {
        throw MorvantaCoreError::profileRecoveryRequired(profileID);
    }

    const Uuid runID = runIDGenerator_();
    const auto startedAt = timing_.wallClock();
    const std::filesystem::path leaseURL = plan.paths.root / LaunchLease::fileName;

    // A quit does not wait for a launch (its checks may take long), but says it cut one: from
    // before its lease exists, so no lease a quit cuts short goes unsaid.
    const platform::QuitHold launching = platform::QuitHold::take(platform::QuitChange::launch);
    // Published with its "starting" line durable and its lock held: seen at all, it names its
    // run, and while it is free its launch has ended.
    LaunchLease lease = LaunchLease::publish(rootFD, plan.paths.root, profileID, runID,
                                             JournalTime::secondsSince1970(startedAt), files);

    const std::string journalName = ProfilePaths::launchJournalFileName(runID);
    const std::filesystem::path logURL = plan.paths.logs / journalName;
    platform::UniqueFd log;
    try {
        log = runstate::createExclusiveFile(directories.logs.get(), journalName, logURL,
                                            [](std::string detail) {
                                                return MorvantaCoreError::logCreationFailed(
                                                    std::move(detail));
                                            });
    } catch (...) {
        lease.withdraw(rootFD);
        throw;
    }

    const auto event = [&](const char* name, const EventFields& fields) {
        writeEvent(files, log.get(), name, profileID, runID, timing_.wallClock(), fields);
    };
    const auto eventBestEffort = [&](const char* name, const EventFields& fields) {
        writeEventBestEffort(files, log.get(), name, profileID, runID, timing_.wallClock(), fields);
    };
    // Closes the journal and the lease, withdrawing the lease first when nothing of its run can
    // be alive; otherwise it stays, its lock free, for recovery.
    const auto endLaunch = [&](bool withdrawLease) {
        if (withdrawLease) {
            lease.withdraw(rootFD);
        } else {
            lease.close();
        }
        log.reset();
    };

    try {
        event("launch_requested", {});
    } catch (...) {
        endLaunch(/*withdrawLease=*/true);
        throw;
    }

    pid_t pid = -1;
    try {
        validateBeforeSpawn();
        pid = spawnSuspended(plan);
    } catch (...) {
        eventBestEffort("launch_failed", {});
        endLaunch(/*withdrawLease=*/true);
        throw;
    }

    const platform::SuspendedProcessSpawner spawner(timing_.reapPolicy);

    const auto information = runtime_->processInformation(pid);
    if (!information || information->pid != pid || information->group != pid) {
        eventBestEffort("launch_identity_unverified", {pid, std::nullopt, std::nullopt});
        const bool reaped = spawner.killAndReap(pid);
        // The root never ran a single instruction of its own and is gone: nothing of the
        // run can be alive. One not reaped in time was killed while held, or dies with this
        // thread; its lease, with its "starting" line alone, is recovery's once closed.
        endLaunch(/*withdrawLease=*/reaped);
        throw MorvantaCoreError::processIdentityLost(profileID);
    }

    try {
        validateSuspendedProcess(pid);
    } catch (...) {
        eventBestEffort("suspended_process_rejected", {pid, std::nullopt, SIGKILL});
        const bool reaped = spawner.killGroupAndReap(pid, pid);
        endLaunch(/*withdrawLease=*/reaped);
        if (!reaped) {
            throw MorvantaCoreError::processIdentityLost(profileID);
        }
        throw;
    }

    const auto identity = runtime_->captureIdentity(pid);
    bool persisted = false;
    if (identity) {
        try {
            lease.markRunning(pid, *identity, files);
            persisted = true;
        } catch (...) {
            persisted = false;
        }
    }
    if (!persisted) {
        eventBestEffort("launch_identity_not_persisted", {pid, std::nullopt, std::nullopt});
        const bool reaped = spawner.killGroupAndReap(pid, pid);
        // As above: a root that never ran and was reaped leaves nothing to recover.
        endLaunch(/*withdrawLease=*/reaped);
        throw MorvantaCoreError::processIdentityLost(profileID);
    }

    eventBestEffort("launched", {pid, std::nullopt, std::nullopt});
    if (platform::SuspendedProcessSpawner::resume(pid) != 0) {
        eventBestEffort("launch_resume_failed", {pid, std::nullopt, std::nullopt});
        endLaunch(/*withdrawLease=*/false);
        (void)spawner.killGroupAndReap(pid, pid);
        throw MorvantaCoreError::processIdentityLost(profileID);
    }

    auto entry = std::make_unique<Entry>();
    entry->profileID = profileID;
    entry->runID = runID;
    entry->rootPID = pid;
    entry->processGroupID = pid;
    entry->rootStartSeconds = information->startSeconds;
    entry->rootStartMicroseconds = information->startMicroseconds;
    entry->rootIdentity = *identity;
    entry->startedAt = startedAt;
    entry->leaseURL = leaseURL;
    entry->rootDirectoryFD = std::move(directories.root);
    entry->lease = std::move(lease);
    entry->logURL = logURL;
    entry->applicationTerminationIdentity = plan.applicationTerminationIdentity;
    entry->logFD = std::move(log);
    const ProcessSnapshot result = snapshot(*entry);
    entries_.emplace(profileID, std::move(entry));
    return result;
}

// --- Tracking ---

ProcessSupervisor::RootAnchorState ProcessSupervisor::validateAnchor(Entry& entry) {
    const auto lost = [&] { return MorvantaCoreError::processIdentityLost(entry.profileID); };
    if (entry.rootReaped) {
        throw lost();
    }
    constexpr int kAttempts = 5;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0) {
            timing_.sleep(timing_.anchorRetryInterval);
        }
        if (const auto information = runtime_->processInformation(entry.rootPID)) {
            if (information->pid != entry.rootPID || information->group != entry.processGroupID ||
                information->startSeconds != entry.rootStartSeconds ||
                information->startMicroseconds != entry.rootStartMicroseconds) {
                throw lost();
            }
            return information->zombie ? RootAnchorState::exited : RootAnchorState::alive;
        }
        const auto peek = runtime_->peekExit(entry.rootPID);
        if (peek.state == platform::ExitPeekState::exited) {
            return RootAnchorState::exited;
        }
        if (peek.state == platform::ExitPeekState::failed && peek.errorNumber == ECHILD) {
            throw lost();
        }
    }
    throw lost();
}

void ProcessSupervisor::refresh(Entry& entry, bool allowSynchronousNativeReap) {
    if (entry.rootReaped) {
        return;
    }
    RootAnchorState anchor = RootAnchorState::alive;
    try {
        anchor = validateAnchor(entry);
    } catch (const MorvantaCoreError& error) {
        if (allowSynchronousNativeReap && isIdentityLostFor(error, entry.profileID)) {
            acceptSynchronousNativeReap(entry);
            return;
        }
        throw;
    }
    if (anchor == RootAnchorState::alive) {
        entry.state = ProcessRunState::running;
        return;
    }

    std::vector<std::int32_t> members;
    try {
        members = runtime_->groupMembers(entry.processGroupID);
    } catch (...) {
        throw MorvantaCoreError::processIdentityLost(entry.profileID);
    }
    bool rootListed = false;
    bool othersListed = false;
    for (const auto member : members) {
        if (member == entry.rootPID) {
            rootListed = true;
        } else {
            othersListed = true;
        }
    }
    if (!members.empty() && !rootListed) {
        throw MorvantaCoreError::processIdentityLost(entry.profileID);
    }
    if (othersListed) {
        // The root stays unreaped: while it is our zombie, its pid and with it the group
        // id cannot be given to anyone else, so the group can still be signalled safely.
        entry.state = ProcessRunState::rootExitedDescendantsRunning;
        return;
    }

    const auto outcome = runtime_->reap(entry.rootPID);
    switch (outcome.state) {
        case platform::ReapState::reaped:
            markManagedGroupStopped(entry, outcome.waitStatus);
            return;
        case platform::ReapState::notExited:
            return;
        case platform::ReapState::failed:
            throw MorvantaCoreError::processIdentityLost(entry.profileID);
    }
}

void ProcessSupervisor::markManagedGroupStopped(Entry& entry, std::optional<int> waitStatus) {
    entry.rootReaped = true;
    if (waitStatus) {
        const int signal = *waitStatus & 0x7f;
        if (signal != 0) {
            entry.terminationSignal = signal;
        } else {
            entry.exitCode = (*waitStatus >> 8) & 0xff;
        }
    }
    entry.state = ProcessRunState::managedGroupStoppedAwaitingConfirmation;
    journal(entry, "managed_group_stopped", entry.rootPID, entry.exitCode, entry.terminationSignal);
}

void ProcessSupervisor::acceptSynchronousNativeReap(Entry& entry) {
    if (!runtime_->groupMembers(entry.processGroupID).empty()) {
        throw MorvantaCoreError::processIdentityLost(entry.profileID);
    }
    if (signaler_->signalProcess(entry.rootPID, 0) != ESRCH) {
        throw MorvantaCoreError::processIdentityLost(entry.profileID);
    }
    if (!runtime_->groupMembers(entry.processGroupID).empty()) {
        throw MorvantaCoreError::processIdentityLost(entry.profileID);
    }
    markManagedGroupStopped(entry, std::nullopt);
}

void ProcessSupervisor::requireSignalableRoot(Entry& entry) {
    // While the root is our own unreaped child (running or a zombie), the kernel keeps its
    // pid, and so its group id, from anyone else: the group is the run's.
    const auto peek = runtime_->peekExit(entry.rootPID);
    if (peek.state != platform::ExitPeekState::failed) {
        return;
    }
    // Not (any longer) a child of ours: only a root that is still exactly the process
    // captured at launch may have its group signalled.
    const auto current = runtime_->captureIdentity(entry.rootPID);
    if (!current || *current != entry.rootIdentity) {
        throw MorvantaCoreError::processIdentityLost(entry.profileID);
    }
}

bool ProcessSupervisor::requestTermination(Entry& entry, bool wholeGroup) {
    requireSignalableRoot(entry);
    const int error = wholeGroup ? signaler_->signalGroup(entry.processGroupID, SIGTERM)
                                 : signaler_->signalProcess(entry.rootPID, SIGTERM);
    if (error == 0 || error == ESRCH) {
        return false;
    }
    if (error == EPERM && entry.applicationTerminationIdentity) {
        if (validateAnchor(entry) == RootAnchorState::exited) {
            throw MorvantaCoreError::processIdentityLost(entry.profileID);
        }
        if (!applicationTerminator_->requestQuit(entry.rootPID,
                                                 *entry.applicationTerminationIdentity)) {
            throw MorvantaCoreError::processLaunchFailed(
                "native application termination request was rejected");
        }
        journal(entry, "native_termination_requested", entry.rootPID, std::nullopt, std::nullopt);
        return true;
    }
    throw MorvantaCoreError::processLaunchFailed("SIGTERM failed: " +
                                                 platform::systemErrorText(error));
}

std::optional<ProcessSnapshot> ProcessSupervisor::status(const Uuid& profileID,
                                                         const ProfilePaths& paths) {
    const std::lock_guard guard(lock_);
    if (paths.profileID != profileID) {
        throw MorvantaCoreError::profileIdentifierMismatch();
    }
    if (Entry* entry = findEntry(profileID)) {
        refresh(*entry, false);
        return snapshot(*entry);
    }
    if (SecureFileSystem::metadata(paths.leaseFile())) {
        throw MorvantaCoreError::profileRecoveryRequired(profileID);
    }
    return std::nullopt;
}

ProcessSnapshot ProcessSupervisor::stop(const Uuid& profileID, const ProfilePaths& paths,
                                        double timeoutSeconds) {
    // Written so that NaN fails too.
    if (!(timeoutSeconds > 0)) {
        throw MorvantaCoreError::invalidStopTimeout();
    }
    const std::lock_guard guard(lock_);
    Entry* entry = &requireEntry(profileID, paths);

    refresh(*entry, false);
    if (entry->state == ProcessRunState::managedGroupStoppedAwaitingConfirmation ||
        entry->state == ProcessRunState::stoppedConfirmed) {
        return snapshot(*entry);
    }
    (void)validateAnchor(*entry);
    // The root first, and once until the grace time is over: a browser ends its own
    // helpers, and one whose helpers die under it, or that gets a second SIGTERM while it
    // shuts down (Chromium then dies at once), records an unclean exit and offers to
    // restore its pages.
    const auto rootEnded = [&] {
        return entry->state == ProcessRunState::rootExitedDescendantsRunning;
    };
    bool native = requestTermination(*entry, rootEnded());
    journal(*entry, "stop_requested", entry->rootPID, std::nullopt, SIGTERM);

    using Clock = std::chrono::steady_clock;
    const auto started = timing_.now();
    const double remaining =
        std::chrono::duration<double>(Clock::time_point::max() - started).count();
    const Clock::time_point deadline =
        timeoutSeconds >= remaining
            ? Clock::time_point::max()
            : started + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(timeoutSeconds));

    const Clock::time_point groupDue = started + timing_.stopGraceTime;

    while (timing_.now() < deadline) {
        timing_.sleep(timing_.stopPollInterval);
        refresh(*entry, native);
        if (entry->state == ProcessRunState::managedGroupStoppedAwaitingConfirmation) {
            return snapshot(*entry);
        }
        (void)validateAnchor(*entry);
        if (!native && (rootEnded() || timing_.now() >= groupDue)) {
            native = requestTermination(*entry, true);
        }
    }
    throw MorvantaCoreError::stopTimedOut(profileID);
}

ProcessSnapshot ProcessSupervisor::confirmCompletion(const Uuid& profileID, const Uuid& runID,
                                                     const ProfilePaths& paths) {
    const std::lock_guard guard(lock_);
    Entry* entry = &requireEntry(profileID, paths);
    if (runID != entry->runID) {
        throw MorvantaCoreError::runIdentityMismatch();
    }
    refresh(*entry, false);
    if (entry->state != ProcessRunState::managedGroupStoppedAwaitingConfirmation) {
        throw MorvantaCoreError::completionNotReady();
    }

    writeEvent(*timing_.files, entry->logFD.get(), "completion_confirmed", entry->profileID,
               entry->runID,
               timing_.wallClock(),
               EventFields{entry->rootPID, entry->exitCode, entry->terminationSignal});

    entry->lease.remove(entry->rootDirectoryFD.get(), profileID);
    entry->logFD.reset();
    entry->rootDirectoryFD.reset();
    entry->state = ProcessRunState::stoppedConfirmed;
    return snapshot(*entry);
}

// --- Stale-lease recovery ---

// Recovery is only for leases that no run record of this supervisor explains.
void ProcessSupervisor::requireNoRunRecord(const Uuid& profileID, const ProfilePaths& paths) {
    if (paths.profileID != profileID) {
        throw MorvantaCoreError::profileIdentifierMismatch();
    }
    if (findEntry(profileID) != nullptr) {
        throw MorvantaCoreError::profileRecoveryRequired(profileID);
    }
}

void ProcessSupervisor::canRecoverStaleLease(const Uuid& profileID, const ProfilePaths& paths) {
    const std::lock_guard guard(lock_);
    requireNoRunRecord(profileID, paths);
    StaleLeaseRecovery::check(profileID, paths, *runtime_, timing_.recovery);
}

void ProcessSupervisor::recoverStaleLease(const Uuid& profileID, const ProfilePaths& paths) {
    const std::lock_guard guard(lock_);
    requireNoRunRecord(profileID, paths);
    StaleLeaseRecovery::recover(profileID, paths, *runtime_, timing_.recovery);
}

bool ProcessSupervisor::hasInterruptedRecovery(const Uuid& profileID, const ProfilePaths& paths) {
    const std::lock_guard guard(lock_);
    return paths.profileID == profileID && findEntry(profileID) == nullptr &&
           StaleLeaseRecovery::interrupted(profileID, paths, timing_.recovery);
}

}  // namespace morvanta
