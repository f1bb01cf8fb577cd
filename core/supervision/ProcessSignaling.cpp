/*
 * Forwards both signalling operations unchanged to SuspendedProcessSpawner's static functions, and
 * returns their result as is.
 */
#include "core/supervision/ProcessSignaling.h"

#include "platform/SuspendedProcessSpawner.h"

namespace morvanta {

int DarwinProcessSignaler::signalProcess(std::int32_t pid, int signal) {
    return platform::SuspendedProcessSpawner::signalProcess(pid, signal);
}

int DarwinProcessSignaler::signalGroup(std::int32_t processGroupID, int signal) {
    return platform::SuspendedProcessSpawner::signalGroup(processGroupID, signal);
}

}  // namespace morvanta
