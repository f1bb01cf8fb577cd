#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/foundation/DarwinProcessRuntime.h"
#include "core/foundation/LiveProcessIdentity.h"
#include "core/foundation/ProcessRuntime.h"
#include "platform/SuspendedProcessSpawner.h"

namespace morvanta {

// What the kernel says about one process at one moment: enough to tell whether a pid
// still names the process the supervisor started, and whether that process has exited.
struct ProcessInformation {
    std::int32_t pid = 0;    // the process (thread group) the pid names now
    std::int32_t group = 0;  // its process group
    std::uint64_t startSeconds = 0;  // start time after boot: fixed for the process's life
    std::uint64_t startMicroseconds = 0;
    bool zombie = false;  // exited, not yet reaped

    bool operator==(const ProcessInformation&) const = default;
};

// The process inspection the supervisor needs beyond group enumeration, injected so tests
// can make single reads fail. Every operation that waits names the exact pid: the
// supervisor reaps only its own root, never any other child of the program.
class SupervisedProcessRuntime : public ProcessRuntime {
public:
    // Absent when the pid has no process information (gone, reaped, unreadable).
    [[nodiscard]] virtual std::optional<ProcessInformation> processInformation(
        std::int32_t pid) const = 0;
    // Whether child `pid` has exited, without consuming its exit status.
    [[nodiscard]] virtual platform::ExitPeek peekExit(std::int32_t pid) const = 0;
    // One non-blocking reap of child `pid`.
    [[nodiscard]] virtual platform::ReapOutcome reap(std::int32_t pid) const = 0;
    // LiveProcessIdentity::capture.
    [[nodiscard]] virtual std::optional<LiveProcessIdentity> captureIdentity(
        std::int32_t pid) const = 0;
};

// The production runtime: /proc through one directory descriptor per read, waitid and
// waitpid on the exact pid.
class DarwinSupervisedProcessRuntime final : public SupervisedProcessRuntime {
public:
    [[nodiscard]] std::vector<std::int32_t> groupMembers(std::int32_t group) const override;
    [[nodiscard]] std::optional<ProcessInformation> processInformation(
        std::int32_t pid) const override;
    [[nodiscard]] platform::ExitPeek peekExit(std::int32_t pid) const override;
    [[nodiscard]] platform::ReapOutcome reap(std::int32_t pid) const override;
    [[nodiscard]] std::optional<LiveProcessIdentity> captureIdentity(
        std::int32_t pid) const override;

private:
    DarwinProcessRuntime groups_;
};

}  // namespace morvanta
