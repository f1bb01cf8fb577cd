#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/ChildProcess.h"

namespace morvanta {

// One morvanta-xray-guardian process and our end of its standard input, the sidecar's
// lifetime writer: while it is open the guardian keeps Xray running. The guardian is
// never signalled (STOP and the end of its input stop it); it is reaped by a waiter on
// its own pid, so an ended guardian never lingers as a zombie that kill(pid, 0) still
// finds. The writer closes when the last owner lets go, also while the guardian runs.
// Safe to share between threads.
class SidecarGuardianProcess {
public:
    // Starts `guardian --xray <xray> --socket <socketPath>` with PATH=/usr/bin:/bin alone,
    // its input and output on close-on-exec pipes and its error on /dev/null. Throws
    // std::system_error when it cannot be started.
    SidecarGuardianProcess(const std::filesystem::path& guardian, const std::filesystem::path& xray,
                           const std::string& socketPath);
    SidecarGuardianProcess(const SidecarGuardianProcess&) = delete;
    SidecarGuardianProcess& operator=(const SidecarGuardianProcess&) = delete;

    [[nodiscard]] pid_t pid() const noexcept { return pid_; }

    // Writes the activation line (newline included) by `deadline`; throws std::system_error.
    void writeActivation(std::string_view line, std::chrono::steady_clock::time_point deadline);
    // The READY line; throws proxyPreflightFailed (GuardianClient::readReadyLine).
    std::string readReadyLine(std::chrono::milliseconds timeout);
    // The guardian sees the end of its input. Idempotent.
    void closeLifetimeWriter() noexcept;

    // Whether it has not ended yet (reaping it if it has).
    bool isRunning();
    // Waits, checking every 10 ms, until it has ended or `deadline` passes: whether it ended.
    bool waitUntilEnded(std::chrono::steady_clock::time_point deadline);

private:
    std::mutex mutex_;
    platform::ChildProcess child_;
    pid_t pid_;
    platform::PipeReader output_;
    // Declared last: closed first when the object goes, before the child's waiter starts.
    platform::PipeWriter lifetimeWriter_;
};

}  // namespace morvanta
