#pragma once

#include <string>

#include "platform/ChildProcess.h"

namespace morvanta::testing {

// An X display server of the test's own (Xvfb, installed by scripts/install-deps), for
// tests of what a program started on the user's graphical session sees. Xvfb picks a free
// display number itself (-displayfd), so tests running side by side never collide. The
// server is ended and reaped when this goes away. Its one screen is a common desktop's
// (1920x1080), so a program's whole window fits on it.
class VirtualDisplay {
public:
    // Starts the server and waits until it accepts clients. Throws std::runtime_error
    // when it ends first, or does not within kEventWaitLimit.
    VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // The value of DISPLAY that names it (":<number>").
    [[nodiscard]] const std::string& name() const noexcept { return name_; }
    // The server's process (a test stops it to freeze the display).
    [[nodiscard]] pid_t pid() const noexcept { return server_.pid(); }

private:
    platform::ChildProcess server_;
    std::string name_;
};

}  // namespace morvanta::testing
