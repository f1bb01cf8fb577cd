/*
 * Builds and owns one sidecar child. startGuardian launches the guardian with piped input and
 * output; startXray launches Xray with piped input only, writes its configuration and then closes
 * that input. Both go through the constructor, which takes the child's pid and both pipe ends
 * once, so later calls only use those copies. One mutex serialises input writes, closing, reaping
 * and termination, while readReadyLine reads the output without it. waitUntilEnded polls
 * isRunning, so any of its checks may be the one that reaps the child.
 */
#include "core/sidecar/SidecarProcess.h"

#include <system_error>
#include <thread>

#include "core/proxy/GuardianClient.h"

namespace morvanta {

std::shared_ptr<SidecarProcess> SidecarProcess::startGuardian(const std::filesystem::path& guardian,
                                                              const std::filesystem::path& xray,
                                                              const std::string& socketPath) {
    platform::ChildProcessOptions options;
    options.executable = guardian;
    options.arguments = {"--xray", xray.string(), "--socket", socketPath};
    options.environment = {"PATH=/usr/bin:/bin"};
    options.input = platform::StandardStream::pipe();
    options.output = platform::StandardStream::pipe();
    options.onOwnerExit = platform::OnOwnerExit::reapWhenEnded;
    return std::make_shared<SidecarProcess>(std::move(options));
}

std::shared_ptr<SidecarProcess> SidecarProcess::startXray(const std::filesystem::path& xray,
                                                          std::string_view configuration,
                                                          std::chrono::steady_clock::time_point deadline) {
    platform::ChildProcessOptions options;
    options.executable = xray;
    options.arguments = {"run", "-config", "stdin:"};
    options.environment = {"PATH=/usr/bin:/bin"};
    options.input = platform::StandardStream::pipe();
    options.onOwnerExit = platform::OnOwnerExit::reapWhenEnded;
    options.terminationGrace = std::chrono::seconds(1);
    auto process = std::make_shared<SidecarProcess>(std::move(options));
    // If the configuration cannot be written by the deadline, the half-started Xray is terminated
    // before the error goes on, so a failed start leaves no child behind.
    try {
        process->writeInput(configuration, deadline);
        // With the configuration read from stdin:, closing the input right after the write is what
        // lets Xray see where its configuration ends.
        process->closeLifetimeWriter();
    } catch (...) {
        process->terminate();
        throw;
    }
    return process;
}

// Initialisers run in declaration order, child_ first, so pid_ and both pipe ends come from the
// child that has just been started.
SidecarProcess::SidecarProcess(platform::ChildProcessOptions options)
    : child_(std::move(options)),
      pid_(child_.pid()),
      output_(child_.takeOutput()),
      lifetimeWriter_(child_.takeInput()) {}

void SidecarProcess::writeInput(std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
    const std::lock_guard guard(mutex_);
    if (const int error = lifetimeWriter_.writeAll(bytes, deadline); error != 0) {
        throw std::system_error(error, std::generic_category(), "sidecar input");
    }
}

std::string SidecarProcess::readReadyLine(std::chrono::milliseconds timeout) {
    // The READY wait runs without the mutex, so a slow guardian does not hold up
    // closeLifetimeWriter, isRunning or terminate on another thread.
    const std::string line = GuardianClient::readReadyLine(output_.descriptor(), timeout);
    // Nothing more is read from it.
    output_.close();
    return line;
}

void SidecarProcess::closeLifetimeWriter() noexcept {
    const std::lock_guard guard(mutex_);
    lifetimeWriter_.close();
}

bool SidecarProcess::isRunning() {
    const std::lock_guard guard(mutex_);
    // tryReap reports true once the child has ended and been reaped; the negation answers whether
    // it still runs.
    return !child_.tryReap();
}

bool SidecarProcess::waitUntilEnded(std::chrono::steady_clock::time_point deadline) {
    // Each pass takes the mutex only inside isRunning, so other calls interleave; the result can
    // arrive up to one 10 ms sleep after the deadline.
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

void SidecarProcess::terminate() noexcept {
    const std::lock_guard guard(mutex_);
    try {
        // A child already reaped is left alone; terminate's result is ignored and any exception
        // swallowed, so this stays noexcept.
        if (!child_.tryReap()) {
            (void)child_.terminate();
        }
    } catch (const std::exception&) {
        // Nothing better is left to do for it.
    }
}

}  // namespace morvanta
