#include "platform/EventDescriptors.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/ChildProcess.h"
#include "testing/ProcessInspection.h"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace morvanta::platform {
namespace {

using namespace std::chrono_literals;

bool readable(int fd, int timeoutMilliseconds) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, timeoutMilliseconds) == 1 && (entry.revents & POLLIN) != 0;
}

TEST(Wakeup, ReadableFromRaiseUntilDrain) {
    Wakeup wakeup;
    EXPECT_FALSE(readable(wakeup.descriptor(), 0));
    wakeup.raise();
    wakeup.raise();
    std::thread([&] { wakeup.raise(); }).join();
    EXPECT_TRUE(readable(wakeup.descriptor(), 0));
    wakeup.drain();
    EXPECT_FALSE(readable(wakeup.descriptor(), 0));
}

TEST(IntervalTimer, FiresAgainAfterEachDrain) {
    IntervalTimer timer(5ms);
    for (int tick = 0; tick < 3; ++tick) {
        EXPECT_TRUE(readable(timer.descriptor(), morvanta::testing::kEventWaitLimitMs)) << tick;
        timer.drain();
    }
}

// One expiry only: a zero delay is due at once (a zero timer would be disarmed), a long
// one is not due yet, and nothing follows the one expiry.
TEST(BootClockTimer, ReadableOnceAfterItsDelay) {
    BootClockTimer now(0ns);
    EXPECT_TRUE(readable(now.descriptor(), morvanta::testing::kEventWaitLimitMs));
    now.drain();
    EXPECT_FALSE(readable(now.descriptor(), 20));

    BootClockTimer soon(5ms);
    EXPECT_TRUE(readable(soon.descriptor(), morvanta::testing::kEventWaitLimitMs));

    const BootClockTimer later(1h);
    EXPECT_FALSE(readable(later.descriptor(), 0));
}

// Re-armed for the nearest deadline as deadlines come and go; a moment already past is due
// at once.
TEST(DeadlineTimer, ReadableFromItsMomentUntilArmedAgainOrDisarmed) {
    DeadlineTimer timer;
    EXPECT_FALSE(readable(timer.descriptor(), 0));
    timer.arm(std::chrono::steady_clock::now() - 1h);
    EXPECT_TRUE(readable(timer.descriptor(), morvanta::testing::kEventWaitLimitMs));
    timer.arm(std::chrono::steady_clock::now() + 1h);
    EXPECT_FALSE(readable(timer.descriptor(), 0));
    timer.arm(std::chrono::steady_clock::now() + 5ms);
    EXPECT_TRUE(readable(timer.descriptor(), morvanta::testing::kEventWaitLimitMs));
    timer.disarm();
    EXPECT_FALSE(readable(timer.descriptor(), 20));
}

TEST(ReadinessSet, OneDescriptorForItsMembersReportedByKey) {
    ReadinessSet set;
    Wakeup first;
    Wakeup second;
    set.add(first.descriptor(), 1);
    set.add(second.descriptor(), 2);
    EXPECT_FALSE(readable(set.descriptor(), 0));
    EXPECT_TRUE(set.ready(8).empty());

    second.raise();
    EXPECT_TRUE(readable(set.descriptor(), 0));
    EXPECT_EQ(set.ready(8), std::vector<std::uint64_t>{2});
    first.raise();
    EXPECT_EQ(set.ready(1).size(), 1U);
    auto both = set.ready(8);
    std::sort(both.begin(), both.end());
    EXPECT_EQ(both, (std::vector<std::uint64_t>{1, 2}));

    set.remove(second.descriptor());
    EXPECT_EQ(set.ready(8), std::vector<std::uint64_t>{1});
    first.drain();
    EXPECT_FALSE(readable(set.descriptor(), 0));
}

TEST(ProcessExitDescriptor, ReadableOnceTheChildEndsAndLeavesItUnreaped) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    const UniqueFd exited = openProcessExitDescriptor(child);
    ASSERT_TRUE(exited.valid());
    EXPECT_FALSE(readable(exited.get(), 0));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    EXPECT_TRUE(readable(exited.get(), morvanta::testing::kEventWaitLimitMs));
    // Still ours to reap.
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
}

// A signal ignored when the requests are first watched (nohup's SIGHUP, the SIGINT of a job a
// script left in the background) stays ignored: it never reads as a request. SIGTERM is read
// however it was set, and a signal that was not ignored is read, never acted on by default.
TEST(TerminationSignals, ASignalIgnoredAtTheStartStaysIgnoredButSigtermIsAlwaysRead) {
    for (const int ignored : {0, SIGHUP, SIGINT, SIGTERM}) {
        SCOPED_TRACE("ignored at the start: " + std::to_string(ignored));
        const auto outcome = testing::runInChild([ignored] {
            if (ignored != 0) {
                ::signal(ignored, SIG_IGN);
            }
            TerminationSignals signals;
            for (const int sent : {SIGTERM, SIGINT, SIGHUP}) {
                SCOPED_TRACE("sent: " + std::to_string(sent));
                ASSERT_EQ(::kill(::getpid(), sent), 0);
                const bool staysIgnored = sent == ignored && sent != SIGTERM;
                EXPECT_EQ(readable(signals.descriptor(), staysIgnored ? 0 : morvanta::testing::kEventWaitLimitMs), !staysIgnored);
                EXPECT_EQ(signals.drain(), staysIgnored ? 0 : sent);
            }
        });
        EXPECT_TRUE(outcome.passed()) << outcome.waitStatus;
    }
}

}  // namespace
}  // namespace morvanta::platform
