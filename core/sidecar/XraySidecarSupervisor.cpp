/*
 * Starts, proves and tracks Xray sidecars, one entry per profile in entries_ under lock_. A
 * guarded start runs inside the profile's durable-state lock: it commits an active record before
 * the guardian gets anything, sends the activation line, reads READY for Xray's pid, then
 * preflight polls until that pid listens on the chosen port and an egress probe through it
 * answers. A direct start skips the record and the guardian and runs Xray itself. A failed start
 * undoes as much as it got through (closing the lifetime writer, STOP, waiting for exit, clearing
 * the record) and rethrows as MorvantaCoreError.
 */
#include "core/sidecar/XraySidecarSupervisor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "core/foundation/MainBundle.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/UnicodeText.h"
#include "core/profiles/CurlProcessRunner.h"
#include "core/profiles/ProfileNetworkRouteProbe.h"
#include "core/proxy/GuardianActivation.h"
#include "core/proxy/GuardianClient.h"
#include "core/proxy/GuardianProtocol.h"
#include "core/sidecar/LiveProcessTree.h"
#include "core/sidecar/SidecarProcess.h"
#include "platform/UniqueFd.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using platform::UniqueFd;
using Steady = std::chrono::steady_clock;

}  // namespace

// Both default resolvers capture the resources directory once, here; every later call checks the
// file again with validateBinary.
XraySidecarSupervisor::XraySidecarSupervisor()
    : resolveBinary(bundledProgram(mainBundleResourcesDirectory(), kXrayProgramName)),
      probe([](std::uint16_t port) { return curlEgressProbe(port); }),
      verifyListener(&liveListenerVerifier),
      resolveGuardian(bundledProgram(mainBundleResourcesDirectory(), kGuardianProgramName)),
      now([] { return Clock::now(); }) {}

// Entries are swapped out under lock_ and their writers closed after it is released, so no pipe is
// closed while the lock is held.
XraySidecarSupervisor::~XraySidecarSupervisor() {
    std::map<Uuid, Entry> taken;
    {
        const std::lock_guard guard(lock_);
        taken.swap(entries_);
    }
    for (auto& [profileID, entry] : taken) {
        entry.process->closeLifetimeWriter();
    }
}

XraySidecarSupervisor::ResolveProgram XraySidecarSupervisor::bundledProgram(
    std::optional<fs::path> resourcesDirectory, std::string_view name) {
    // The name is copied into a std::string because the string_view need not outlive this call.
    return [resourcesDirectory = std::move(resourcesDirectory), name = std::string(name)] {
        if (!resourcesDirectory) {
            throw MorvantaCoreError::xrayUnavailable();
        }
        fs::path path = *resourcesDirectory / name;
        validateBinary(path);
        return path;
    };
}

void XraySidecarSupervisor::initializeManagedProfile(const ProfilePaths& paths) {
    durableState_.initializeManaged(paths);
}

XraySidecarHandle XraySidecarSupervisor::start(const Uuid& profileID, const Uuid& connectionID,
                                               const VLESSRealityConfiguration& configuration,
                                               const ProfilePaths& paths) {
    // Checked before any lock or process, so paths of another profile never reach this profile's
    // record.
    if (paths.profileID != profileID) {
        throw MorvantaCoreError::profileIdentifierMismatch();
    }
    // An empty resolveGuardian selects direct mode, which neither reads nor writes the durable
    // record.
    if (!resolveGuardian) {
        return startDirect(profileID, connectionID, configuration);
    }
    // Resolved before withLockedState, so a missing or unsafe guardian throws xrayUnavailable
    // before the record is touched.
    const fs::path guardian = resolveGuardian();
    return durableState_.withLockedState(
        paths, false, [&](const XrayDurableState& current, const XrayDurableStateStore::Commit& commit) {
            return startGuarded(current, commit, profileID, connectionID, configuration, paths,
                                guardian);
        });
}

XraySidecarHandle XraySidecarSupervisor::startGuarded(
    const XrayDurableState& current, const XrayDurableStateStore::Commit& commit,
    const Uuid& profileID, const Uuid& connectionID, const VLESSRealityConfiguration& configuration,
    const ProfilePaths& paths, const fs::path& guardian) {
    // An active durable record (perhaps left by an earlier instance) and an entry in memory both
    // count as running.
    if (current.status == XrayDurableState::Status::active) {
        throw MorvantaCoreError::alreadyRunning(profileID);
    }
    {
        const std::lock_guard guard(lock_);
        if (entries_.contains(profileID)) {
            throw MorvantaCoreError::alreadyRunning(profileID);
        }
    }
    const fs::path xray = resolveBinary();
    // The port is only known to be free at this moment; if something else takes it before Xray
    // binds, the listener check never passes and the start fails at the preflight deadline.
    const std::uint16_t port = allocateLoopbackPort();
    const Uuid generation = Uuid::random();
    const std::string capability = GuardianProtocol::newCapability();
    const std::string socketPath = GuardianProtocol::socketPath(generation);

    std::shared_ptr<SidecarProcess> process;
    std::optional<XrayDurableState> record;
    try {
        process = SidecarProcess::startGuardian(guardian, xray, socketPath);
        const auto guardianIdentity = LiveProcessIdentity::capture(process->pid());
        // A guardian whose identity cannot be captured fails the start before any record is
        // written.
        if (!guardianIdentity) {
            throw MorvantaCoreError::proxyPreflightFailed();
        }
        XrayDurableState active = XrayDurableState::emptyRecord(profileID);
        active.status = XrayDurableState::Status::active;
        active.connectionID = connectionID;
        active.generation = generation;
        active.guardianPID = process->pid();
        active.loopbackPort = port;
        active.socketPath = socketPath;
        active.capability = capability;
        active.protocolVersion = GuardianProtocol::kProtocolVersion;
        active.guardianIdentity = guardianIdentity;
        // record is set before commit, so even a failing commit makes the cleanup below treat the
        // record as possibly written.
        record = active;
        // Durable before the guardian has been handed anything.
        commit(active);

        const std::string activation = encodeActivationLine(
            GuardianActivation{capability, configuration.xrayJSON(port), generation});
        // The write, the READY wait and the preflight each get a fresh preflightTimeout of their
        // own, so a slow start can last several such windows.
        process->writeInput(activation + "\n", Steady::now() + preflightTimeout);

        const std::string ready = process->readReadyLine(preflightTimeout);
        // READY names Xray's pid; a line that does not parse fails the start.
        const auto childPID = GuardianProtocol::parseReadyLine(ready);
        if (!childPID) {
            throw MorvantaCoreError::proxyPreflightFailed();
        }
        // The listener is checked on Xray's pid, while the guardian is the process watched for an
        // early end.
        const std::string answer = preflight(*childPID, port, *process);
        // After the preflight, so an answer that is no address fails at once.
        if (!isIPAddress(answer)) {
            throw MorvantaCoreError::proxyPreflightFailed();
        }
        const auto childIdentity = LiveProcessIdentity::capture(*childPID);
        if (!childIdentity) {
            throw MorvantaCoreError::proxyPreflightFailed();
        }
        const XraySidecarHandle handle{profileID, connectionID, generation, *childPID, port,
                                       childIdentity};
        // The entry's first health reuses the preflight's answer, with lastProbeAt set to the same
        // time.
        const auto checkedAt = now();
        Entry entry{handle,     process,   paths, record, checkedAt,
                    VLESSRuntimeHealth::available(answer, checkedAt),
                    std::make_shared<std::mutex>(), false};
        // Checked again under lock_ because another thread may have added an entry while this
        // start ran unlocked; the losing start then throws alreadyRunning and goes through the
        // cleanup below.
        const std::lock_guard guard(lock_);
        if (entries_.contains(profileID)) {
            throw MorvantaCoreError::alreadyRunning(profileID);
        }
        entries_.emplace(profileID, std::move(entry));
        return handle;
    } catch (const std::exception& failure) {
        if (process) {
            // Without its input the guardian ends: before activation at once, afterwards
            // after stopping Xray (no run is attached yet).
            process->closeLifetimeWriter();
            // STOP is sent through the record, so it is only tried once a record was built, and
            // only to a guardian still running.
            if (record && process->isRunning()) {
                try {
                    GuardianClient::requestStop(*record);
                } catch (const std::exception&) {
                    // The guardian may already be on its way out.
                }
            }
            if (record) {
                // The record is emptied only when the guardian is seen to exit within
                // guardianExitTimeout; otherwise it stays active.
                if (waitForExit(*process)) {
                    try {
                        commit(XrayDurableState::emptyRecord(profileID));
                    } catch (const std::exception&) {
                        // recover() deals with a record left active.
                    }
                }
            }
        }
        // A MorvantaCoreError is rethrown as MorvantaCoreError; any other exception, such as
        // std::system_error from the pipes, becomes proxyPreflightFailed.
        if (const auto* coreError = dynamic_cast<const MorvantaCoreError*>(&failure)) {
            throw *coreError;
        }
        throw MorvantaCoreError::proxyPreflightFailed();
    }
}

XraySidecarHandle XraySidecarSupervisor::start(const Uuid& profileID, const Uuid& connectionID,
                                               const VLESSRealityConfiguration& configuration) {
    return startDirect(profileID, connectionID, configuration);
}

XraySidecarHandle XraySidecarSupervisor::startDirect(const Uuid& profileID, const Uuid& connectionID,
                                                     const VLESSRealityConfiguration& configuration) {
    {
        const std::lock_guard guard(lock_);
        if (entries_.contains(profileID)) {
            throw MorvantaCoreError::alreadyRunning(profileID);
        }
    }
    const fs::path xray = resolveBinary();
    const std::uint16_t port = allocateLoopbackPort();
    std::shared_ptr<SidecarProcess> process;
    try {
        // Any failure to spawn or feed Xray is reported as proxyPreflightFailed; startXray has
        // already terminated a child it could not feed.
        process = SidecarProcess::startXray(xray, configuration.xrayJSON(port),
                                            Steady::now() + preflightTimeout);
    } catch (const std::exception&) {
        throw MorvantaCoreError::proxyPreflightFailed();
    }
    try {
        // In direct mode the watched process and the listener's owner are the same Xray pid.
        const std::string answer = preflight(process->pid(), port, *process);
        const auto identity = LiveProcessIdentity::capture(process->pid());
        if (!isIPAddress(answer) || !identity) {
            throw MorvantaCoreError::proxyPreflightFailed();
        }
        // A fresh generation is made for the handle even though nothing is recorded under it.
        const XraySidecarHandle handle{profileID, connectionID, Uuid::random(), process->pid(), port,
                                       identity};
        const auto checkedAt = now();
        // Empty paths and record are what mark an entry as direct mode.
        Entry entry{handle,       process,      std::nullopt, std::nullopt, checkedAt,
                    VLESSRuntimeHealth::available(answer, checkedAt),
                    std::make_shared<std::mutex>(), false};
        const std::lock_guard guard(lock_);
        if (entries_.contains(profileID)) {
            throw MorvantaCoreError::alreadyRunning(profileID);
        }
        entries_.emplace(profileID, std::move(entry));
        return handle;
    } catch (const std::exception& failure) {
        // Unlike a guarded start, a failure terminates Xray outright, since nothing else would end
        // it.
        process->terminate();
        if (const auto* coreError = dynamic_cast<const MorvantaCoreError*>(&failure)) {
            throw *coreError;
        }
        throw MorvantaCoreError::proxyPreflightFailed();
    }
}

// Returns the first probe answer, unchecked (callers test it is an address). Each pass fails at
// once if the watched process has ended, then checks the listener and probes egress only when it
// listens; exceptions from either check count as misses.
std::string XraySidecarSupervisor::preflight(std::int32_t processID, std::uint16_t port,
                                             SidecarProcess& watched) {
    const auto started = Steady::now();
    const auto deadline = started + preflightTimeout;
    for (;;) {
        if (!watched.isRunning()) {
            throw MorvantaCoreError::proxyPreflightFailed();
        }
        bool listening = false;
        try {
            listening = verifyListener(processID, port);
        } catch (const std::exception&) {
            // A miss.
        }
        if (listening) {
            try {
                return probe(port);
            } catch (const std::exception&) {
                // A miss.
            }
        }
        if (listening) {
            std::this_thread::sleep_for(preflightPause);
        } else {
            // Pause after a missing listener: with the defaults of 1 ms and 20 ms, the first 20 ms
            // of the preflight poll about every millisecond, later passes every 20 ms.
            std::this_thread::sleep_for(Steady::now() - started < listenerPollLimit
                                            ? listenerPollInterval
                                            : listenerPollLimit);
        }
        // Checked after the pause, so every call makes at least one attempt, and a probe begun
        // just before the deadline can run past it by as long as the probe takes.
        if (Steady::now() >= deadline) {
            throw MorvantaCoreError::proxyPreflightFailed();
        }
    }
}

bool XraySidecarSupervisor::waitForExit(SidecarProcess& process) {
    // Deadline of guardianExitTimeout, 4 s by default, polled every 10 ms by waitUntilEnded.
    const auto deadline = Steady::now() + guardianExitTimeout;
    return process.waitUntilEnded(deadline);
}

void XraySidecarSupervisor::validateBinary(const fs::path& path) {
    // lstat reports a symbolic link as such, so S_ISREG rejects it; the mask 022 is the group and
    // other write bits; access tests execution with the real user and group ids.
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        (status.st_mode & 022) != 0 || ::access(path.c_str(), X_OK) != 0) {
        throw MorvantaCoreError::xrayUnavailable();
    }
}

const std::string& XraySidecarSupervisor::egressEchoURL() {
    // One IP-echo service for the route probe and the sidecar.
    return ProfileNetworkRouteProbe::endpoint();
}

std::string XraySidecarSupervisor::curlEgressProbe(std::uint16_t port, const std::string& url) {
    CurlProcessRunner runner;
    runner.executable = kCurlExecutable;
    runner.maximumOutputBytes = kMaximumProbeAnswerBytes;
    // curl's own limit is 8 s; the rest is for starting and ending it.
    runner.deadline = std::chrono::seconds(10);
    // --fail turns an HTTP error status into a failure, and --socks5-hostname lets the proxy
    // resolve the echo host; the runner caps the answer at kMaximumProbeAnswerBytes.
    const std::string output =
        runner.run({"--fail", "--silent", "--show-error", "--max-time", "8", "--socks5-hostname",
                    "127.0.0.1:" + std::to_string(port), url});
    // Invalid UTF-8 is rejected before trimming, so only text answers reach isIPAddress.
    if (!UnicodeText::isValidUtf8(output)) {
        throw MorvantaCoreError::proxyPreflightFailed();
    }
    return std::string(UnicodeText::trimmingWhitespaceAndLineBreaks(output));
}

bool XraySidecarSupervisor::liveListenerVerifier(std::int32_t pid, std::uint16_t port) {
    return liveLoopbackListener(pid, port);
}

bool XraySidecarSupervisor::isIPAddress(const std::string& text) {
    // An in6_addr is large enough for either family, so one buffer serves both attempts; inet_pton
    // returns 1 only for a well-formed address.
    in6_addr buffer{};
    return ::inet_pton(AF_INET, text.c_str(), &buffer) == 1 ||
           ::inet_pton(AF_INET6, text.c_str(), &buffer) == 1;
}

std::uint16_t XraySidecarSupervisor::allocateLoopbackPort() {
    // SOCK_CLOEXEC keeps any child started meanwhile from inheriting this socket.
    const UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) {
        throw MorvantaCoreError::proxyPreflightFailed();
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed address asks for port 0, so bind lets the kernel pick a free loopback port, read
    // back with getsockname; the socket closes on return, leaving the port free for Xray to bind.
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw MorvantaCoreError::proxyPreflightFailed();
    }
    return ntohs(address.sin_port);
}

}  // namespace morvanta
