/*
 * Runs one test against a fresh virtual X display and drives that display's keyboard.
 * runOnRealDisplay starts a VirtualDisplay and reruns the current executable filtered to the
 * running test, with kRealDisplayVariable naming the display, so that onRealDisplay is true in the
 * child. XTestKeyboard connects to that display through xcb, maps key symbols to key codes, sends
 * fake presses and releases through the XTest extension, moves the input focus and waits for key
 * press events. Presses arrive only on a window selected by watchPresses before awaitPress is
 * called.
 */
#include "testing/ui/RealDisplay.h"

#include <poll.h>
#include <unistd.h>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/ChildProcess.h"
#include "testing/ChildProcess.h"
#include "testing/VirtualDisplay.h"
#include "ui/QtX11Connection.h"

namespace morvanta::testing {

bool onRealDisplay() {
    return std::getenv(kRealDisplayVariable) != nullptr;
}

::testing::AssertionResult runOnRealDisplay() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test == nullptr) {
        return ::testing::AssertionFailure() << "no test is running";
    }
    // Lives until the function returns, covering the child's whole run.
    const VirtualDisplay display;
    platform::ChildProcessOptions options;
    // /proc/self/exe resolves to the binary now running, so the child runs the same tests.
    options.executable = std::filesystem::read_symlink("/proc/self/exe");
    options.arguments = {std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()};
    // Every variable is copied except the display, bus and marker variables, which are replaced,
    // so the child reaches only the virtual display. For "HOME=/x" the name is "HOME". An entry
    // without '=' is taken whole as its name.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        const std::string_view name = variable.substr(0, variable.find('='));
        if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "DBUS_SESSION_BUS_ADDRESS" &&
            name != kRealDisplayVariable) {
            options.environment.emplace_back(variable);
        }
    }
    options.environment.push_back(std::string(kRealDisplayVariable) + "=" + display.name());
    // Without a bus address the toolkit's bus library would start a bus of its own for the
    // display, which outlives the test.
    options.environment.emplace_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/dev/null");
    options.output = platform::StandardStream::pipe();
    options.error = platform::StandardStream::pipe();
    platform::ChildRunLimits limits;
    // The child is stopped at this deadline, and timedOut then marks the failure message.
    limits.deadline = platform::SteadyClock::now() + std::chrono::seconds(kChildTimeLimitSeconds);
    // Each stream is capped at one mebibyte.
    limits.maximumOutputBytes = 1 << 20;
    limits.maximumErrorBytes = 1 << 20;
    const platform::ChildRunResult result = platform::runToCompletion(std::move(options), limits);
    // A filter that matched nothing passes too.
    if (result.exitedWith(0) && result.output.find("[  PASSED  ] 1 test.") != std::string::npos) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "on the display " << display.name()
                                         << (result.timedOut ? " (ended at its time limit)" : "") << ":\n"
                                         << result.output << result.error;
}

XTestKeyboard::XTestKeyboard() {
    const char* display = std::getenv(kRealDisplayVariable);
    // With a null name, xcb falls back to the DISPLAY variable.
    connection_ = xcb_connect(display, nullptr);
    // xcb_connect returns a connection object even on failure, and that object must still be
    // disconnected.
    if (xcb_connection_has_error(connection_) != 0) {
        xcb_disconnect(connection_);
        throw std::runtime_error(std::string("cannot connect to the display ") + (display != nullptr ? display : ""));
    }
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection_, &xcb_test_id);
    if (extension == nullptr || extension->present == 0) {
        xcb_disconnect(connection_);
        throw std::runtime_error("the display has no XTest");
    }
}

XTestKeyboard::~XTestKeyboard() {
    xcb_disconnect(connection_);
}

std::uint8_t XTestKeyboard::keyCode(std::uint32_t keySymbol) const {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    // The count of key codes the server defines. For a minimum of 8 and a maximum of 255, this is
    // 248, which fits in a byte.
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    const XcbReply<xcb_get_keyboard_mapping_reply_t> mapping(
        xcb_get_keyboard_mapping_reply(connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, count),
                                       nullptr),
        &std::free);
    // 0 means no key, since X key codes start at 8 or above.
    if (mapping == nullptr || mapping->keysyms_per_keycode == 0) {
        return 0;
    }
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int length = xcb_get_keyboard_mapping_keysyms_length(mapping.get());
    // The table holds keysyms_per_keycode symbols for each code in turn. With 4 per code, index 10
    // belongs to the code at minimum + 2.
    for (int index = 0; index < length; ++index) {
        if (symbols[index] == keySymbol) {
            return static_cast<std::uint8_t>(setup->min_keycode + index / mapping->keysyms_per_keycode);
        }
    }
    return 0;
}

void XTestKeyboard::send(const std::vector<Stroke>& strokes) {
    // The codes first: a question to the server would send what is queued before it.
    std::vector<std::uint8_t> codes;
    for (const Stroke& stroke : strokes) {
        codes.push_back(keyCode(stroke.keySymbol));
        // A fatal assertion in a void function returns at the first symbol with no key, before any
        // stroke is sent.
        ASSERT_NE(codes.back(), 0) << "no key on the display makes the symbol " << stroke.keySymbol;
    }
    std::vector<xcb_void_cookie_t> sent;
    for (std::size_t index = 0; index < strokes.size(); ++index) {
        // Checked requests are all queued and then flushed together. Each can be checked
        // afterwards without reaching the server between strokes.
        sent.push_back(xcb_test_fake_input_checked(connection_, strokes[index].down ? XCB_KEY_PRESS : XCB_KEY_RELEASE,
                                                   codes[index], XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0));
    }
    xcb_flush(connection_);
    for (const xcb_void_cookie_t cookie : sent) {
        // Waits for the server's answer to this request, and the returned error must be freed.
        xcb_generic_error_t* error = xcb_request_check(connection_, cookie);
        EXPECT_EQ(error, nullptr) << "the display refused a key (X error "
                                  << (error != nullptr ? static_cast<int>(error->error_code) : 0) << ")";
        std::free(error);
    }
}

void XTestKeyboard::focus(std::uint32_t window) {
    xcb_generic_error_t* error = xcb_request_check(
        connection_, xcb_set_input_focus_checked(connection_, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME));
    EXPECT_EQ(error, nullptr) << "the display refused the focus (X error "
                              << (error != nullptr ? static_cast<int>(error->error_code) : 0) << ")";
    std::free(error);
    // The reply came after every event sent before the focus moved: those are read, and go.
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(connection_)) {
        std::free(event);
    }
}

void XTestKeyboard::watchPresses(std::uint32_t window) {
    // Sets this connection's event mask on the window to key presses alone, replacing any mask
    // this connection set there before.
    const uint32_t mask = XCB_EVENT_MASK_KEY_PRESS;
    xcb_generic_error_t* error =
        xcb_request_check(connection_, xcb_change_window_attributes_checked(connection_, window, XCB_CW_EVENT_MASK, &mask));
    EXPECT_EQ(error, nullptr) << "the display refused to send the window's keys (X error "
                              << (error != nullptr ? static_cast<int>(error->error_code) : 0) << ")";
    std::free(error);
}

bool XTestKeyboard::awaitPress(std::uint32_t keySymbol, std::chrono::milliseconds limit) {
    const std::uint8_t code = keyCode(keySymbol);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            // Masking with 0x7f clears the bit X sets on events sent with SendEvent, so those
            // match too. A symbol with no key gives code 0, which no press carries, so the wait
            // then runs to the limit.
            const bool found = (event->response_type & 0x7f) == XCB_KEY_PRESS &&
                               reinterpret_cast<const xcb_key_press_event_t*>(event)->detail == code;
            std::free(event);
            if (found) {
                return true;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{xcb_get_file_descriptor(connection_), POLLIN, 0};
        // The cast truncates, so one millisecond is added to let poll wait past the deadline
        // rather than short of it. A timeout or an error returns false, and readable data goes
        // back to the event loop above.
        if (left.count() <= 0 || xcb_connection_has_error(connection_) != 0 ||
            ::poll(&readable, 1, static_cast<int>(left.count()) + 1) <= 0) {
            return false;
        }
    }
}

void XTestKeyboard::focusOwnWindow() {
    // The window is created once and reused, with window_ at 0 meaning not yet made. It is 64×64
    // at the root's origin and has no attributes of its own.
    if (window_ == 0) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        // With no window manager on the display, the window is viewable once mapped, so the
        // focus request after it finds it so.
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 64, 64, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(connection_, window_);
    }
    focus(window_);
}

}  // namespace morvanta::testing
