#pragma once

#include <cstdint>
#include <vector>

namespace morvanta {

// Process inspection the supervisor depends on, injected so tests can substitute it.
// `DarwinProcessRuntime` is the production value.
class ProcessRuntime {
public:
    virtual ~ProcessRuntime() = default;

    // The member pids of process group `group`; an empty list means the group has no
    // member left. Throws MorvantaCoreError::processLaunchFailed when the group cannot be
    // listed.
    [[nodiscard]] virtual std::vector<std::int32_t> groupMembers(std::int32_t group) const = 0;
};

}  // namespace morvanta
