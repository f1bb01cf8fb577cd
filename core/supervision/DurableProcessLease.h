#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/foundation/LiveProcessIdentity.h"
#include "core/foundation/Uuid.h"

namespace morvanta {

// What a launch lease (.launch.lock) says about its run once the run was under way: the
// lease's last line, "running", checked against its "starting" line.
struct DurableProcessLease {
    Uuid runID;
    double startedAt = 0;  // seconds since 1970
    std::int32_t rootPID = 0;
    std::int32_t processGroupID = 0;
    std::string state;
    std::optional<LiveProcessIdentity> identity;

    bool operator==(const DurableProcessLease&) const = default;
};

// Strict reading of the bytes of a launch lease. Absent unless all of this holds:
// - the bytes are valid UTF-8;
// - split at line feeds, with empty pieces dropped, there are one or two lines, each a
//   JSON object without a repeated key;
// - the last line has a UUID text "runID" (either letter case), a number "startedAt",
//   integers "rootPID" and "processGroupID" in the 32-bit range, the string "state" =
//   "running" and, optionally, an "identity" object in LiveProcessIdentity's JSON form
//   (null counts as absent); other keys are ignored;
// - with two lines, the first has "state" = "starting", the same run id and a
//   "startedAt" that is the very same double (1709294400 and 1709294400.0 are equal).
// A lease that holds only its "starting" line is never accepted: its process may have
// been spawned without the lease naming it. Never throws.
std::optional<DurableProcessLease> parseDurableProcessLease(std::string_view bytes) noexcept;

// What a lease says of a launch cut before its run was named: its "starting" line alone.
struct StartingProcessLease {
    Uuid runID;
    double startedAt = 0;  // seconds since 1970

    bool operator==(const StartingProcessLease&) const = default;
};

// Strict reading of a lease that holds only its first line: valid UTF-8, exactly one
// non-empty line, a JSON object without a repeated key with a UUID text "runID", a number
// "startedAt" and "state" = "starting"; other keys are ignored. Such a lease names no
// process: whether its launch can still be under way is for its reader to find out (see
// StaleLeaseRecovery). Never throws.
std::optional<StartingProcessLease> parseStartingProcessLease(std::string_view bytes) noexcept;

}  // namespace morvanta
