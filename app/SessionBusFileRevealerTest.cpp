#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/DesktopServices.h"
#include "testing/SessionBus.h"
#include "testing/TempDirectory.h"
#include "testing/ThrownMessage.h"
#include "testing/app/DesktopDoubles.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kName = "org.freedesktop.FileManager1";
const std::string kPath = "/org/freedesktop/FileManager1";

// A file manager on the test bus that takes ShowItems and records it.
void startFileManager(testing::SessionBus& bus) {
    bus.startMockService(kName, kPath, kName);
    bus.call(kName, kPath, "org.freedesktop.DBus.Mock.AddMethod", {"", "ShowItems", "ass", "", ""});
}

// What the file manager has received, as gdbus prints it; waits (boundedly) for
// `expected` to appear, since the call is sent without waiting for its reply.
std::string receivedCalls(const testing::SessionBus& bus, const std::string& expected) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::string calls;
    do {
        calls = bus.call(kName, kPath, "org.freedesktop.DBus.Mock.GetCalls", {});
        if (calls.find(expected) != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return calls;
}

// One file:// URI (escaped) and an empty startup id reach the file manager; nothing falls
// back.
TEST(SessionBusFileRevealer, AsksTheFileManagerToShowTheItem) {
    testing::SessionBus bus;
    startFileManager(bus);
    testing::TempDirectory folder;
    const fs::path item = folder.path() / "with space";
    fs::create_directory(item);
    const auto fallback = std::make_shared<testing::RecordingFileRevealer>();

    {
        SessionBusFileRevealer revealer(bus.address(), fallback);
        revealer.reveal(item);
    }

    const std::string expected =
        "'ShowItems', [<['file://" + folder.path().string() + "/with%20space']>, <''>]";
    EXPECT_NE(receivedCalls(bus, expected).find(expected), std::string::npos);
    EXPECT_TRUE(fallback->revealedItems().empty());
}

// No file manager on the bus, or no bus: the fallback shows the item, and without one the
// failure says why.
TEST(SessionBusFileRevealer, WithoutAFileManagerTheFallbackShowsTheItem) {
    testing::SessionBus bus;
    testing::TempDirectory folder;
    const struct {
        const char* what;
        std::string address;
    } cases[] = {
        {"no file manager", bus.address()},
        {"no bus", "unix:path=" + (folder.path() / "absent-bus").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto fallback = std::make_shared<testing::RecordingFileRevealer>();
        SessionBusFileRevealer revealer(c.address, fallback);
        revealer.reveal(folder.path());
        EXPECT_EQ(fallback->revealedItems(), std::vector<fs::path>{folder.path()});

        SessionBusFileRevealer alone(c.address);
        EXPECT_EQ(testing::thrownMessage<std::runtime_error>([&] { alone.reveal(folder.path()); }),
                  "No file manager on the session bus can show " + folder.path().string());
    }
}

}  // namespace
}  // namespace morvanta
