#include "core/sidecar/LiveProcessTree.h"

#include <algorithm>

#include "platform/ProcessDirectory.h"

namespace morvanta {

std::optional<std::vector<std::int32_t>> liveChildProcesses(std::int32_t pid,
                                                            std::size_t maximum) {
    const auto directory = platform::ProcessDirectory::open(pid);
    if (!directory) {
        return std::nullopt;
    }
    auto children = directory->children();
    if (!children || children->size() > maximum) {
        return std::nullopt;
    }
    if (std::any_of(children->begin(), children->end(), [](pid_t child) { return child < 2; })) {
        return std::nullopt;
    }
    std::vector<std::int32_t> sorted(children->begin(), children->end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

}  // namespace morvanta
