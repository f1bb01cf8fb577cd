#include "testing/ProcessInspection.h"
#include "testing/VirtualDisplay.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ChildProcess.h"

namespace morvanta::testing {
namespace {

using namespace std::chrono_literals;

// Runs xprop on `display` with `arguments`: its output.
std::string xprop(const std::string& display, std::vector<std::string> arguments) {
    platform::ChildProcessOptions options;
    options.executable = "/usr/bin/xprop";
    options.arguments = std::move(arguments);
    options.environment = {"DISPLAY=" + display};
    options.output = platform::StandardStream::pipe();
    options.error = platform::StandardStream::pipe();
    platform::ChildRunLimits limits;
    limits.deadline = platform::SteadyClock::now() + kEventWaitLimit;
    const platform::ChildRunResult result = platform::runToCompletion(std::move(options), limits);
    return result.output + result.error;
}

// An X server resets when its last client leaves, and a client connecting meanwhile is
// turned away ("could not connect to display"). Tests poll the display with short-lived
// clients while a program starts on it, so the display must not reset: what a client left
// on it is still there for the next one.
TEST(VirtualDisplayTest, KeepsItsStateWhenItsLastClientLeaves) {
    if (!std::filesystem::exists("/usr/bin/Xvfb") || !std::filesystem::exists("/usr/bin/xprop")) {
        GTEST_SKIP() << "Xvfb and xprop are installed by scripts/install-deps";
    }
    const VirtualDisplay display;
    xprop(display.name(), {"-root", "-f", "MORVANTA_TEST_MARK", "8s", "-set", "MORVANTA_TEST_MARK", "kept"});
    EXPECT_EQ(xprop(display.name(), {"-root", "MORVANTA_TEST_MARK"}), "MORVANTA_TEST_MARK(STRING) = \"kept\"\n");
}

}  // namespace
}  // namespace morvanta::testing
