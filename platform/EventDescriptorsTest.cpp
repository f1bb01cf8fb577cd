#include "platform/EventDescriptors.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

namespace morvanta::platform {
namespace {

using namespace std::chrono_literals;

// Only bounds a failing test.
constexpr int kPatienceMilliseconds = 10'000;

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
        EXPECT_TRUE(readable(timer.descriptor(), kPatienceMilliseconds)) << tick;
        timer.drain();
    }
}

// One expiry only: a zero delay is due at once (a zero timer would be disarmed), a long
// one is not due yet, and nothing follows the one expiry.
TEST(BootClockTimer, ReadableOnceAfterItsDelay) {
    BootClockTimer now(0ns);
    EXPECT_TRUE(readable(now.descriptor(), kPatienceMilliseconds));
    now.drain();
    EXPECT_FALSE(readable(now.descriptor(), 20));

    BootClockTimer soon(5ms);
    EXPECT_TRUE(readable(soon.descriptor(), kPatienceMilliseconds));

    const BootClockTimer later(1h);
    EXPECT_FALSE(readable(later.descriptor(), 0));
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
    EXPECT_TRUE(readable(exited.get(), kPatienceMilliseconds));
    // Still ours to reap.
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
}

}  // namespace
}  // namespace morvanta::platform
