#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/foundation/LiveProcessIdentity.h"
#include "core/foundation/ProfilePaths.h"
#include "core/supervision/ProcessSnapshot.h"
#include "core/supervision/ProfileUsageRoute.h"

namespace morvanta {

// A run found again from its launch lease after Morvanta restarted.
struct ProfileRuntimeObservation {
    ProcessSnapshot snapshot;
    ProfileUsageRoute usageRoute;        // read from the live argument vector
    LiveProcessIdentity rootIdentity;    // captured during the observation

    bool operator==(const ProfileRuntimeObservation&) const = default;
};

// Decides from a profile's launch lease and the live process table whether the recorded
// run is still the very same process, and which route it uses. Holds no state, takes no
// lock and writes nothing; calls block on the file system and the process table, so keep
// them off the interface thread.
class ProfileRuntimeObserver {
public:
    // The largest lease that is read; a larger one is refused rather than read.
    static constexpr std::size_t kMaximumLeaseBytes = 16384;

    // Errors of validating the base and the profile's tree (the logs directory included)
    // pass through unchanged; every later doubt is profileRecoveryRequired for the profile:
    // the lease must be the user's private regular file with one link and no ACL, name a
    // live group leader running `executableURL` (links resolved) with exactly the
    // profile's "--user-data-dir=" switch, carry that process's identity (or, in an older
    // lease, a start time that fits), and stay the same file with the same bytes, and the
    // process the same one, until the end.
    [[nodiscard]] ProfileRuntimeObservation observeWithRoute(
        const ProfilePaths& paths, const std::filesystem::path& executableURL) const;
    // observeWithRoute without the route.
    [[nodiscard]] ProcessSnapshot observe(const ProfilePaths& paths,
                                          const std::filesystem::path& executableURL) const;

    // Whether a process that started at `processStart` (seconds since 1970) may be the one
    // a lease without identity recorded at `startedAt`: from 0.01 s before to 60 s after,
    // both ends included.
    [[nodiscard]] static bool startFitsLease(double processStart, double startedAt) noexcept;
};

// The one "--user-data-dir=" switch of an argument vector must name `userData` exactly;
// none, two (even equal ones) or another directory fail.
[[nodiscard]] bool namesOnlyUserDataDirectory(const std::vector<std::string>& arguments,
                                              const std::filesystem::path& userData);

// The arguments of a profile's launched application, from its live arguments (as
// liveArguments reads them), when its one "--user-data-dir=" switch names `userData`;
// absent otherwise. Every reader of a launched application's arguments goes through here.
//
// Chromium rewrites its argument area to set its process title: the kernel then shows the
// arguments joined by spaces and ended by one zero byte, which reads as a single argument.
// A lone argument is therefore split again at its spaces, except that
// "--user-data-dir=<userData>" stays whole where it begins the text or follows a space and
// is followed by a space or the end, so a profile path with spaces is not cut. Where any
// other argument with spaces ended cannot be known any more: the caller relies on this only
// for a process whose recorded identity (pid, start time, executable) it has matched.
[[nodiscard]] std::optional<std::vector<std::string>> profileApplicationArguments(
    const std::vector<std::string>& liveArguments, const std::filesystem::path& userData);

}  // namespace morvanta
