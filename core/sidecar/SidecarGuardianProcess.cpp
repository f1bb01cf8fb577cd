/*
 * Starts a guardian child process and wraps its pipes: stdin stays open as a writer that carries
 * activation lines and can be closed, and stdout is read once for a ready line and then closed. A
 * mutex serializes writes, closing the writer and reaping, so these can come from different
 * threads. waitUntilEnded polls the reap every 10 ms until the child ends or a deadline passes.
 */
#include "core/sidecar/SidecarGuardianProcess.h"

#include <system_error>
#include <thread>

#include "core/proxy/GuardianClient.h"

namespace morvanta {
namespace {

platform::ChildProcessOptions guardianOptions(const std::filesystem::path& guardian,
                                              const std::filesystem::path& xray,
                                              const std::string& socketPath) {
    platform::ChildProcessOptions options;
    options.executable = guardian;
    options.arguments = {"--xray", xray.string(), "--socket", socketPath};
    // The child gets only this fixed PATH rather than the parent's environment, and its stderr is
    // discarded.
    options.environment = {"PATH=/usr/bin:/bin"};
    options.input = platform::StandardStream::pipe();
    options.output = platform::StandardStream::pipe();
    options.error = platform::StandardStream::nullDevice();
    options.onOwnerExit = platform::OnOwnerExit::reapWhenEnded;
    return options;
}

}  // namespace

// These initializers run in the member declaration order, so child_ must be declared before pid_,
// output_ and lifetimeWriter_, which all read from it.
SidecarGuardianProcess::SidecarGuardianProcess(const std::filesystem::path& guardian,
                                               const std::filesystem::path& xray,
                                               const std::string& socketPath)
    : child_(guardianOptions(guardian, xray, socketPath)),
      pid_(child_.pid()),
      output_(child_.takeOutput()),
      lifetimeWriter_(child_.takeInput()) {}

void SidecarGuardianProcess::writeActivation(std::string_view line,
                                             std::chrono::steady_clock::time_point deadline) {
    const std::lock_guard guard(mutex_);
    // writeAll returns zero on success; any other value is an errno-style code, rethrown as
    // std::system_error.
    if (const int error = lifetimeWriter_.writeAll(line, deadline); error != 0) {
        throw std::system_error(error, std::generic_category(), "activation");
    }
}

std::string SidecarGuardianProcess::readReadyLine(std::chrono::milliseconds timeout) {
    const std::string line = GuardianClient::readReadyLine(output_.descriptor(), timeout);
    // Nothing more is read from it.
    output_.close();
    return line;
}

void SidecarGuardianProcess::closeLifetimeWriter() noexcept {
    const std::lock_guard guard(mutex_);
    lifetimeWriter_.close();
}

bool SidecarGuardianProcess::isRunning() {
    const std::lock_guard guard(mutex_);
    // tryReap is true once the child has ended, so running means it has not been reaped yet.
    return !child_.tryReap();
}

// Returns true as soon as the child has ended; otherwise false after the deadline, possibly up to
// about one 10 ms sleep late.
bool SidecarGuardianProcess::waitUntilEnded(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        if (!isRunning()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace morvanta
