#pragma once

#include <cstdint>
#include <vector>

#include "core/foundation/ProcessRuntime.h"

namespace morvanta {

// The production process runtime. It holds no state and may be used from any thread,
// with or without a supervisor (the guardian program uses it through
// LiveProcessIdentity::sessionHasEnded).
class DarwinProcessRuntime : public ProcessRuntime {
public:
    // Every process whose process group is `group`, in ascending pid order. A zombie that
    // its parent has not reaped yet is still a member: it holds the group id until it is
    // reaped, and the supervisor relies on seeing its exited root there. Throws
    // processLaunchFailed("process-group enumeration failed: " + system error text) when
    // the process table cannot be read, or when `group` is below 1.
    [[nodiscard]] std::vector<std::int32_t> groupMembers(std::int32_t group) const override;
};

}  // namespace morvanta
