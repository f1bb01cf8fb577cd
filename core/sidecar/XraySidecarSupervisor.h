#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/foundation/LiveProcessIdentity.h"
#include "core/foundation/ProfilePaths.h"
#include "core/foundation/Uuid.h"
#include "core/foundation/VLESSRuntimeHealth.h"
#include "core/proxy/RestoredProxyStatus.h"
#include "core/proxy/VLESSRealityConfiguration.h"
#include "core/proxy/XrayDurableState.h"
#include "core/proxy/XrayDurableStateStore.h"
#include "core/sidecar/XraySidecarHandle.h"
#include "core/supervision/ProcessSnapshot.h"
#include "core/supervision/RestoredProxyObservation.h"

namespace morvanta {

class SidecarProcess;

// Owns the Xray sidecars of one Morvanta instance. A start normally launches
// morvanta-xray-guardian, which starts Xray; the guardian is recorded at once in the
// profile's durable sidecar record, so a later instance can find, stop or recover it. The
// start proves that Xray listens on its loopback port and reaches the internet before it
// returns. Afterwards the supervisor keeps one entry per profile for health checks,
// attaching the launched run, stopping and recovery.
//
// Every call blocks (processes, sockets, file locks) and belongs on a background thread;
// calls for different profiles, and for the same one, may come from several threads.
class XraySidecarSupervisor {
public:
    using Clock = std::chrono::system_clock;
    using ResolveProgram = std::function<std::filesystem::path()>;
    // The egress check through a loopback SOCKS port: the answer text, or throws.
    using Probe = std::function<std::string(std::uint16_t port)>;
    // Whether process `pid` listens on 127.0.0.1:`port`; may throw.
    using VerifyListener = std::function<bool(std::int32_t pid, std::uint16_t port)>;
    using Now = std::function<Clock::time_point()>;

    static constexpr std::string_view kContinuityWarning =
        "Proxy continuity could not be confirmed. Keep Morvanta open while this profile is running.";
    // The programs the default resolvers look for among the running bundle's resources
    // (Contents/Resources): the build puts the guardian there, the user adds Xray.
    static constexpr std::string_view kXrayProgramName = "xray";
    static constexpr std::string_view kGuardianProgramName = "morvanta-xray-guardian";
    static constexpr const char* kCurlExecutable = "/usr/bin/curl";
    // The largest egress answer accepted.
    static constexpr std::size_t kMaximumProbeAnswerBytes = 128;

    // The live functions: programs of the running bundle, curl and /proc.
    XraySidecarSupervisor();
    // Closes every entry's lifetime writer: a guardian without an attached run then stops
    // its Xray. Nothing is signalled and no record is written.
    ~XraySidecarSupervisor();
    XraySidecarSupervisor(const XraySidecarSupervisor&) = delete;
    XraySidecarSupervisor& operator=(const XraySidecarSupervisor&) = delete;

    // Replaceable before the first call; each must be callable from any thread.
    ResolveProgram resolveBinary;
    Probe probe;
    VerifyListener verifyListener;
    ResolveProgram resolveGuardian;
    Now now;
    // Bound of the READY wait and of the preflight window.
    std::chrono::milliseconds preflightTimeout{12000};
    // The pause after a listener check that found none: listenerPollInterval during the
    // first listenerPollLimit of the preflight, listenerPollLimit after it. A check reads
    // only /proc and the kernel's socket table, and Xray's start is not to be slept
    // through: it usually listens within milliseconds, and a loaded machine stretches it
    // past 100 ms, where a longer pause would add most of itself again.
    std::chrono::milliseconds listenerPollInterval{1};
    std::chrono::milliseconds listenerPollLimit{20};
    // After a failed egress probe.
    std::chrono::milliseconds preflightPause{150};
    // How long a guardian may take to exit after STOP (and after its input ends in a
    // failed start).
    std::chrono::milliseconds guardianExitTimeout{4000};

    // Creates the profile's sidecar record files where missing; the record is not changed.
    void initializeManagedProfile(const ProfilePaths& paths);

    // Starts the profile's sidecar through the guardian (directly, as the overload below,
    // when resolveGuardian is empty) and proves it. Throws profileIdentifierMismatch (paths of
    // another profile), xrayUnavailable (guardian or Xray missing or unsafe),
    // alreadyRunning (a sidecar is recorded or running), proxyPreflightFailed, or the
    // record store's errors. A failed start leaves no entry; its record is empty again once
    // the guardian has exited, else still active for recover().
    XraySidecarHandle start(const Uuid& profileID, const Uuid& connectionID,
                            const VLESSRealityConfiguration& configuration,
                            const ProfilePaths& paths);

    // Direct mode: Xray started and proved by the supervisor itself, with nothing recorded
    // and nothing tying its life to ours; it runs until stop() or its own end. Throws
    // alreadyRunning, xrayUnavailable or proxyPreflightFailed.
    XraySidecarHandle start(const Uuid& profileID, const Uuid& connectionID,
                            const VLESSRealityConfiguration& configuration);

    // A regular file (a symbolic link is not followed), writable by its owner only among
    // user and group bits (no group or other write), and executable by us; else
    // xrayUnavailable. Ownership is not checked.
    static void validateBinary(const std::filesystem::path& path);

    // A resolver of the program `name` in `resourcesDirectory`, checked with validateBinary
    // at every call; xrayUnavailable without a directory (the running program unknown).
    static ResolveProgram bundledProgram(std::optional<std::filesystem::path> resourcesDirectory,
                                         std::string_view name);

    // The IP-echo service the egress probe asks over HTTPS.
    static const std::string& egressEchoURL();
    // curl through the SOCKS port (names resolved through the proxy), at most 128 bytes of
    // answer, trimmed. Throws proxyPreflightFailed.
    static std::string curlEgressProbe(std::uint16_t port,
                                       const std::string& url = egressEchoURL());
    // Whether `pid` holds a socket listening on 127.0.0.1:`port` (see
    // liveLoopbackListener); anything it cannot read answers false.
    static bool liveListenerVerifier(std::int32_t pid, std::uint16_t port);
    // An IPv4 or IPv6 address in text form.
    static bool isIPAddress(const std::string& text);
    // A port on 127.0.0.1 that the kernel had free a moment ago. Throws proxyPreflightFailed.
    static std::uint16_t allocateLoopbackPort();

    // The running sidecar's handle.
    [[nodiscard]] std::optional<XraySidecarHandle> handle(const Uuid& profileID) const;

    // The sidecar's health, probed again only when `minimumProbeInterval` has passed since
    // the last check; recoveryRequired is final for an entry. None without an entry, or
    // when the entry was replaced or stopped during the call.
    std::optional<VLESSRuntimeHealth> runtimeHealth(const Uuid& profileID,
                                                    double minimumProbeInterval);
    // runtimeHealth's external address; proxyDisconnected when it is not available.
    std::optional<std::string> assertHealthy(const Uuid& profileID, double minimumProbeInterval);

    // Hands the launched run to the guardian, so Xray lives as long as the run. Throws
    // proxyDisconnected, or the errors of the run observation and of the request.
    void attach(const Uuid& profileID, const ProcessSnapshot& run);
    // kContinuityWarning while a guardian-mode sidecar has no attached run.
    [[nodiscard]] std::optional<std::string> continuityWarning(const Uuid& profileID) const;

    // The route of a run that an earlier instance started, from the durable record and the
    // process table only. Never throws: doubts give unverified, a gone sidecar unavailable.
    RestoredProxyObservation observeRestoredProxyRoute(
        const ProfilePaths& paths, const Uuid& connectionID, const ProcessSnapshot& run,
        const std::optional<LiveProcessIdentity>& rootIdentity);
    RestoredProxyStatus observeRestoredProxy(const ProfilePaths& paths, const Uuid& connectionID,
                                             const ProcessSnapshot& run);

    // Removes the entry (only one of `generation`, when given) and stops its sidecar.
    // Reports nothing.
    void stop(const Uuid& profileID, const std::optional<Uuid>& generation);
    // stop, then profileRecoveryRequired when the record still shows a sidecar.
    void stopAndWait(const Uuid& profileID, const std::optional<Uuid>& generation,
                     const ProfilePaths& paths);
    // Whether the record shows (or may show) a sidecar: true when in doubt.
    bool hasDurableSidecar(const Uuid& profileID, const ProfilePaths& paths);
    // Clears the active record of a sidecar an earlier start left: a dead guardian's at
    // once, a live one's after STOP and its exit. Throws profileIdentifierMismatch,
    // profileRecoveryRequired, or the store's and the STOP exchange's errors.
    void recover(const Uuid& profileID, const ProfilePaths& paths);

private:
    struct Entry {
        XraySidecarHandle handle;
        std::shared_ptr<SidecarProcess> process;
        std::optional<ProfilePaths> paths;
        std::optional<XrayDurableState> durableRecord;
        Clock::time_point lastProbeAt;
        VLESSRuntimeHealth health;
        std::shared_ptr<std::mutex> probeLock;
        bool attached = false;
    };

    XraySidecarHandle startGuarded(const XrayDurableState& current,
                                   const XrayDurableStateStore::Commit& commit,
                                   const Uuid& profileID, const Uuid& connectionID,
                                   const VLESSRealityConfiguration& configuration,
                                   const ProfilePaths& paths,
                                   const std::filesystem::path& guardian);
    XraySidecarHandle startDirect(const Uuid& profileID, const Uuid& connectionID,
                                  const VLESSRealityConfiguration& configuration);
    std::string preflight(std::int32_t processID, std::uint16_t port,
                          SidecarProcess& watched);
    std::optional<Entry> entryCopy(const Uuid& profileID) const;
    void stopEntry(Entry entry);
    bool waitForExit(SidecarProcess& process);

    mutable std::mutex lock_;
    XrayDurableStateStore durableState_;
    std::map<Uuid, Entry> entries_;
};

}  // namespace morvanta
