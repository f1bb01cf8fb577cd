#include "core/supervision/SupervisedProcessRuntime.h"

#include "platform/ProcessDirectory.h"

namespace morvanta {

std::vector<std::int32_t> DarwinSupervisedProcessRuntime::groupMembers(std::int32_t group) const {
    return groups_.groupMembers(group);
}

std::optional<ProcessInformation> DarwinSupervisedProcessRuntime::processInformation(
    std::int32_t pid) const {
    if (pid < 1) {
        return std::nullopt;
    }
    // Both reads through one descriptor, so they describe the same process.
    const auto directory = platform::ProcessDirectory::open(pid);
    if (!directory) {
        return std::nullopt;
    }
    const auto stat = directory->stat();
    const auto status = directory->status();
    if (!stat || !status) {
        return std::nullopt;
    }
    const auto start = stat->startTime();
    // A thread id opens as well; it is reported under its process's id so that it never
    // passes for the root.
    return ProcessInformation{status->threadGroup, stat->group, start.seconds,
                              start.microseconds, stat->isZombie()};
}

platform::ExitPeek DarwinSupervisedProcessRuntime::peekExit(std::int32_t pid) const {
    return platform::SuspendedProcessSpawner::peekExit(pid);
}

platform::ReapOutcome DarwinSupervisedProcessRuntime::reap(std::int32_t pid) const {
    return platform::SuspendedProcessSpawner::tryReap(pid);
}

std::optional<LiveProcessIdentity> DarwinSupervisedProcessRuntime::captureIdentity(
    std::int32_t pid) const {
    return LiveProcessIdentity::capture(pid);
}

}  // namespace morvanta
