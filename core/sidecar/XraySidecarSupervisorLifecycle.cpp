// Health, attach, restored routes, stop and recovery of the sidecars a supervisor owns.

#include <signal.h>

#include <cerrno>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/Base64.h"
#include "core/proxy/GuardianClient.h"
#include "core/proxy/GuardianProtocol.h"
#include "core/proxy/GuardianStatus.h"
#include "core/sidecar/LegacyXrayRouteObserver.h"
#include "core/sidecar/SidecarProcess.h"
#include "core/sidecar/XraySidecarSupervisor.h"
#include "core/supervision/ProfileRuntimeObserver.h"

namespace morvanta {
namespace {

using Steady = std::chrono::steady_clock;

// Runs the Xray sidecars a supervisor owns once they have started: it probes their health,
// attaches a launched run to a sidecar's guardian, grades restored routes from the durable record,
// and stops and recovers sidecars. In-memory entries live in entries_ under lock_; methods take a
// copy under the lock, work without it, then lock again and write back only if the handle
// generation is unchanged, so a result from a replaced sidecar is dropped. Guarded sidecars carry
// a durable record and paths, while direct-mode ones have neither and are only terminated. The
// durable record is emptied only once its guardian is known to have ended; otherwise it stays
// active until recover() asks the guardian to stop and sees it go. Liveness uses kill with signal
// 0, where only ESRCH counts as gone, so a process that exists but refuses the signal counts as
// alive.
bool processIsGone(std::int32_t pid) {
    errno = 0;
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Whether the recorded guardian has ended: its pid is gone, or, when the record names its
// identity, that identity is no longer current (a dead guardian's pid may belong to an
// unrelated process by now).
bool guardianHasEnded(const XrayDurableState& record) {
    if (record.guardianIdentity && !record.guardianIdentity->isCurrent()) {
        return true;
    }
    // Dereferences guardianPID without a check, so callers must make sure it is set; recover()
    // checks it before any call.
    return processIsGone(*record.guardianPID);
}

// substr clips a count past the end, so text shorter than the prefix just compares unequal instead
// of throwing.
bool hasPrefix(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The size test must come first: substr with a start past the end would throw std::out_of_range.
bool hasSuffix(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Used when the route can be proved neither present nor gone: unreadable record, unknown protocol
// version, or an unusable guardian reply.
RestoredProxyObservation unverifiedRoute() {
    return {RestoredProxyStatus::unverified, ProfileUsageRoute::unavailable(), std::nullopt,
            std::nullopt};
}

// Used when the record itself says no sidecar serves this run and connection, or its guardian pid
// is already gone.
RestoredProxyObservation goneRoute() {
    return {RestoredProxyStatus::unavailable, ProfileUsageRoute::unavailable(), std::nullopt,
            std::nullopt};
}

}  // namespace

// Copies the entry so callers can use it without holding lock_; process and probeLock are reached
// through pointers, so every copy shares them with the stored entry.
std::optional<XraySidecarSupervisor::Entry> XraySidecarSupervisor::entryCopy(
    const Uuid& profileID) const {
    const std::lock_guard guard(lock_);
    const auto found = entries_.find(profileID);
    if (found == entries_.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<XraySidecarHandle> XraySidecarSupervisor::handle(const Uuid& profileID) const {
    const auto entry = entryCopy(profileID);
    return entry ? std::optional(entry->handle) : std::nullopt;
}

// Returns nullopt when there is no entry or it was replaced during the call; otherwise cached or
// fresh health, written back for the same generation only. The per-entry probe lock serialises
// probes for one profile, and the entry is read again after taking it because a stop and restart
// may have replaced it meanwhile.
std::optional<VLESSRuntimeHealth> XraySidecarSupervisor::runtimeHealth(const Uuid& profileID,
                                                                       double minimumProbeInterval) {
    const auto first = entryCopy(profileID);
    if (!first) {
        return std::nullopt;
    }
    // A second caller waits here and, after the re-read, usually finds the first caller's fresh
    // lastProbeAt and gets the cached health.
    const std::lock_guard probeGuard(*first->probeLock);
    const auto entry = entryCopy(profileID);
    if (!entry || entry->handle.generation != first->handle.generation) {
        return std::nullopt;
    }
    const auto& handle = entry->handle;
    // The pid alone is not enough: the captured identity must still be current, so a pid taken
    // over by another process counts as not serving.
    const auto stillServing = [&] {
        return entry->process->isRunning() && handle.processIdentity &&
               handle.processIdentity->isCurrent();
    };
    // A verifier that throws counts as no listener, which leads to recoveryRequired rather than an
    // escaping exception.
    const auto listening = [&] {
        try {
            return verifyListener(handle.processID, handle.loopbackPort);
        } catch (const std::exception&) {
            return false;
        }
    };

    std::optional<VLESSRuntimeHealth> result;
    if (!stillServing()) {
        result = VLESSRuntimeHealth::recoveryRequired(now());
    } else if (entry->health.isRecoveryRequired()) {
        return entry->health;
    } else if (std::chrono::duration<double>(now() - entry->lastProbeAt).count() <
               minimumProbeInterval) {
        // Inside the interval the cached health is returned untouched; e.g. last probe at 1000 s,
        // now 1002 s, interval 5.0: 2 < 5, so no check runs.
        return entry->health;
    } else if (!listening()) {
        result = VLESSRuntimeHealth::recoveryRequired(now());
    } else {
        // A probe that throws leaves answer empty, which ends as unavailable unless the checks
        // below find the process gone.
        std::optional<std::string> answer;
        try {
            answer = probe(handle.loopbackPort);
        } catch (const std::exception&) {
            // The probe alone does not decide.
        }
        // Checked again after the probe, since Xray may have died while it ran; a dead process or
        // lost listener outranks any answer. A full probe therefore makes two listener checks.
        if (!stillServing() || !listening()) {
            result = VLESSRuntimeHealth::recoveryRequired(now());
        } else if (answer && isIPAddress(*answer)) {
            result = VLESSRuntimeHealth::available(*answer, now());
        } else {
            result = VLESSRuntimeHealth::unavailable(now());
        }
    }

    const std::lock_guard guard(lock_);
    const auto found = entries_.find(profileID);
    if (found == entries_.end() || found->second.handle.generation != handle.generation) {
        return std::nullopt;
    }
    // lastProbeAt is taken from the result's own time, so the interval restarts at every completed
    // probe, whatever its outcome.
    found->second.lastProbeAt = result->checkedAt();
    found->second.health = *result;
    return result;
}

// Returns nullopt with no sidecar, the external address when available, and throws
// proxyDisconnected for unavailable or recoveryRequired.
std::optional<std::string> XraySidecarSupervisor::assertHealthy(const Uuid& profileID,
                                                                double minimumProbeInterval) {
    const auto health = runtimeHealth(profileID, minimumProbeInterval);
    if (!health) {
        return std::nullopt;
    }
    if (const auto* available = std::get_if<VLESSRuntimeHealth::Available>(&health->value())) {
        return available->externalIP;
    }
    throw MorvantaCoreError::proxyDisconnected();
}

// Each check refuses with proxyDisconnected: the snapshot must name this profile and be running,
// the entry must be guarded (direct mode has no record), the run's root must be live and lead its
// recorded group, and the profile's runtime files must describe the same run before the guardian
// is asked to attach.
void XraySidecarSupervisor::attach(const Uuid& profileID, const ProcessSnapshot& run) {
    const auto refused = [] { return MorvantaCoreError::proxyDisconnected(); };
    if (run.profileID != profileID || run.state != ProcessRunState::running) {
        throw refused();
    }
    const auto entry = entryCopy(profileID);
    if (!entry || !entry->durableRecord) {
        throw refused();
    }
    const auto root = LiveProcessIdentity::capture(run.rootPID);
    if (!root || root->group != run.processGroupID) {
        throw refused();
    }
    if (!entry->paths) {
        throw refused();
    }
    // Reads the profile's runtime state with the root's executable and requires the same runID and
    // root pid, with the root still current after that read.
    const auto observation =
        ProfileRuntimeObserver().observeWithRoute(*entry->paths, root->executable);
    if (observation.snapshot.runID != run.runID || observation.snapshot.rootPID != run.rootPID ||
        !root->isCurrent()) {
        throw refused();
    }
    const nlohmann::ordered_json identity = *root;
    const std::string reply = GuardianClient::request(*entry->durableRecord, GuardianProtocol::kAttach,
                                                      Base64::encode(identity.dump()));
    // Any reply other than exactly kAttached refuses, including a guardian that has already ended.
    if (reply != GuardianProtocol::kAttached) {
        throw refused();
    }
    const std::lock_guard guard(lock_);
    const auto found = entries_.find(profileID);
    // If the sidecar was replaced while the guardian was asked, nothing is marked and no error is
    // raised.
    if (found != entries_.end() && found->second.handle.generation == entry->handle.generation) {
        found->second.attached = true;
    }
}

// A warning is given only for a guarded sidecar not yet attached; none for direct mode, attached
// sidecars or a missing entry.
std::optional<std::string> XraySidecarSupervisor::continuityWarning(const Uuid& profileID) const {
    const auto entry = entryCopy(profileID);
    if (!entry || !entry->durableRecord || entry->attached) {
        return std::nullopt;
    }
    return std::string(kContinuityWarning);
}

// Grades a route from disk and the guardian only, with no in-memory entry, so a new supervisor can
// use it. Records of version 1 or without a version go to the legacy observer, which needs the
// root identity; only the current version asks the guardian for its status.
RestoredProxyObservation XraySidecarSupervisor::observeRestoredProxyRoute(
    const ProfilePaths& paths, const Uuid& connectionID, const ProcessSnapshot& run,
    const std::optional<LiveProcessIdentity>& rootIdentity) {
    XrayDurableState record;
    try {
        record = durableState_.readOnly(paths);
    } catch (const std::exception&) {
        return unverifiedRoute();
    }
    if (run.profileID != paths.profileID || record.status != XrayDurableState::Status::active ||
        record.connectionID != connectionID) {
        return goneRoute();
    }
    // Without the run's verified root identity a legacy record can never be proved, so it is
    // unverified.
    if (!record.protocolVersion || *record.protocolVersion == 1) {
        if (!rootIdentity) {
            return unverifiedRoute();
        }
        try {
            return LegacyXrayRouteObserver(verifyListener, verifyLegacyBinaries)
                .observe(record, paths, run, *rootIdentity);
        } catch (const std::exception&) {
            return unverifiedRoute();
        }
    }
    if (*record.protocolVersion != GuardianProtocol::kProtocolVersion) {
        return unverifiedRoute();
    }
    // Only the pid is checked here; a gone guardian makes the route gone without contacting its
    // socket.
    if (record.guardianPID && processIsGone(*record.guardianPID)) {
        return goneRoute();
    }
    try {
        const std::string reply = GuardianClient::request(record, GuardianProtocol::kStatus);
        const std::string prefix = std::string(GuardianProtocol::kStatus) + " ";
        // The reply must be the status word, one space, then Base64 of the status; anything else
        // is unverified.
        if (!hasPrefix(reply, prefix)) {
            return unverifiedRoute();
        }
        const auto body = Base64::decode(std::string_view(reply).substr(prefix.size()));
        if (!body) {
            return unverifiedRoute();
        }
        const GuardianStatus status = decodeGuardianStatus(*body);
        // The record must carry a port and generation, and the child Xray the guardian reports
        // must still be current.
        if (!record.loopbackPort || !record.generation || !status.child.isCurrent()) {
            return unverifiedRoute();
        }
        const auto root = LiveProcessIdentity::capture(run.rootPID);
        // The guardian must report an attachment equal to a fresh capture of the run's root; an
        // unattached guardian gives unverified.
        if (!root || !status.attached || *root != *status.attached) {
            return unverifiedRoute();
        }
        if (!verifyListener(status.child.pid, *record.loopbackPort)) {
            return unverifiedRoute();
        }
        // The route is the recorded loopback port as SOCKS5, tagged with the recorded generation
        // and carrying the child's identity.
        ProfileProxyConfiguration proxy(ProfileProxyScheme::socks5, "127.0.0.1", *record.loopbackPort);
        return {RestoredProxyStatus::available,
                ProfileUsageRoute::proxy(std::move(proxy), record.generation), std::nullopt,
                status.child};
    } catch (const std::exception&) {
        return unverifiedRoute();
    }
}

// Passes no root identity, so version-1 or unversioned records always come back unverified here.
RestoredProxyStatus XraySidecarSupervisor::observeRestoredProxy(const ProfilePaths& paths,
                                                                const Uuid& connectionID,
                                                                const ProcessSnapshot& run) {
    return observeRestoredProxyRoute(paths, connectionID, run, std::nullopt).status;
}

// A generation that differs from the current one leaves the sidecar running; nullopt stops
// whatever is there. The entry is removed under lock_ but stopped outside it, since stopping can
// wait for the process to exit.
void XraySidecarSupervisor::stop(const Uuid& profileID, const std::optional<Uuid>& generation) {
    std::optional<Entry> removed;
    {
        const std::lock_guard guard(lock_);
        const auto found = entries_.find(profileID);
        if (found == entries_.end() ||
            (generation && *generation != found->second.handle.generation)) {
            return;
        }
        removed = std::move(found->second);
        entries_.erase(found);
    }
    stopEntry(std::move(*removed));
}

// Guarded sidecars are stopped through the guardian and the record is emptied only after the
// process has exited and only if the record still has this entry's generation, so a newer start's
// record is never overwritten.
void XraySidecarSupervisor::stopEntry(Entry entry) {
    if (!entry.durableRecord || !entry.paths) {
        entry.process->terminate();  // direct mode
        return;
    }
    try {
        GuardianClient::requestStop(*entry.durableRecord);
    } catch (const std::exception&) {
        entry.process->closeLifetimeWriter();
        // A sidecar whose Xray was found dead keeps its record for recover(). Otherwise no
        // answer most likely means that the attached run has just ended and taken the
        // guardian along: its end empties the record as its answer would have.
        if (entry.health.isRecoveryRequired()) {
            return;
        }
    }
    if (!waitForExit(*entry.process)) {
        // Still running: the record stays active for recover(). The lifetime writer
        // closes with the entry all the same.
        return;
    }
    try {
        durableState_.withLockedState(
            *entry.paths, false,
            [&](const XrayDurableState& current, const XrayDurableStateStore::Commit& commit) {
                // A record of another generation belongs to a later start and is left as it is.
                if (current.generation == entry.durableRecord->generation) {
                    commit(XrayDurableState::emptyRecord(entry.handle.profileID));
                }
            });
    } catch (const std::exception&) {
        // Reported by the record: recover() finds it active.
    }
}

// Throws profileRecoveryRequired when the record is still active after the stop, leaving recover()
// as the way out.
void XraySidecarSupervisor::stopAndWait(const Uuid& profileID, const std::optional<Uuid>& generation,
                                        const ProfilePaths& paths) {
    stop(profileID, generation);
    if (hasDurableSidecar(profileID, paths)) {
        throw MorvantaCoreError::profileRecoveryRequired(profileID);
    }
}

// Errs towards true: mismatched paths or an unreadable record count as a sidecar, so callers
// refuse instead of starting over an unknown state. An absent or inactive record counts as none.
bool XraySidecarSupervisor::hasDurableSidecar(const Uuid& profileID, const ProfilePaths& paths) {
    if (paths.profileID != profileID) {
        return true;
    }
    try {
        const auto record = durableState_.read(paths);
        return record && record->status == XrayDurableState::Status::active;
    } catch (const std::exception&) {
        return true;
    }
}

// Runs under the record's lock. It refuses unless the record is active, for this profile, names a
// guardian and a socket path of the form this code creates; then it either clears the record of a
// guardian that has ended, or asks it to stop and polls every 20 ms up to guardianExitTimeout
// (e.g. 200 ms gives about ten looks) before clearing, refusing if it outlives the wait.
void XraySidecarSupervisor::recover(const Uuid& profileID, const ProfilePaths& paths) {
    if (paths.profileID != profileID) {
        throw MorvantaCoreError::profileIdentifierMismatch();
    }
    durableState_.withLockedState(
        paths, false, [&](const XrayDurableState& record, const XrayDurableStateStore::Commit& commit) {
            const auto refused = [&] { return MorvantaCoreError::profileRecoveryRequired(profileID); };
            // A socket path outside the guardian socket directory, or without the morvanta-xray-
            // prefix and .sock suffix, is refused before any liveness check or request.
            const std::string prefix = std::string(GuardianProtocol::kSocketDirectory) + "/morvanta-xray-";
            if (record.status != XrayDurableState::Status::active || record.profileID != profileID ||
                !record.guardianPID || !record.socketPath || !hasPrefix(*record.socketPath, prefix) ||
                !hasSuffix(*record.socketPath, ".sock")) {
                throw refused();
            }
            if (guardianHasEnded(record)) {
                // Looked at twice, so a pid caught between two owners is not taken as gone.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (!guardianHasEnded(record)) {
                    throw refused();
                }
                commit(XrayDurableState::emptyRecord(profileID));
                return;
            }
            GuardianClient::requestStop(record);
            const auto deadline = Steady::now() + guardianExitTimeout;
            while (!guardianHasEnded(record) && Steady::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // A guardian that answered STOP but is still there keeps the record active and the
            // call refuses.
            if (!guardianHasEnded(record)) {
                throw refused();
            }
            commit(XrayDurableState::emptyRecord(profileID));
        });
}

}  // namespace morvanta
