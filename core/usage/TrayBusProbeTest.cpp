#include "core/usage/TrayBusProbe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <variant>

#include "testing/QuietBus.h"
#include "testing/SessionBus.h"
#include "testing/TempDirectory.h"

namespace morvanta {
namespace {

using namespace std::chrono_literals;

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

}  // namespace

void PrintTo(const TrayBusAnswers& answers, std::ostream* out) {
    *out << "{bus " << static_cast<int>(answers.bus) << ", watcher " << static_cast<int>(answers.watcher) << "}";
}

namespace {

// A bus of one case, and what it holds alive while it is asked.
struct Bus {
    std::string address;
    std::variant<std::monostate, std::unique_ptr<testing::SessionBus>, std::unique_ptr<testing::QuietBus>,
                 std::unique_ptr<testing::TempDirectory>>
        holder;
};

Bus sessionBus(const std::function<void(testing::SessionBus&)>& prepare = {}) {
    auto bus = std::make_unique<testing::SessionBus>();
    if (prepare) {
        prepare(*bus);
    }
    std::string address = bus->address();
    return {std::move(address), std::move(bus)};
}

struct ProbeCase {
    const char* name;
    std::function<Bus()> make;
    // How long the question may take: a case that must end at once gets an hour.
    std::chrono::milliseconds bound;
    TrayBusAnswers expected;
};

// The bus and the tray's peer answer apart: a bus that is not there fails at once, one that
// says nothing (not even to the authentication, or not to the Hello) holds the question to
// its deadline; a bus that answers is asked about the watcher, which is absent, answers, or
// owns its name and says nothing (a frozen panel) while the bus itself answers. Asked alone,
// the bus gives the same answer for itself.
TEST(TrayBusProbe, TheBusAndTheWatcherAnswerApart) {
    const ProbeCase cases[] = {
        {"a socket nobody listens on",
         [] {
             auto directory = std::make_unique<testing::TempDirectory>();
             std::string address = "unix:path=" + (directory->path() / "no-bus").string();
             return Bus{std::move(address), std::move(directory)};
         },
         1h,
         {SessionBusAnswer::unreachable, TrayWatcherAnswer::notAsked}},
        {"a device that refuses",
         [] { return Bus{"unix:path=/dev/null", {}}; },
         1h,
         {SessionBusAnswer::unreachable, TrayWatcherAnswer::notAsked}},
        {"a bus that says nothing",
         [] {
             auto quiet = std::make_unique<testing::QuietBus>();
             std::string address = quiet->address();
             return Bus{std::move(address), std::move(quiet)};
         },
         200ms,
         {SessionBusAnswer::silent, TrayWatcherAnswer::notAsked}},
        {"a bus that says nothing after the authentication",
         [] {
             auto quiet = std::make_unique<testing::QuietBus>(testing::QuietBus::AfterAuthentication{});
             std::string address = quiet->address();
             return Bus{std::move(address), std::move(quiet)};
         },
         200ms,
         {SessionBusAnswer::silent, TrayWatcherAnswer::notAsked}},
        {"a bus without a watcher",
         [] { return sessionBus(); },
         1h,
         {SessionBusAnswer::answered, TrayWatcherAnswer::absent}},
        {"a bus with a watcher that answers",
         [] {
             return sessionBus([](testing::SessionBus& bus) {
                 bus.startMockService(kWatcherName, kWatcherPath, kWatcherName);
                 bus.call(kWatcherName, kWatcherPath, "org.freedesktop.DBus.Mock.AddProperty",
                          {kWatcherName, "IsStatusNotifierHostRegistered", "<true>"});
             });
         },
         1h,
         {SessionBusAnswer::answered, TrayWatcherAnswer::answered}},
        {"a bus with a watcher that answers with an error",
         [] {
             return sessionBus([](testing::SessionBus& bus) {
                 bus.startMockService(kWatcherName, kWatcherPath, kWatcherName);
             });
         },
         1h,
         {SessionBusAnswer::answered, TrayWatcherAnswer::answered}},
        {"a bus with a watcher that owns its name and never answers",
         [] { return sessionBus([](testing::SessionBus& bus) { bus.startSilentPeer(kWatcherName); }); },
         3s,
         {SessionBusAnswer::answered, TrayWatcherAnswer::silent}},
    };
    for (const ProbeCase& probe : cases) {
        SCOPED_TRACE(probe.name);
        const Bus bus = probe.make();
        SessionBusConnection connection(bus.address);
        if (probe.expected.bus == SessionBusAnswer::answered) {
            // Opened first without a bound, so a busy machine's slow bus never reads as silent
            // where only the watcher's silence is meant to hold the deadline.
            ASSERT_TRUE(connection.get(std::chrono::steady_clock::now() + 1h));
        }
        const auto deadline = std::chrono::steady_clock::now() + probe.bound;
        EXPECT_EQ(askTrayBus(connection, deadline), probe.expected);
        // Only what is silent holds the question to its deadline.
        if (probe.bound == 1h) {
            EXPECT_LT(std::chrono::steady_clock::now(), deadline);
        }
        // The bus alone, never a peer on it: a silent watcher holds nothing.
        const std::chrono::milliseconds busBound =
            probe.expected.bus == SessionBusAnswer::silent ? probe.bound : std::chrono::milliseconds(1h);
        EXPECT_EQ(askSessionBus(connection, std::chrono::steady_clock::now() + busBound), probe.expected.bus);
    }
}

}  // namespace
}  // namespace morvanta
