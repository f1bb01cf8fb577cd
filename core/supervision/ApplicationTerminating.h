#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/supervision/ProcessLaunchPlan.h"

namespace morvanta {

// Asks a running GUI application to quit the way the desktop would (its own quit path),
// for a process group that refuses signals.
class ApplicationTerminating {
public:
    virtual ~ApplicationTerminating() = default;

    // True only when the application running as `pid` is the expected one and accepted
    // the request.
    [[nodiscard]] virtual bool requestQuit(
        std::int32_t pid, const ApplicationTerminationIdentity& expectedIdentity) = 0;
};

// What the desktop knows of one running application.
struct RunningApplicationHandle {
    std::int32_t processIdentifier = 0;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::filesystem::path> bundleURL;
    std::optional<std::filesystem::path> executableURL;
    // Asks the application to terminate; reports whether the request was accepted.
    std::function<bool()> requestQuit;
};

// Finds the running application of a pid.
class RunningApplicationResolving {
public:
    virtual ~RunningApplicationResolving() = default;

    [[nodiscard]] virtual std::optional<RunningApplicationHandle> runningApplication(
        std::int32_t pid) = 0;
};

// The desktop's running-application service. This desktop offers none that could quit an
// application by process id, so it never finds one, and a group that refuses SIGTERM is
// reported as such instead of being quit some other way.
class DesktopRunningApplicationResolver final : public RunningApplicationResolving {
public:
    [[nodiscard]] std::optional<RunningApplicationHandle> runningApplication(
        std::int32_t pid) override;
};

// Quits an application only after checking that the pid runs exactly the expected one:
// the same process identifier, the same bundle identifier, and bundle and executable
// locations that equal the expected ones once standardised. Anything missing or
// different refuses (false) without asking.
class RunningApplicationTerminator final : public ApplicationTerminating {
public:
    // With the desktop's resolver.
    RunningApplicationTerminator();
    explicit RunningApplicationTerminator(std::shared_ptr<RunningApplicationResolving> resolver);

    [[nodiscard]] bool requestQuit(std::int32_t pid,
                                   const ApplicationTerminationIdentity& expectedIdentity) override;

private:
    std::shared_ptr<RunningApplicationResolving> resolver_;
};

}  // namespace morvanta
