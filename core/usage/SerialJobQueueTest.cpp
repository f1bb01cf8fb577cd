#include "core/usage/SerialJobQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

namespace morvanta {
namespace {

using namespace std::chrono_literals;

TEST(SerialJobQueue, RunsJobsOneAtATimeInOrderOffTheCallersThread) {
    std::mutex mutex;
    std::condition_variable ran;
    std::vector<int> order;
    bool onCallersThread = false;
    const std::thread::id caller = std::this_thread::get_id();
    SerialJobQueue queue;
    constexpr int kJobs = 200;
    for (int i = 0; i < kJobs; ++i) {
        queue.run([&, i] {
            const std::lock_guard lock(mutex);
            order.push_back(i);
            onCallersThread = onCallersThread || std::this_thread::get_id() == caller;
            ran.notify_all();
        });
    }
    std::unique_lock lock(mutex);
    ASSERT_TRUE(ran.wait_for(lock, 30s, [&] { return order.size() == kJobs; }));
    std::vector<int> expected(kJobs);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
    EXPECT_FALSE(onCallersThread);
}

// A job blocked on a peer keeps nobody waiting: releasing the queue returns at once and
// drops the jobs behind it, and the blocked one still ends on its own.
TEST(SerialJobQueue, ReleasingNeverWaitsForTheRunningJobAndDropsTheRest) {
    // Shared with the job, which may outlive the test's wait for it.
    struct Gate {
        std::promise<void> started;
        std::promise<void> release;
        std::promise<void> finished;
    };
    const auto gate = std::make_shared<Gate>();
    std::future<void> started = gate->started.get_future();
    std::future<void> finished = gate->finished.get_future();
    auto dropped = std::make_shared<bool>(false);
    auto queue = std::make_unique<SerialJobQueue>();
    queue->run([gate, released = gate->release.get_future().share()] {
        gate->started.set_value();
        released.wait();
        gate->finished.set_value();
    });
    queue->run([dropped] { *dropped = true; });
    ASSERT_EQ(started.wait_for(30s), std::future_status::ready);

    queue.reset();
    // The second job went with the queue.
    EXPECT_EQ(dropped.use_count(), 1);
    gate->release.set_value();
    ASSERT_EQ(finished.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(*dropped);
}

}  // namespace
}  // namespace morvanta
