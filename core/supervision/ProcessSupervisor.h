#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/ProfilePaths.h"
#include "core/foundation/Uuid.h"
#include "core/supervision/ApplicationTerminating.h"
#include "core/supervision/ProcessLaunchPlan.h"
#include "core/supervision/ProcessSignaling.h"
#include "core/supervision/ProcessSnapshot.h"
#include "core/supervision/StaleLeaseRecovery.h"
#include "core/supervision/SupervisedProcessRuntime.h"
#include "platform/FileIo.h"
#include "platform/SuspendedProcessSpawner.h"

namespace morvanta {

// The clocks and waits of a supervisor, injected so that tests of stop time-outs and
// retries run fast and deterministically. Every member starts as its production value.
struct ProcessSupervisorTiming {
    // Between two passes of a stop.
    std::chrono::milliseconds stopPollInterval{20};
    // How long a stop leaves the root alone with its SIGTERM before the rest of its group
    // is signalled too (at once when the root has ended). Long enough for a browser to
    // close its windows and record a clean exit, and well short of the 5 s the
    // application gives a stop.
    std::chrono::milliseconds stopGraceTime{2000};
    // Between two attempts to read the root's state.
    std::chrono::milliseconds anchorRetryInterval{1};
    // The clock of stop deadlines.
    std::function<std::chrono::steady_clock::time_point()> now = [] {
        return std::chrono::steady_clock::now();
    };
    // Every wait of the stop loop and the anchor check goes through here.
    std::function<void(std::chrono::steady_clock::duration)> sleep =
        [](std::chrono::steady_clock::duration pause) { std::this_thread::sleep_for(pause); };
    // `startedAt` of a run and the time stamps of its launch journal.
    std::function<std::chrono::system_clock::time_point()> wallClock = [] {
        return std::chrono::system_clock::now();
    };
    // How long a killed suspended root is polled until it can be reaped.
    platform::SuspendedProcessSpawner::ReapPolicy reapPolicy{};
    // The seams of stale-lease recovery.
    StaleLeaseRecoveryOptions recovery{};
    // Every write, sync and lock of the lease and the launch journal. Must outlive the
    // supervisor.
    const platform::FileWriter* files = &platform::FileWriter::system();
};

// Runs at most one managed application per profile: launches it suspended as the leader
// of a new process group with a durable run lease (.launch.lock) and a launch journal
// (logs/launch-<run id>.jsonl), follows the group until it has stopped, stops it on
// request, and removes the lease once the user confirms completion.
//
// One non-recursive lock serialises every operation of every profile for its whole
// duration, including the caller's two launch checks and the polling of a stop. The
// launch checks therefore must not call the supervisor. Call from background threads.
//
// Safety of signals: a root or its group is signalled only while the root is this
// process's own unreaped child (so neither its pid nor its group id can have been reused)
// or while the root's identity captured at launch is still current; SIGKILL is never sent
// to a resumed run.
//
// Every descriptor the supervisor holds (profile root, lease, journal) is close-on-exec,
// so no other child of the program inherits one.
class ProcessSupervisor {
public:
    using RunIDGenerator = std::function<Uuid()>;
    using Timing = ProcessSupervisorTiming;
    // Called before the spawn; throws to refuse the launch.
    using PreSpawnCheck = std::function<void()>;
    // Called with the pid of the suspended root; throws to refuse the launch.
    using SuspendedProcessCheck = std::function<void(std::int32_t pid)>;

    // Production services: /proc and waitpid, kill(2), the desktop's quit request, random
    // run ids.
    ProcessSupervisor();
    ProcessSupervisor(std::shared_ptr<SupervisedProcessRuntime> runtime,
                      std::shared_ptr<ProcessSignaling> signaler,
                      std::shared_ptr<ApplicationTerminating> applicationTerminator,
                      RunIDGenerator runIDGenerator, Timing timing = {});
    // Forgets every run and closes its descriptors. Processes are not signalled and leases
    // stay on disk, so a later supervisor sees them as needing recovery.
    ~ProcessSupervisor();
    ProcessSupervisor(const ProcessSupervisor&) = delete;
    ProcessSupervisor& operator=(const ProcessSupervisor&) = delete;

    // Launches `plan` for `profileID` and returns the run in state `running`, once the
    // process has been resumed. Errors: profileIdentifierMismatch, the base and hierarchy
    // checks' errors, alreadyRunning, profileRecoveryRequired (a lease exists or cannot be
    // created), logCreationFailed, profilePreparationFailed (the lease cannot be locked or
    // made durable; see LaunchLease::publish), processLaunchFailed (spawn),
    // processIdentityLost, or the error of either check unchanged.
    ProcessSnapshot start(const Uuid& profileID, const ProcessLaunchPlan& plan,
                          const PreSpawnCheck& validateBeforeSpawn,
                          const SuspendedProcessCheck& validateSuspendedProcess);

    // The profile's run, refreshed (an exited root whose group is empty is reaped here).
    // Absent when there is neither a run nor a lease; profileRecoveryRequired when only a
    // lease exists.
    std::optional<ProcessSnapshot> status(const Uuid& profileID, const ProfilePaths& paths);

    // Ends the run as a session manager ends an application: SIGTERM to the root alone,
    // so that it can end its own helpers and record a clean exit; then, once the root has
    // ended or the grace time has passed, SIGTERM to the whole group, re-sent every poll
    // until the group has stopped (a native quit request instead when the signals are
    // refused and the plan named the application). Returns the run awaiting
    // confirmation; a run that already stopped is returned without any signal. Errors: invalidStopTimeout for a time-out that is not
    // greater than zero (NaN included; nothing is sent), profileIdentifierMismatch,
    // notRunning, profileRecoveryRequired, processIdentityLost, processLaunchFailed
    // (SIGTERM refused, or the quit request rejected), stopTimedOut (the run stays as it
    // is and may be stopped again).
    ProcessSnapshot stop(const Uuid& profileID, const ProfilePaths& paths, double timeoutSeconds);

    // Confirms that run `runID` has ended: journals it, removes the lease (only if it is
    // still the file the launch created) and returns the run in `stoppedConfirmed`.
    // Errors: profileIdentifierMismatch, notRunning, profileRecoveryRequired (no run but a
    // lease, or the lease was replaced or removed), runIdentityMismatch,
    // completionNotReady (the group has not stopped, or the run is already confirmed),
    // logCreationFailed, profilePreparationFailed("unlink failed: ...").
    ProcessSnapshot confirmCompletion(const Uuid& profileID, const Uuid& runID,
                                      const ProfilePaths& paths);

    // Stale-lease recovery for a profile this supervisor holds no run of (in any state;
    // otherwise profileRecoveryRequired). See StaleLeaseRecovery for the checks and the
    // errors. `canRecoverStaleLease` changes nothing on disk.
    void canRecoverStaleLease(const Uuid& profileID, const ProfilePaths& paths);
    void recoverStaleLease(const Uuid& profileID, const ProfilePaths& paths);
    // Whether the profile's lease is what a launch or a recovery cut short by the end of its
    // process left (StaleLeaseRecovery::interrupted); false while this supervisor holds a run
    // of it. Asks nothing about a run; recoverStaleLease still makes every check.
    bool hasInterruptedRecovery(const Uuid& profileID, const ProfilePaths& paths);

private:
    struct Entry;
    enum class RootAnchorState { alive, exited };

    [[nodiscard]] ProcessSnapshot snapshot(const Entry& entry) const;
    Entry* findEntry(const Uuid& profileID);
    void requireNoRunRecord(const Uuid& profileID, const ProfilePaths& paths);
    Entry& requireEntry(const Uuid& profileID, const ProfilePaths& paths);

    RootAnchorState validateAnchor(Entry& entry);
    void refresh(Entry& entry, bool allowSynchronousNativeReap);
    void markManagedGroupStopped(Entry& entry, std::optional<int> waitStatus);
    void acceptSynchronousNativeReap(Entry& entry);
    void requireSignalableRoot(Entry& entry);
    bool requestTermination(Entry& entry, bool wholeGroup);
    void journal(const Entry& entry, const char* event, std::optional<std::int32_t> pid,
                 std::optional<std::int32_t> exitCode,
                 std::optional<std::int32_t> terminationSignal) const;

    std::mutex lock_;
    std::unordered_map<Uuid, std::unique_ptr<Entry>> entries_;
    std::shared_ptr<SupervisedProcessRuntime> runtime_;
    std::shared_ptr<ProcessSignaling> signaler_;
    std::shared_ptr<ApplicationTerminating> applicationTerminator_;
    RunIDGenerator runIDGenerator_;
    Timing timing_;
};

}  // namespace morvanta
