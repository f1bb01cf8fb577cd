#include "platform/CountedThread.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <string>

#include "testing/ProcessInspection.h"

namespace morvanta::platform {
namespace {

using namespace std::chrono_literals;

// Opened once by the test; whoever waits on it blocks until then.
class Gate {
public:
    void open() { promise_.set_value(); }
    void pass() const { future_.wait(); }

private:
    std::promise<void> promise_;
    std::shared_future<void> future_ = promise_.get_future().share();
};

// Holds its thread in its destructor until the gate opens: a capture still being destroyed.
struct HeldCapture {
    const Gate* gate;
    std::promise<void>* destroying;
    ~HeldCapture() {
        if (gate != nullptr) {
            destroying->set_value();
            gate->pass();
        }
    }
    HeldCapture(const Gate* g, std::promise<void>* d) : gate(g), destroying(d) {}
    HeldCapture(HeldCapture&& other) noexcept
        : gate(std::exchange(other.gate, nullptr)), destroying(other.destroying) {}
};

// What a library keeps per thread, torn down as the thread ends, after its body.
struct ThreadState {
    const Gate* gate = nullptr;
    std::promise<void>* tearingDown = nullptr;
    ~ThreadState() {
        if (gate != nullptr) {
            tearingDown->set_value();
            gate->pass();
        }
    }
};
thread_local ThreadState threadState;

bool taskExists(pid_t tid) {
    return std::filesystem::exists("/proc/self/task/" + std::to_string(tid));
}

// A thread counts from its start until its body has returned and its captures are gone; the
// wait says so, bounded, and once it says none runs the thread is joined.
TEST(CountedThreadTest, CountsUntilTheBodyAndItsCapturesAreGone) {
    ASSERT_TRUE(waitForCountedThreads(morvanta::testing::kEventWaitLimit)) << "a thread of an earlier test still runs";
    Gate bodyGate;
    Gate captureGate;
    std::promise<void> bodyReturned;
    std::promise<void> destroying;
    CountedThread thread([&bodyGate, &bodyReturned, capture = HeldCapture(&captureGate, &destroying)] {
        bodyGate.pass();
        bodyReturned.set_value();
    });
    EXPECT_TRUE(thread.joinable());
    EXPECT_NE(thread.get_id(), std::this_thread::get_id());
    EXPECT_EQ(runningCountedThreads(), 1u);
    EXPECT_FALSE(waitForCountedThreads(0ms));

    bodyGate.open();
    bodyReturned.get_future().wait();
    destroying.get_future().wait();
    // The body is over, but what it captured is still being destroyed.
    EXPECT_EQ(runningCountedThreads(), 1u);
    EXPECT_FALSE(waitForCountedThreads(0ms));

    captureGate.open();
    EXPECT_TRUE(waitForCountedThreads(morvanta::testing::kEventWaitLimit));
    EXPECT_EQ(runningCountedThreads(), 0u);
    // The wait joined it already; its owner's join returns at once.
    thread.join();
    EXPECT_FALSE(thread.joinable());
}

// What a thread owns per thread (a library's thread state) is torn down after its body; the
// wait returns only once that is over and the thread is gone, detached or not.
TEST(CountedThreadTest, TheWaitReturnsOnlyOnceDetachedThreadsHaveEnded) {
    ASSERT_TRUE(waitForCountedThreads(morvanta::testing::kEventWaitLimit)) << "a thread of an earlier test still runs";
    Gate gate;
    std::promise<void> tearingDown;
    std::promise<pid_t> task;
    CountedThread([&] {
        threadState.gate = &gate;
        threadState.tearingDown = &tearingDown;
        task.set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
    }).detach();
    const pid_t tid = task.get_future().get();

    std::promise<bool> leftOver;
    std::future<bool> waited = leftOver.get_future();
    std::thread waiter([&] {
        EXPECT_TRUE(waitForCountedThreads(morvanta::testing::kEventWaitLimit));
        leftOver.set_value(taskExists(tid));
    });
    tearingDown.get_future().wait();
    // The wait must not return while the thread still tears down: give it the chance to (a
    // wrong wait returns at once), then let the thread end.
    EXPECT_EQ(waited.wait_for(200ms), std::future_status::timeout) << "the wait returned while the thread was ending";
    gate.open();
    waiter.join();
    EXPECT_FALSE(waited.get()) << "the wait returned while the thread was still there";
}

// A join waits for the body, a detached thread still counts, and many threads started and left
// detached are all accounted for (a later start joins those already over).
TEST(CountedThreadTest, JoinedAndDetachedThreadsAreAllAccountedFor) {
    ASSERT_TRUE(waitForCountedThreads(morvanta::testing::kEventWaitLimit)) << "a thread of an earlier test still runs";
    std::atomic<int> ran{0};
    Gate gate;
    for (int i = 0; i < 50; ++i) {
        CountedThread([&] {
            gate.pass();
            ++ran;
        }).detach();
    }
    EXPECT_EQ(runningCountedThreads(), 50u);
    CountedThread joined([&ran](int add) { ran += add; }, 100);
    gate.open();
    joined.join();
    EXPECT_TRUE(waitForCountedThreads(morvanta::testing::kEventWaitLimit));
    EXPECT_EQ(ran.load(), 150);
    EXPECT_EQ(runningCountedThreads(), 0u);
    EXPECT_THROW(joined.join(), std::system_error);
}

}  // namespace
}  // namespace morvanta::platform
