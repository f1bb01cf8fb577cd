#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/ChildProcess.h"

namespace morvanta {

// The process behind one sidecar: the guardian, or, in direct mode, Xray itself. Neither
// is signalled when its owner goes away: a guardian stops on STOP or at the end of its
// input (our lifetime writer), a direct-mode Xray only through terminate(). Each is reaped
// by a waiter on its own pid, so an ended process never lingers as a zombie that
// kill(pid, 0) still finds. The lifetime writer closes when the last owner lets go, also
// while the guardian runs. Safe to share between threads.
class SidecarProcess {
public:
    // `guardian --xray <xray> --socket <socketPath>` with PATH=/usr/bin:/bin alone, its
    // input and output on close-on-exec pipes and its error on /dev/null. Throws
    // std::system_error when it cannot be started.
    static std::shared_ptr<SidecarProcess> startGuardian(const std::filesystem::path& guardian,
                                                         const std::filesystem::path& xray,
                                                         const std::string& socketPath);
    // `xray run -config stdin:` with PATH=/usr/bin:/bin alone, its output and error on
    // /dev/null; `configuration` is written to its input, which is then closed. Throws
    // std::system_error when it cannot be started or fed by `deadline`.
    static std::shared_ptr<SidecarProcess> startXray(const std::filesystem::path& xray,
                                                     std::string_view configuration,
                                                     std::chrono::steady_clock::time_point deadline);

    explicit SidecarProcess(platform::ChildProcessOptions options);
    SidecarProcess(const SidecarProcess&) = delete;
    SidecarProcess& operator=(const SidecarProcess&) = delete;

    [[nodiscard]] pid_t pid() const noexcept { return pid_; }

    // Writes `bytes` to its input by `deadline`; throws std::system_error.
    void writeInput(std::string_view bytes, std::chrono::steady_clock::time_point deadline);
    // The guardian's READY line; throws proxyPreflightFailed (GuardianClient::readReadyLine).
    std::string readReadyLine(std::chrono::milliseconds timeout);
    // The process sees the end of its input. Idempotent.
    void closeLifetimeWriter() noexcept;

    // Whether it has not ended yet (reaping it if it has).
    bool isRunning();
    // Waits, checking every 10 ms, until it has ended or `deadline` passes: whether it ended.
    bool waitUntilEnded(std::chrono::steady_clock::time_point deadline);
    // SIGTERM to its group, SIGKILL after a second if anything is left, then reaped.
    void terminate() noexcept;

private:
    std::mutex mutex_;
    platform::ChildProcess child_;
    pid_t pid_;
    platform::PipeReader output_;
    // Declared last: closed first when the object goes, before the child's waiter starts.
    platform::PipeWriter lifetimeWriter_;
};

}  // namespace morvanta
