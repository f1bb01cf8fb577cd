#include "core/usage/TrayBusProbe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "testing/QuietBus.h"
#include "testing/SessionBus.h"
#include "testing/TempDirectory.h"

namespace morvanta {
namespace {

using namespace std::chrono_literals;

TrayBusAnswer ask(const std::string& address, std::chrono::milliseconds bound) {
    SessionBusConnection bus(address);
    return askTrayBus(bus, std::chrono::steady_clock::now() + bound);
}

// A bus that says nothing (not even to the authentication, or not to the Hello) holds the
// question to its deadline and reads as silent; one that is not there is unreachable at once.
TEST(TrayBusProbe, ABusThatSaysNothingIsSilentAndAMissingOneUnreachable) {
    {
        testing::QuietBus quiet;
        EXPECT_EQ(ask(quiet.address(), 200ms), TrayBusAnswer::silent);
    }
    {
        testing::QuietBus quiet{testing::QuietBus::AfterAuthentication{}};
        EXPECT_EQ(ask(quiet.address(), 200ms), TrayBusAnswer::silent);
    }
    const testing::TempDirectory directory;
    EXPECT_EQ(ask("unix:path=" + (directory.path() / "no-bus").string(), 1h), TrayBusAnswer::unreachable);
}

// A bus without a status notifier watcher answers, and so does one whose watcher answers.
TEST(TrayBusProbe, ABusAndItsWatcherAnswer) {
    const std::string name = "org.kde.StatusNotifierWatcher";
    const std::string path = "/StatusNotifierWatcher";
    {
        testing::SessionBus bus;
        EXPECT_EQ(ask(bus.address(), 1h), TrayBusAnswer::answered);
    }
    {
        testing::SessionBus bus;
        bus.startMockService(name, path, name);
        bus.call(name, path, "org.freedesktop.DBus.Mock.AddProperty", {name, "IsStatusNotifierHostRegistered", "<true>"});
        EXPECT_EQ(ask(bus.address(), 1h), TrayBusAnswer::answered);
    }
}

}  // namespace
}  // namespace morvanta
