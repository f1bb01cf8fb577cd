#pragma once

#include <cstdint>

namespace morvanta {

// Sending signals on behalf of the supervisor, injected so tests can watch or refuse them.
// Both operations return 0 or the errno of the failure (ESRCH: nothing to signal, EPERM:
// not allowed).
class ProcessSignaling {
public:
    virtual ~ProcessSignaling() = default;

    // kill(pid, signal); signal 0 only asks whether the pid exists.
    [[nodiscard]] virtual int signalProcess(std::int32_t pid, int signal) = 0;
    // kill(-group, signal): every member of the process group.
    [[nodiscard]] virtual int signalGroup(std::int32_t processGroupID, int signal) = 0;
};

// The production signaler: kill(2). A pid below 1 and the group ids 0 and 1 are refused
// with EINVAL, since kill would read them as "our own group" or "every process".
class DarwinProcessSignaler final : public ProcessSignaling {
public:
    [[nodiscard]] int signalProcess(std::int32_t pid, int signal) override;
    [[nodiscard]] int signalGroup(std::int32_t processGroupID, int signal) override;
};

}  // namespace morvanta
