#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

struct xcb_connection_t;

namespace morvanta::testing {

// Interface tests run on Qt's offscreen platform. One whose point is what a real X server
// does (how it stamps and repeats keys) runs again, alone, in a test process of its own on
// a display server of its own (testing::VirtualDisplay), where Qt uses its X11 platform:
//
//     if (!testing::onRealDisplay()) {
//         ASSERT_TRUE(testing::runOnRealDisplay());
//         return;
//     }
//     ... the test's body, on the display ...

// The variable through which the test main learns the display to use instead of the
// offscreen platform.
inline constexpr const char* kRealDisplayVariable = "MORVANTA_TEST_REAL_DISPLAY";

// Whether this test process runs Qt on a display server of the test's own.
[[nodiscard]] bool onRealDisplay();

// Runs the running test again in a new process of this test program on a new display server,
// and waits for it (testing::kChildTimeLimitSeconds at most); success when it ran and passed,
// else what it printed.
[[nodiscard]] ::testing::AssertionResult runOnRealDisplay();

// A keyboard on the display of onRealDisplay(), through XTest on a connection of its own: the
// X server takes its keys as a keyboard's and stamps them itself. It gives the keyboard to a
// window as well, as the display has no window manager to do it.
class XTestKeyboard {
public:
    struct Stroke {
        // An X key symbol (XK_space is 0x20, XK_Return 0xff0d).
        std::uint32_t keySymbol;
        bool down;
    };

    // Throws std::runtime_error when the display or its XTest cannot be reached.
    XTestKeyboard();
    ~XTestKeyboard();
    XTestKeyboard(const XTestKeyboard&) = delete;
    XTestKeyboard& operator=(const XTestKeyboard&) = delete;

    // Hands every stroke to the server in one write, so that it takes them as one batch of
    // input; fails the test when the server refuses one.
    void send(const std::vector<Stroke>& strokes);

    // Gives the keyboard to `window`, as a window manager does when a window is clicked.
    void focus(std::uint32_t window);

    // Has the server send this connection the key presses that go to `window` (the program's)
    // too: it sends them to each client that asks, to the program's as well.
    void watchPresses(std::uint32_t window);
    // Waits, at most `limit`, until the server has sent a watched window a press of `keySymbol`
    // since the last focus(): a held key's repeat, say. Nothing of the program under test runs
    // meanwhile, so the press waits for it, queued.
    [[nodiscard]] bool awaitPress(std::uint32_t keySymbol, std::chrono::milliseconds limit);
    // Gives the keyboard to a window of this connection's own: another program's window, as
    // far as the program under test can tell.
    void focusOwnWindow();

private:
    [[nodiscard]] std::uint8_t keyCode(std::uint32_t keySymbol) const;

    xcb_connection_t* connection_ = nullptr;
    // Made by the first focusOwnWindow(); it goes with the connection.
    std::uint32_t window_ = 0;
};

}  // namespace morvanta::testing
