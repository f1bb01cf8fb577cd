#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/foundation/ProcessRuntime.h"
#include "core/foundation/ProfilePaths.h"
#include "core/foundation/Uuid.h"
#include "core/supervision/DurableProcessLease.h"
#include "core/supervision/LaunchLease.h"
#include "platform/FileIo.h"

namespace morvanta {

// The operating-system seams of a recovery. Every member starts as its production value;
// tests replace single members.
struct StaleLeaseRecoveryOptions {
    // kill(pid, 0): 0 when the signal could be sent, else the errno it failed with.
    static int sendSignalZero(std::int32_t pid) noexcept;
    static void sleepFor(std::chrono::milliseconds pause);

    // Called once, between the two liveness checks, with the pause to make (1 ms).
    std::function<void(std::chrono::milliseconds)> pauseBetweenLivenessChecks = sleepFor;
    // The time written as "recoveredAt".
    std::function<std::chrono::system_clock::time_point()> now = [] {
        return std::chrono::system_clock::now();
    };
    // Asks whether a pid still exists, like sendSignalZero.
    std::function<int(std::int32_t pid)> probeSignal = sendSignalZero;
    // Every write and sync of the recovery journal and the lease removal, and the lock on
    // the lease (LaunchLease::read). Must outlive the recovery.
    const platform::FileWriter* files = &platform::FileWriter::system();
};

// Judges and clears a launch lease (.launch.lock) that outlived the Morvanta process that
// wrote it. A lease is cleared only when it parses strictly, the process group it names
// is provably gone (or, holding only its "starting" line, it names none and its launch has
// ended: the launch's lock on it is free), and the file did not change while it was
// examined; its lines are first preserved, durably, in logs/recovery-<run id>.jsonl.
//
// The process supervisor calls both operations under its one lock, after refusing with
// profileRecoveryRequired(profileID) when it holds a run record of the profile in any
// state: recovery is only for leases nobody supervises. Every descriptor opened here is
// closed before either operation returns or throws.
class StaleLeaseRecovery {
public:
    using Options = StaleLeaseRecoveryOptions;

    static constexpr std::string_view leaseFileName = LaunchLease::fileName;
    static constexpr std::size_t maximumLeaseSize = LaunchLease::maximumSize;
    static constexpr std::chrono::milliseconds livenessRecheckDelay{1};

    StaleLeaseRecovery() = delete;

    // Throws when the lease cannot be recovered now; writes, creates and removes nothing.
    // - paths of another profile: profileIdentifierMismatch;
    // - the profile's root or logs directory unsafe or missing: their unsafeProfilePath;
    // - the lease missing, a link, not a regular file of the effective user with mode
    //   0600 and 1 to 16384 bytes, neither a strict running lease (parseDurableProcessLease)
    //   nor a strict "starting" line alone (see LaunchLease::read), a running lease
    //   naming a root pid below 2 or a group other than the root pid, a root that answers
    //   signal 0 (alive, or not ours to signal) or a group with any member, on either of
    //   two checks 1 ms apart, a "starting" line alone whose launch still holds its lock, or
    //   a lease that changed while examined: profileRecoveryRequired(profileID);
    // - a lease that cannot be read completely: profilePreparationFailed;
    // - the group cannot be listed: the runtime's processLaunchFailed.
    static void check(const Uuid& profileID, const ProfilePaths& paths,
                      const ProcessRuntime& runtime, const Options& options = {});

    // check, then the evidence line is written to a new recovery journal and made durable
    // (journal, then the logs directory), and only then is the lease removed, if it is
    // still the same file, and its removal made durable.
    // A recovery of the same lease whose process ended before the lease was removed (see
    // interrupted) is finished: an empty journal, or one without a whole line, is replaced;
    // one holding this lease's evidence is kept, made durable, and the lease removed.
    // - another recovery journal of the run exists, or the evidence cannot be written
    //   or made durable: logCreationFailed, and the lease stays; a journal this call
    //   created is withdrawn again, so that a later attempt can succeed;
    // - the lease changed after the evidence was written: profileRecoveryRequired;
    //   cannot be removed: profilePreparationFailed("unlink failed: ..."); in both cases
    //   the evidence stays;
    // - the removal cannot be made durable: profilePreparationFailed("could not persist
    //   recovered lease removal: ..."); the lease is already gone.
    static void recover(const Uuid& profileID, const ProfilePaths& paths,
                        const ProcessRuntime& runtime, const Options& options = {});

    // Whether the profile's lease is what a cut change left, for a start to finish by itself
    // with recover and all its checks: a launch cut before it named its run (a "starting"
    // line alone, its lock free), or a recovery begun and ended with its process before the
    // lease was removed (a strict running lease whose run's recovery journal is a private
    // file of ours that is empty, holds no whole line, or holds this lease's evidence).
    // Asks nothing about a run and changes nothing; false on any doubt.
    static bool interrupted(const Uuid& profileID, const ProfilePaths& paths,
                            const Options& options = {}) noexcept;

    // "recovery-" + the run id in lower case + ".jsonl".
    static std::string recoveryJournalName(const Uuid& runID);

    // The recovery journal's one object: "event" = "stale_lease_recovered",
    // "leaseJournal" = every non-empty line of `leaseBytes` as a JSON object, "profileID"
    // and "runID" (the lease's) as upper-case texts, "recoveredAt" = seconds since 1970.
    // Throws profileRecoveryRequired for bytes that are not UTF-8 or a line that is not
    // an object, and the JSON reader's parse_error for a line that is not JSON.
    static nlohmann::json recoveryEvidence(const Uuid& profileID, const Uuid& runID,
                                           std::string_view leaseBytes,
                                           std::chrono::system_clock::time_point recoveredAt);
};

}  // namespace morvanta
