/*
 * Decides whether a route recorded by a sidecar without protocol version 2 still stands. It
 * compares the record and the run snapshot with a walk through the process table, from the root to
 * the guardian to the guardian's single Xray child. Every lookup goes through the public operation
 * fields, so tests can replace any of them. A failed check throws the private RouteRefused, which
 * observe's single catch turns into proxyDisconnected. Exceptions thrown by the operations
 * themselves are not caught and reach the caller as they are.
 */
#include "core/sidecar/LegacyXrayRouteObserver.h"

#include <filesystem>
#include <memory>
#include <utility>

#include "core/foundation/MorvantaCoreError.h"
#include "core/proxy/GuardianProtocol.h"
#include "core/proxy/XrayDurableStateStore.h"
#include "core/sidecar/LiveProcessTree.h"
#include "core/supervision/ProfileRuntimeObserver.h"
#include "core/supervision/ProfileUsageRoute.h"

namespace morvanta {
namespace {

// A guardian is accepted only if its executable path ends with this suffix, and Xray is then
// expected in the same directory.
constexpr std::string_view kGuardianSuffix = "/Contents/Resources/morvanta-xray-guardian";

// Thrown only by require. Because it is a type of its own, the catch in observe cannot swallow
// errors thrown by the injected operations.
struct RouteRefused {};

void require(bool condition) {
    if (!condition) {
        throw RouteRefused{};
    }
}

// Compares (seconds, microseconds) pairs lexicographically, so (200, 1) is later than (200, 0).
// Equal instants count as no later, so a tie passes.
bool startedNoLaterThan(const LiveProcessIdentity& a, const LiveProcessIdentity& b) {
    return std::pair(a.startSeconds, a.startMicroseconds) <=
           std::pair(b.startSeconds, b.startMicroseconds);
}

}  // namespace

// The live lookups become the defaults. Every field stays public and assignable afterwards.
LegacyXrayRouteObserver::LegacyXrayRouteObserver(VerifyListener listenerCheck,
                                                 VerifyBinaries binariesCheck)
    : identity(LiveProcessIdentity::capture),
      arguments(liveArguments),
      children(liveChildren),
      verifyBinaries(std::move(binariesCheck)),
      readState([](const ProfilePaths& paths) {
          // A store of its own: the read takes only the file's shared lock.
          return XrayDurableStateStore().readOnly(paths);
      }),
      verifyListener(std::move(listenerCheck)) {}

// Adapts the one-argument liveChildProcesses, with its default maximum, to the Children signature.
std::optional<std::vector<std::int32_t>> LegacyXrayRouteObserver::liveChildren(std::int32_t pid) {
    return liveChildProcesses(pid);
}

RestoredProxyObservation LegacyXrayRouteObserver::observe(
    const XrayDurableState& record, const ProfilePaths& paths, const ProcessSnapshot& run,
    const LiveProcessIdentity& verifiedRoot) const {
    try {
        // A missing protocol version counts as version 1. The record, the run and the paths must
        // all name the same profile.
        require((!record.protocolVersion || *record.protocolVersion == 1) &&
                record.status == XrayDurableState::Status::active &&
                record.profileID == paths.profileID && run.profileID == paths.profileID &&
                run.state == ProcessRunState::running);
        // Every optional that is dereferenced below must be present. Port 0 is refused here,
        // before the proxy configuration is built from the port.
        require(record.generation && record.loopbackPort && *record.loopbackPort != 0 &&
                record.guardianPID);
        // The socket path must equal exactly the path GuardianProtocol derives from the
        // generation, so any other spelling of it is refused.
        require(record.socketPath &&
                *record.socketPath == GuardianProtocol::socketPath(*record.generation));

        // The root must be the very process the caller verified, must match the run's recorded
        // group and must lead that group.
        const auto root = identity(run.rootPID);
        require(root && *root == verifiedRoot && root->group == run.processGroupID &&
                root->pid == root->group);
        const auto guardian = identity(*record.guardianPID);
        require(guardian && guardian->uid == root->uid &&
                guardian->bootSessionID == root->bootSessionID);
        const auto rootArguments = arguments(root->pid);
        require(rootArguments.has_value());
        // Reduces the root's command line to what applies to this profile's user-data directory.
        // Getting no result refuses the route.
        const auto applicationArguments =
            profileApplicationArguments(*rootArguments, paths.userData);
        require(applicationArguments.has_value());
        const auto guardianArguments = arguments(guardian->pid);
        require(guardianArguments.has_value());
        // Exactly one child is required, and that child is taken to be Xray.
        const auto guardianChildren = children(guardian->pid);
        require(guardianChildren && guardianChildren->size() == 1);
        const auto xray = identity(guardianChildren->front());
        require(xray && xray->uid == root->uid && xray->bootSessionID == guardian->bootSessionID);
        const auto xrayArguments = arguments(xray->pid);
        require(xrayArguments.has_value());

        // Xray's expected path is built from the guardian's own executable, which ties Xray's
        // arguments and executable to the guardian's directory.
        const std::string xrayPath =
            (std::filesystem::path(guardian->executable).parent_path() / "xray").string();
        // An invalid port throws its own error, which the caller sees unchanged.
        const ProfileProxyConfiguration proxy(ProfileProxyScheme::socks5, "127.0.0.1",
                                              *record.loopbackPort);
        require(guardian->executable.ends_with(kGuardianSuffix));
        require(*guardianArguments == std::vector<std::string>{guardian->executable, "--xray",
                                                               xrayPath, "--socket",
                                                               *record.socketPath} &&
                xray->executable == xrayPath);
        require(*xrayArguments == std::vector<std::string>{xrayPath, "run", "-config", "stdin:"});
        // The root's proxy switch must describe the same loopback SOCKS5 proxy as the recorded
        // port.
        require(ProfileUsageRoute::observed(*applicationArguments) ==
                ProfileUsageRoute::proxy(proxy));
        // The start order must be guardian, then Xray, then root, so a process that started after
        // the root in Xray's place is refused.
        require(startedNoLaterThan(*guardian, *xray) && startedNoLaterThan(*xray, *root));
        require(verifyBinaries(*guardian, *xray));
        require(verifyListener(xray->pid, *record.loopbackPort));

        // Second look: everything the decision rests on must be unchanged.
        require(identity(root->pid) == root && identity(guardian->pid) == guardian &&
                identity(xray->pid) == xray);
        // Comparing the optionals also compares their presence, so a lookup that becomes
        // unreadable counts as a change.
        require(arguments(root->pid) == rootArguments &&
                arguments(guardian->pid) == guardianArguments &&
                arguments(xray->pid) == xrayArguments);
        require(children(guardian->pid) == guardianChildren);
        // Reads the record again through readState; any field that differs from the caller's copy
        // refuses the route.
        require(readState(paths) == record);

        return RestoredProxyObservation{RestoredProxyStatus::available,
                                        ProfileUsageRoute::proxy(proxy, record.generation),
                                        LegacyProxyIdentity{*guardian, *xray}, *xray};
    } catch (const RouteRefused&) {
        // Only RouteRefused is converted here; every other exception passes through unchanged.
        throw MorvantaCoreError::proxyDisconnected();
    }
}

}  // namespace morvanta
