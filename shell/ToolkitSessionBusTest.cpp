#include "shell/ToolkitSessionBus.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <string>

#include "testing/QuietBus.h"
#include "testing/ScopedEnvironmentVariable.h"
#include "testing/SessionBus.h"
#include "testing/TempDirectory.h"

namespace morvanta {
namespace {

using namespace std::chrono_literals;

constexpr const char* kAddressVariable = "DBUS_SESSION_BUS_ADDRESS";

// The address Qt's connection is opened on, when it is asked for now (settle() is left out:
// it binds this test process's own Qt connection for good).
std::string addressForQt(const std::string& userBus, std::chrono::milliseconds bound) {
    const testing::ScopedEnvironmentVariable variable(kAddressVariable, userBus);
    const ToolkitSessionBus toolkit(bound);
    const char* value = ::getenv(kAddressVariable);
    return value == nullptr ? std::string() : std::string(value);
}

// Qt gets the user's bus exactly when the bus itself answered: a status notifier watcher
// that owns its name and never answers (a frozen panel) keeps neither Qt nor a screen reader
// off it. A bus that failed the question at once (it may still hold Qt's own handshake) or
// said nothing never gets Qt's connection.
TEST(ToolkitSessionBusTest, QtGetsTheBusExactlyWhenTheBusItselfAnswers) {
    {
        testing::SessionBus bus;
        bus.startSilentPeer("org.kde.StatusNotifierWatcher");
        // Only the bus is asked: a question to the watcher would hold the start for the whole bound.
        EXPECT_EQ(addressForQt(bus.address(), 1h), bus.address()) << "a silent watcher";
    }
    {
        testing::SessionBus bus;
        EXPECT_EQ(addressForQt(bus.address(), 1h), bus.address()) << "no watcher";
    }
    const testing::TempDirectory directory;
    const std::string refusing = "unix:path=" + (directory.path() / "no-bus").string();
    EXPECT_NE(addressForQt(refusing, 1h), refusing) << "a bus that refused at once";
    testing::QuietBus quiet;
    EXPECT_NE(addressForQt(quiet.address(), 200ms), quiet.address()) << "a silent bus";
}

}  // namespace
}  // namespace morvanta
