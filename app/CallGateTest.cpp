/*
 * Checks that a CallGate runs calls only until it is closed, and that closing waits for a call
 * already inside.
 */
#include "app/CallGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>

namespace morvanta {
namespace {

TEST(CallGate, RunsCallsUntilClosedAndThenRefusesThem) {
    CallGate gate;
    int calls = 0;
    EXPECT_TRUE(gate.enter([&calls] { ++calls; }));
    gate.close();
    EXPECT_FALSE(gate.enter([&calls] { ++calls; }));
    EXPECT_EQ(calls, 1);
}

// What the model's release relies on: once close() returns, no call is still running.
TEST(CallGate, ClosingWaitsForTheCallInProgress) {
    CallGate gate;
    std::latch inside(1);
    std::latch release(1);
    std::atomic<bool> finished{false};
    std::thread caller([&] {
        gate.enter([&] {
            inside.count_down();
            release.wait();
            finished = true;
        });
    });
    // Once this returns, the caller is inside enter and holds the shared lock before any close is
    // tried.
    inside.wait();
    std::promise<bool> seenWhenClosed;
    std::thread closer([&] {
        gate.close();
        seenWhenClosed.set_value(finished.load());
    });
    // close cannot take the exclusive lock until the call sets finished, so whenever it returns
    // the closer must see true.
    release.count_down();
    EXPECT_TRUE(seenWhenClosed.get_future().get());
    caller.join();
    closer.join();
}

}  // namespace
}  // namespace morvanta
