#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "app/DesktopServices.h"
#include "testing/ProcessInspection.h"
#include "testing/QuietBus.h"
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
    const auto deadline = std::chrono::steady_clock::now() + testing::kEventWaitLimit;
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

// A bus that does not answer in time counts as no bus: the item goes to the fallback (the
// opener) once the reveal's wait for the bus is over, whether the bus never said a word,
// answered a reveal and then stopped, or answered and then went away.
TEST(SessionBusFileRevealer, ABusThatDoesNotAnswerInTimeHandsTheItemToTheFallback) {
    testing::SessionBus bus;
    startFileManager(bus);
    testing::TempDirectory folder;
    enum class Quiet { fromTheStart, afterAnswering, goneAfterAnswering };
    const struct {
        const char* what;
        Quiet quiet;
    } cases[] = {
        {"accepts and never answers", Quiet::fromTheStart},
        {"answered a reveal, then stopped answering", Quiet::afterAnswering},
        {"answered a reveal, then went away", Quiet::goneAfterAnswering},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto quiet = c.quiet == Quiet::fromTheStart ? std::make_unique<testing::QuietBus>()
                                                          : std::make_unique<testing::QuietBus>(bus.socketPath());
        const auto fallback = std::make_shared<testing::RecordingFileRevealer>();
        SessionBusFileRevealer revealer(quiet->address(), fallback, 300ms);
        if (c.quiet != Quiet::fromTheStart) {
            // The bus answers a reveal. On a busy machine one reveal can miss the short wait
            // given here (and go to the fallback), so it is asked again, until it does.
            const auto until = std::chrono::steady_clock::now() + testing::kEventWaitLimit;
            std::size_t missed = 0;
            for (;;) {
                revealer.reveal(folder.path() / "answered");
                if (fallback->revealedItems().size() == missed || std::chrono::steady_clock::now() >= until) {
                    break;
                }
                missed = fallback->revealedItems().size();
            }
            ASSERT_EQ(fallback->revealedItems().size(), missed) << "the bus never answered a reveal";
            if (c.quiet == Quiet::afterAnswering) {
                quiet->silence();
            } else {
                quiet->goAway();
            }
        }

        auto reveal = std::async(std::launch::async, [&] { revealer.reveal(folder.path()); });
        const bool ended = reveal.wait_for(30s) == std::future_status::ready;
        EXPECT_TRUE(ended) << "the reveal still waits for the bus";
        if (!ended) {
            quiet->goAway();  // releases it, so the test ends
        }
        reveal.get();
        const auto revealed = fallback->revealedItems();
        ASSERT_FALSE(revealed.empty());
        EXPECT_EQ(revealed.back(), folder.path());
        EXPECT_EQ(std::count(revealed.begin(), revealed.end(), folder.path()), 1);
    }
}

// Two clicks on a bus gone quiet: the second asks the bus while the first still waits for
// its answer, and neither waits behind the other.
TEST(SessionBusFileRevealer, OneRevealWaitingOnAQuietBusHoldsNoOther) {
    testing::SessionBus bus;
    startFileManager(bus);
    testing::TempDirectory folder;
    testing::QuietBus quiet(bus.socketPath());
    const auto fallback = std::make_shared<testing::RecordingFileRevealer>();
    // Far beyond the test's run: only the bus going away releases a reveal.
    SessionBusFileRevealer revealer(quiet.address(), fallback, 1h);
    revealer.reveal(folder.path());
    ASSERT_TRUE(fallback->revealedItems().empty());
    quiet.silence();

    auto first = std::async(std::launch::async, [&] { revealer.reveal(folder.path() / "first"); });
    EXPECT_TRUE(quiet.heard("NameHasOwner", 1, testing::kEventWaitLimit));
    auto second = std::async(std::launch::async, [&] { revealer.reveal(folder.path() / "second"); });
    EXPECT_TRUE(quiet.heard("NameHasOwner", 2, testing::kEventWaitLimit));
    EXPECT_NE(first.wait_for(0s), std::future_status::ready) << "the second asked only once the first had ended";

    quiet.goAway();
    first.get();
    second.get();
    auto revealed = fallback->revealedItems();
    std::sort(revealed.begin(), revealed.end());
    EXPECT_EQ(revealed, (std::vector<fs::path>{folder.path() / "first", folder.path() / "second"}));
}

// An opener that stands in for xdg-open: it writes the folder it was given to `seen`, then
// runs `rest`.
fs::path opener(const fs::path& directory, const std::string& rest) {
    const fs::path program = directory / "opener";
    std::ofstream(program) << "#!/bin/sh\nprintf %s \"$1\" > \"" << (directory / "seen").string() << "\"\n"
                           << rest << "\n";
    fs::permissions(program, fs::perms::owner_all);
    return program;
}

std::string seenBy(const fs::path& directory) {
    std::ifstream in(directory / "seen");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The fallback opens the item's folder; an opener that fails (no handler for folders, or
// none installed) is reported, one still running is taken to show it.
TEST(XdgFileRevealer, OpensTheFolderAndReportsAnOpenerThatFails) {
    testing::TempDirectory home;
    const fs::path folder = home.path() / "Work";
    fs::create_directory(folder);
    std::ofstream(folder / "config.toml") << "";
    const std::string failure = "No file manager could show " + folder.string() + ".";

    XdgFileRevealer(opener(home.path(), "exit 0"), testing::kEventWaitLimit).reveal(folder / "config.toml");
    EXPECT_EQ(seenBy(home.path()), folder.string());

    EXPECT_EQ(testing::thrownMessage<std::runtime_error>(
                  [&] { XdgFileRevealer(opener(home.path(), "exit 3"), testing::kEventWaitLimit).reveal(folder); }),
              failure);
    EXPECT_EQ(testing::thrownMessage<std::runtime_error>(
                  [&] { XdgFileRevealer(home.path() / "absent", testing::kEventWaitLimit).reveal(folder); }),
              failure);
    EXPECT_EQ(testing::thrownMessage<std::runtime_error>(
                  [&] { XdgFileRevealer(opener(home.path(), "exit 0"), testing::kEventWaitLimit).reveal(home.path() / "gone"); }),
              "The item does not exist: " + (home.path() / "gone").string());

    // Still running when the wait ends: shown, though it fails afterwards.
    const fs::path gate = home.path() / "gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    XdgFileRevealer(opener(home.path(), "read line < \"" + gate.string() + "\"; exit 3"), 0ms).reveal(folder);
    const int writer = ::open(gate.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ::close(writer);
}

}  // namespace
}  // namespace morvanta
