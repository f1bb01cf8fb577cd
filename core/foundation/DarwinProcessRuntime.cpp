#include "core/foundation/DarwinProcessRuntime.h"

#include <system_error>

#include "core/foundation/MorvantaCoreError.h"
#include "platform/ProcessDirectory.h"

namespace morvanta {

std::vector<std::int32_t> DarwinProcessRuntime::groupMembers(std::int32_t group) const {
    try {
        const auto pids = platform::scanProcessGroup(group);
        return {pids.begin(), pids.end()};
    } catch (const std::system_error& error) {
        // The message carries the system's own text, like every failed system call.
        throw MorvantaCoreError::processLaunchFailed("process-group enumeration failed: " +
                                                     error.code().message());
    }
}

}  // namespace morvanta
