#include "platform/TerminationWatch.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>

#include "testing/ChildProcess.h"
#include "testing/ProcessInspection.h"

namespace morvanta::platform {
namespace {

using namespace std::chrono_literals;

bool readable(int fd, int timeoutMilliseconds) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, timeoutMilliseconds) == 1 && (entry.revents & POLLIN) != 0;
}

// Each request is read on the watch's thread and handed to whoever takes it, one at a time;
// none is left to the fallback while it is taken in time, nor once the watch has stopped.
TEST(TerminationWatch, HandsEachRequestToTheEventLoopThatTakesIt) {
    const auto outcome = testing::runInChild([] {
        TerminationSignals signals;
        std::atomic<int> unanswered{0};
        TerminationWatch watch(signals, 1h, [&unanswered](int signal) { unanswered = signal; });
        EXPECT_FALSE(readable(watch.descriptor(), 0));
        EXPECT_EQ(watch.take(), 0);
        for (const int sent : {SIGINT, SIGTERM, SIGHUP}) {
            const auto before = std::chrono::steady_clock::now();
            ASSERT_EQ(::kill(::getpid(), sent), 0);
            ASSERT_TRUE(readable(watch.descriptor(), morvanta::testing::kEventWaitLimitMs)) << sent;
            const auto read = std::chrono::steady_clock::now();
            EXPECT_EQ(watch.take(), sent);
            EXPECT_FALSE(readable(watch.descriptor(), 0));
            // When it was read, not when it was taken.
            EXPECT_GE(watch.requestedAt(), before);
            EXPECT_LE(watch.requestedAt(), read);
        }
        // Waiting, untaken, as the watch stops: it is dropped.
        ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
        ASSERT_TRUE(readable(watch.descriptor(), morvanta::testing::kEventWaitLimitMs));
        watch.stop();
        EXPECT_EQ(unanswered, 0);
    });
    EXPECT_TRUE(outcome.passed());
}

// A request nobody takes in time goes to the fallback (which ends the program) on the watch's
// own thread, while the main thread is held elsewhere; taken too late, it is nothing.
TEST(TerminationWatch, ARequestNotTakenInTimeGoesToTheFallback) {
    const auto outcome = testing::runInChild([] {
        TerminationSignals signals;
        std::promise<int> fallback;
        TerminationWatch watch(signals, 50ms, [&fallback](int signal) { fallback.set_value(signal); });
        ASSERT_EQ(::kill(::getpid(), SIGHUP), 0);
        auto given = fallback.get_future();
        ASSERT_EQ(given.wait_for(morvanta::testing::kEventWaitLimit), std::future_status::ready);
        EXPECT_EQ(given.get(), SIGHUP);
        EXPECT_EQ(watch.take(), 0);
    });
    EXPECT_TRUE(outcome.passed());
}

// A readiness wait that fails every time, as one out of memory does.
int failingPoll(pollfd* /*entries*/, nfds_t /*count*/, int /*timeoutMilliseconds*/) {
    errno = ENOMEM;
    return -1;
}

// A readiness wait that fails does not leave the signals blocked and read by nobody: each
// request still reaches the event loop, and one nobody takes still reaches the fallback.
TEST(TerminationWatch, AFailingReadinessWaitStillReadsEveryRequest) {
    const auto outcome = testing::runInChild([] {
        TerminationSignals signals;
        std::promise<int> fallback;
        TerminationWatch watch(signals, 200ms, [&fallback](int signal) { fallback.set_value(signal); }, &failingPoll);
        ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
        ASSERT_TRUE(readable(watch.descriptor(), morvanta::testing::kEventWaitLimitMs));
        EXPECT_EQ(watch.take(), SIGINT);
        ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
        auto given = fallback.get_future();
        ASSERT_EQ(given.wait_for(morvanta::testing::kEventWaitLimit), std::future_status::ready);
        EXPECT_EQ(given.get(), SIGTERM);
    });
    EXPECT_TRUE(outcome.passed());
}

}  // namespace
}  // namespace morvanta::platform
