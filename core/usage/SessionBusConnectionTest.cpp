#include "core/usage/SessionBusConnection.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <system_error>

#include "core/usage/DesktopNotifications.h"
#include "testing/ChildProcess.h"
#include "testing/ProcessInspection.h"
#include "testing/QuietBus.h"
#include "testing/SessionBus.h"

namespace morvanta {
namespace {

using namespace std::chrono_literals;

std::chrono::steady_clock::time_point in(std::chrono::milliseconds wait) {
    return std::chrono::steady_clock::now() + wait;
}

// The connection's answer for `deadline`, asked on a thread of its own: one that still
// waits long after its deadline fails the test, and its bus is sent away so that it ends.
SessionBusConnection::Handle answerBy(SessionBusConnection& connection,
                                      std::chrono::steady_clock::time_point deadline, testing::QuietBus& quiet) {
    auto answer = std::async(std::launch::async, [&] { return connection.get(deadline); });
    if (answer.wait_until(deadline + 30s) != std::future_status::ready) {
        ADD_FAILURE() << "still waiting for the bus long after the deadline";
        quiet.goAway();
    }
    return answer.get();
}

// A bus that accepts the connection and never completes it (no answer to the
// authentication, or none to the Hello after it): a caller gets nothing at its own
// deadline, also while another caller's opening, with a far later deadline, still waits on
// that bus; the bus going away ends that opening too. (A caller's own opening may be given
// up before it reaches the bus at all: the bus starts again before the next one is counted.)
TEST(SessionBusConnection, AnOpeningOnAQuietBusHoldsNoCallerBeyondItsDeadline) {
    const struct {
        const char* what;
        bool answersAuthentication;
        // What each opening sends last before it waits.
        const char* waitsAfter;
    } cases[] = {
        {"no answer to the authentication", false, "AUTH"},
        {"no answer to the Hello", true, "Hello"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto quiet = c.answersAuthentication
                               ? std::make_unique<testing::QuietBus>(testing::QuietBus::AfterAuthentication{})
                               : std::make_unique<testing::QuietBus>();
        SessionBusConnection connection(quiet->address());
        EXPECT_EQ(answerBy(connection, in(100ms), *quiet), nullptr);

        quiet->restart();
        auto first = std::async(std::launch::async, [&] { return connection.get(in(1h)); });
        EXPECT_TRUE(quiet->heard(c.waitsAfter, 1, testing::kEventWaitLimit));  // a new opening's, after the one above
        EXPECT_EQ(answerBy(connection, in(100ms), *quiet), nullptr);
        EXPECT_NE(first.wait_for(0s), std::future_status::ready);

        quiet->goAway();
        const bool ended = first.wait_for(testing::kEventWaitLimit) == std::future_status::ready;
        EXPECT_TRUE(ended) << "the opening outlived its bus";
        EXPECT_EQ(first.get(), nullptr);
    }
}

// A caller that found another's opening under way waits up to its own deadline: when the
// other gives that opening up at its earlier deadline, the later caller opens the bus itself
// instead of taking the give-up for the bus's answer.
TEST(SessionBusConnection, ACallerOutlastsAnOpeningGivenUpAtAnEarlierDeadline) {
    testing::QuietBus quiet;
    SessionBusConnection connection(quiet.address());
    auto early = std::async(std::launch::async, [&] { return connection.get(in(2s)); });
    ASSERT_TRUE(quiet.heard("AUTH", 1, testing::kEventWaitLimit));  // its opening waits on the bus
    auto late = std::async(std::launch::async, [&] { return connection.get(in(1h)); });
    EXPECT_EQ(early.get(), nullptr);

    EXPECT_TRUE(quiet.heard("AUTH", 2, testing::kEventWaitLimit)) << "the later caller did not open the bus itself";
    EXPECT_NE(late.wait_for(0s), std::future_status::ready) << "the later caller gave up before its deadline";
    quiet.goAway();
    ASSERT_EQ(late.wait_for(testing::kEventWaitLimit), std::future_status::ready);
    EXPECT_EQ(late.get(), nullptr);
}

// An opening whose thread cannot start (the user's processes at their limit) fails its caller
// and leaves nothing behind: the next caller opens afresh instead of waiting for it.
TEST(SessionBusConnection, AnOpeningThatCannotStartLeavesNothingToWaitFor) {
    const auto outcome = testing::runAsNobody([] {
        testing::QuietBus quiet;
        SessionBusConnection connection(quiet.address());
        rlimit limit{};
        ASSERT_EQ(::getrlimit(RLIMIT_NPROC, &limit), 0);
        rlimit none = limit;
        none.rlim_cur = 0;
        ASSERT_EQ(::setrlimit(RLIMIT_NPROC, &none), 0);
        EXPECT_THROW((void)connection.get(in(1h)), std::system_error);
        ASSERT_EQ(::setrlimit(RLIMIT_NPROC, &limit), 0);

        auto next = std::async(std::launch::async, [&] { return connection.get(in(testing::kEventWaitLimit)); });
        const bool reached = quiet.heard("AUTH", 1, testing::kEventWaitLimit);
        // Ends an opening that waits on it.
        quiet.goAway();
        EXPECT_TRUE(reached) << "the next caller did not open the bus";
        EXPECT_EQ(next.get(), nullptr);
    });
    EXPECT_TRUE(outcome.passed());
}

// Opened on a real bus, the one connection is shared by every caller.
TEST(SessionBusConnection, OpensOnceForEveryCaller) {
    testing::SessionBus bus;
    SessionBusConnection connection(bus.address());
    const SessionBusConnection::Handle opened = connection.get(in(testing::kEventWaitLimit));
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(connection.get(in(testing::kEventWaitLimit)), opened);
}

// Whether the server answers `notifications` at last, asked again while it does not: on a busy
// machine one question can miss a short time-out that a test gives its calls.
bool answersAtLast(SessionBusNotifications& notifications) {
    const auto until = std::chrono::steady_clock::now() + testing::kEventWaitLimit;
    while (!notifications.serverAnswers()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
    }
    return true;
}

// The notification server's calls are bounded by their time-out, the opening of the bus's
// connection included, whether the bus never answered, stopped answering or went away.
TEST(SessionBusNotifications, ABusThatDoesNotAnswerInTimeMeansNoServer) {
    testing::SessionBus bus;
    bus.startNotificationServer();
    enum class Quiet { fromTheStart, afterAnswering, goneAfterAnswering };
    const struct {
        const char* what;
        Quiet quiet;
    } cases[] = {
        {"accepts and never answers", Quiet::fromTheStart},
        {"answered, then stopped answering", Quiet::afterAnswering},
        {"answered, then went away", Quiet::goneAfterAnswering},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto quiet = c.quiet == Quiet::fromTheStart ? std::make_unique<testing::QuietBus>()
                                                          : std::make_unique<testing::QuietBus>(bus.socketPath());
        SessionBusNotifications notifications(quiet->address(), 300ms);
        if (c.quiet != Quiet::fromTheStart) {
            ASSERT_TRUE(answersAtLast(notifications));
            if (c.quiet == Quiet::afterAnswering) {
                quiet->silence();
            } else {
                quiet->goAway();
            }
        }

        auto shown = std::async(std::launch::async, [&] {
            return notifications.show("Title", "Body", NotificationSound::serverDefault);
        });
        const bool ended = shown.wait_for(30s) == std::future_status::ready;
        EXPECT_TRUE(ended) << "the call still waits for the bus";
        if (!ended) {
            quiet->goAway();  // releases it, so the test ends
        }
        EXPECT_EQ(shown.get(), std::nullopt);
        EXPECT_FALSE(notifications.serverAnswers());
        notifications.close(1);
    }
}

// A notification waiting on a server gone quiet holds up no other call: the next one
// reaches the bus while the first still waits.
TEST(SessionBusNotifications, OneCallWaitingOnAQuietBusHoldsNoOther) {
    testing::SessionBus bus;
    bus.startNotificationServer();
    testing::QuietBus quiet(bus.socketPath());
    // Far beyond the test's run: only the bus going away releases a call.
    SessionBusNotifications notifications(quiet.address(), 1h);
    ASSERT_TRUE(notifications.serverAnswers());
    quiet.silence();

    auto shown = std::async(std::launch::async, [&] {
        return notifications.show("Title", "Body", NotificationSound::none);
    });
    EXPECT_TRUE(quiet.heard("Notify", 1, testing::kEventWaitLimit));
    auto answers = std::async(std::launch::async, [&] { return notifications.serverAnswers(); });
    EXPECT_TRUE(quiet.heard("GetServerInformation", 1, testing::kEventWaitLimit));
    EXPECT_NE(shown.wait_for(0s), std::future_status::ready) << "the second call went out only after the first";

    quiet.goAway();
    EXPECT_EQ(shown.get(), std::nullopt);
    EXPECT_FALSE(answers.get());
}

}  // namespace
}  // namespace morvanta
