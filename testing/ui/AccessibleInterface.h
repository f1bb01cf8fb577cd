#pragma once

#include <sys/types.h>

#include <chrono>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "testing/SessionBus.h"

typedef struct _GDBusConnection GDBusConnection;

namespace morvanta::testing {

// A screen reader's hold on the interface of a Qt program started on a test's session bus
// (and a display of its own: Qt's offscreen platform has no accessibility): the program,
// given `environmentVariable`, shows its controls over AT-SPI on that bus, and the test
// presses a button by its name as assistive technology does, with no pointer and no
// knowledge of the layout.
class AccessibleInterface {
public:
    // Makes the program speak AT-SPI without a screen reader running.
    static constexpr const char* environmentVariable = "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1";

    // Serves org.a11y.Bus on `bus`, naming the bus itself as the accessibility bus. Throws
    // std::runtime_error when that cannot be done.
    explicit AccessibleInterface(SessionBus& bus);
    ~AccessibleInterface();
    AccessibleInterface(const AccessibleInterface&) = delete;
    AccessibleInterface& operator=(const AccessibleInterface&) = delete;

    // Presses the button named `name` of process `pid` that takes a press (one shown first,
    // else one scrolled out of sight), as soon as there is one, before `deadline`. A failure
    // names the buttons shown. Qt Quick (6.4) tells every control as enabled, so a disabled one
    // is pressed too, and its press does nothing: a test first waits for what tells a user the
    // control acts (`awaitButton`).
    [[nodiscard]] ::testing::AssertionResult press(pid_t pid, const std::string& name,
                                                   std::chrono::steady_clock::time_point deadline);

    // Waits until process `pid` has a button named `name`, found as `press` finds it, before
    // `deadline`. A failure names the buttons shown.
    [[nodiscard]] ::testing::AssertionResult awaitButton(pid_t pid, const std::string& name,
                                                         std::chrono::steady_clock::time_point deadline);

    // Gives the keyboard focus to the button named `name` of process `pid`, found as `press`
    // finds it, as a screen reader moves the focus.
    [[nodiscard]] ::testing::AssertionResult focus(pid_t pid, const std::string& name,
                                                   std::chrono::steady_clock::time_point deadline);

    // The names of the buttons of process `pid` shown now, enabled or not.
    [[nodiscard]] std::set<std::string> shownButtons(pid_t pid, std::chrono::steady_clock::time_point deadline);

private:
    // Calls `method` of `interface` on the button named `name`, which answers whether it acted;
    // with no method, only finds it.
    ::testing::AssertionResult onButton(pid_t pid, const std::string& name,
                                        std::chrono::steady_clock::time_point deadline, const char* interface,
                                        const char* method, const char* refused);

    GDBusConnection* connection_ = nullptr;
};

}  // namespace morvanta::testing
