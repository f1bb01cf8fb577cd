#include "platform/QuitHold.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace morvanta::platform {
namespace {

using namespace std::chrono_literals;

TEST(QuitHoldTest, AQuitWaitsForEveryHoldAndSaysSoOnlyWhenItWaits) {
    int said = 0;
    const auto say = [&] { ++said; };
    ASSERT_EQ(quitHoldsHeld(), 0u);
    EXPECT_TRUE(waitForQuitHolds(0s, say));
    EXPECT_EQ(said, 0);

    QuitHold first = QuitHold::take(QuitChange::recorded);
    QuitHold second = QuitHold::take(QuitChange::recorded);
    EXPECT_EQ(quitHoldsHeld(), 2u);
    // Moved, a hold still counts once; released twice, once.
    QuitHold moved = std::move(first);
    first.release();
    EXPECT_EQ(quitHoldsHeld(), 2u);
    second.release();
    second.release();
    EXPECT_EQ(quitHoldsHeld(), 1u);

    // Still held at the bound: the wait says so and reports it.
    EXPECT_FALSE(waitForQuitHolds(10ms, say));
    EXPECT_EQ(said, 1);

    // Released on another thread while the quit waits (the bound is far away).
    std::promise<void> waiting;
    std::thread worker([&, hold = std::move(moved)]() mutable {
        waiting.get_future().wait();
        hold.release();
    });
    EXPECT_TRUE(waitForQuitHolds(1h, [&] {
        ++said;
        waiting.set_value();
    }));
    worker.join();
    EXPECT_EQ(said, 2);
    EXPECT_EQ(quitHoldsHeld(), 0u);
}

// A launch is counted for the end to name, and never waited for.
TEST(QuitHoldTest, ALaunchIsCountedButNotWaitedFor) {
    QuitHold launch = QuitHold::take(QuitChange::launch);
    EXPECT_EQ(quitHoldsHeld(QuitChange::launch), 1u);
    EXPECT_EQ(quitHoldsHeld(QuitChange::recorded) + quitHoldsHeld(QuitChange::unrecorded), 0u);
    EXPECT_EQ(quitHoldsHeld(), 0u);
    int said = 0;
    EXPECT_TRUE(waitForQuitHolds(1h, [&] { ++said; }));
    EXPECT_EQ(said, 0);

    QuitHold change = QuitHold::take(QuitChange::unrecorded);
    std::thread worker([hold = std::move(change)]() mutable { hold.release(); });
    EXPECT_TRUE(waitForQuitHolds(1h));
    worker.join();
    launch.release();
    EXPECT_EQ(quitHoldsHeld(QuitChange::launch), 0u);
}

TEST(QuitHoldTest, AHoldGoesWithItsOwner) {
    {
        std::vector<QuitHold> holds;
        holds.push_back(QuitHold::take(QuitChange::recorded));
        holds.push_back(QuitHold::take(QuitChange::recorded));
        QuitHold replaced = QuitHold::take(QuitChange::recorded);
        replaced = QuitHold::take(QuitChange::recorded);  // the first is released as it is replaced
        EXPECT_EQ(quitHoldsHeld(), 3u);
    }
    EXPECT_EQ(quitHoldsHeld(), 0u);
}

// A job object can outlive its run (a queue keeps it until it is destroyed): the hold ends with
// the run, returned or thrown.
TEST(QuitHoldTest, AJobHoldsTheQuitFromItsMakingUntilItsRunEnds) {
    auto job = whileHoldingQuit([] { return quitHoldsHeld(); }, QuitHold::take(QuitChange::recorded));
    EXPECT_EQ(quitHoldsHeld(), 1u);
    EXPECT_EQ(job(), 1u);
    EXPECT_EQ(quitHoldsHeld(), 0u);

    auto failing = whileHoldingQuit([]() -> int { throw std::runtime_error("write failed"); },
                                    QuitHold::take(QuitChange::unrecorded));
    EXPECT_THROW(failing(), std::runtime_error);
    EXPECT_EQ(quitHoldsHeld(), 0u);

    // A change that began before its job was made hands its hold over.
    QuitHold begun = QuitHold::take(QuitChange::recorded);
    auto write = whileHoldingQuit([] {}, std::move(begun));
    EXPECT_EQ(quitHoldsHeld(), 1u);
    write();
    EXPECT_EQ(quitHoldsHeld(), 0u);
}

// What a quit says it cut depends on the kind of each hold still held, and what a drop on the
// main thread let go must not count a hold another thread released meanwhile.
TEST(QuitHoldTest, HoldsAreCountedByKindAndReleasesByThread) {
    QuitHold recorded = QuitHold::take(QuitChange::recorded);
    QuitHold unrecorded = QuitHold::take(QuitChange::unrecorded);
    QuitHold elsewhere = QuitHold::take(QuitChange::unrecorded);
    EXPECT_EQ(quitHoldsHeld(QuitChange::recorded), 1u);
    EXPECT_EQ(quitHoldsHeld(QuitChange::unrecorded), 2u);

    // Moved, it keeps its kind.
    QuitHold moved = std::move(recorded);
    const std::size_t before = quitHoldsReleasedOnThisThread();
    std::thread([hold = std::move(elsewhere)]() mutable { hold.release(); }).join();
    EXPECT_EQ(quitHoldsReleasedOnThisThread(), before);
    moved.release();
    EXPECT_EQ(quitHoldsReleasedOnThisThread(), before + 1);
    EXPECT_EQ(quitHoldsHeld(QuitChange::recorded), 0u);
    EXPECT_EQ(quitHoldsHeld(QuitChange::unrecorded), 1u);
    unrecorded.release();
    EXPECT_EQ(quitHoldsHeld(), 0u);
}

}  // namespace
}  // namespace morvanta::platform
