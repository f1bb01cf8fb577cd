#include "core/usage/SerialJobQueue.h"
#include "testing/ProcessInspection.h"

#include <gtest/gtest.h>

#include <atomic>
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
    ASSERT_TRUE(ran.wait_for(lock, testing::kEventWaitLimit, [&] { return order.size() == kJobs; }));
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
    ASSERT_EQ(started.wait_for(testing::kEventWaitLimit), std::future_status::ready);

    queue.reset();
    // The second job went with the queue.
    EXPECT_EQ(dropped.use_count(), 1);
    gate->release.set_value();
    ASSERT_EQ(finished.wait_for(testing::kEventWaitLimit), std::future_status::ready);
    EXPECT_FALSE(*dropped);
}

// Marks the end of the thread that touched it, a little after its last job, so that a
// wait that returns before the thread ended is seen to.
struct ThreadEnd {
    std::shared_ptr<std::atomic<int>> ended;
    ~ThreadEnd() {
        if (ended) {
            std::this_thread::sleep_for(100ms);
            ++*ended;
            ended->notify_all();
        }
    }
};

void markThreadEnd(const std::shared_ptr<std::atomic<int>>& ended) {
    thread_local ThreadEnd end;
    if (!end.ended) {
        end.ended = ended;
    }
}

// finish() returns once every job given has run and the thread that ran them has ended,
// also when an earlier thread of the queue had ended and a later one took over.
TEST(SerialJobQueue, FinishWaitsForTheJobsAndTheEndOfTheirThread) {
    for (const bool earlierThreadEnded : {false, true}) {
        SCOPED_TRACE(earlierThreadEnded ? "after an earlier thread" : "one thread");
        const auto ended = std::make_shared<std::atomic<int>>(0);
        std::atomic<int> ran = 0;
        SerialJobQueue queue;
        const auto job = [&ran, ended] {
            markThreadEnd(ended);
            ++ran;
        };
        if (earlierThreadEnded) {
            queue.run(job);
            ended->wait(0);
            ASSERT_EQ(ended->load(), 1);
        }
        // The first of the three holds its thread until all three are given, so that
        // they share one thread however the caller and the thread are scheduled.
        std::promise<void> given;
        queue.run([job, allGiven = given.get_future().share()] {
            allGiven.wait();
            job();
        });
        queue.run(job);
        queue.run(job);
        given.set_value();
        queue.finish();
        EXPECT_EQ(ran.load(), earlierThreadEnded ? 4 : 3);
        EXPECT_EQ(ended->load(), earlierThreadEnded ? 2 : 1);

        // The queue still takes jobs afterwards.
        const int before = ran.load();
        queue.run(job);
        queue.finish();
        EXPECT_EQ(ran.load(), before + 1);
        EXPECT_EQ(ended->load(), earlierThreadEnded ? 3 : 2);
    }
}

}  // namespace
}  // namespace morvanta
