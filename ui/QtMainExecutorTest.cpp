#include "ui/QtMainExecutor.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/ProcessInspection.h"

namespace morvanta {
namespace {

void runLoopUntil(const std::function<bool()>& done) {
    // Bounded: a broken executor fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + testing::kEventWaitLimit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
}

// Posted work runs later on the GUI thread, in the order posted, never inside post; work
// from another thread lands on the GUI thread too.
TEST(QtMainExecutorTest, RunsPostedWorkLaterInOrderOnTheGuiThread) {
    QtMainExecutor executor;
    std::vector<std::string> ran;
    executor.post([&] { ran.push_back("first"); });
    executor.postAfter(std::chrono::milliseconds(0), [&] { ran.push_back("delayed"); });
    executor.post([&] {
        ran.push_back(executor.isMainThread() ? "second on main" : "second elsewhere");
        executor.post([&] { ran.push_back("posted from work"); });
    });
    EXPECT_TRUE(ran.empty());
    EXPECT_TRUE(executor.isMainThread());

    std::atomic<bool> otherThreadWasMain{true};
    std::thread other([&] {
        otherThreadWasMain = executor.isMainThread();
        executor.post([&] { ran.push_back(executor.isMainThread() ? "from thread on main" : "x"); });
    });
    other.join();
    EXPECT_FALSE(otherThreadWasMain);

    runLoopUntil([&] { return ran.size() == 5; });
    ASSERT_EQ(ran.size(), 5U);
    EXPECT_EQ(ran[0], "first");
    EXPECT_EQ(ran[1], "second on main");
    EXPECT_EQ(ran[2], "from thread on main");
    // The delayed work waits for its timer, after the queued calls ahead of it.
    EXPECT_NE(std::find(ran.begin(), ran.end(), "delayed"), ran.end());
    EXPECT_NE(std::find(ran.begin(), ran.end(), "posted from work"), ran.end());
}

// Work on the boot clock runs once, on the GUI thread, when its timer descriptor is due.
TEST(QtMainExecutorTest, RunsBootClockWorkOnceItsDelayHasPassed) {
    QtMainExecutor executor;
    std::vector<bool> runsOnMain;
    executor.postAfterOnBootClock(std::chrono::milliseconds(1),
                                  [&] { runsOnMain.push_back(executor.isMainThread()); });
    EXPECT_TRUE(runsOnMain.empty());
    runLoopUntil([&] { return !runsOnMain.empty(); });
    QCoreApplication::processEvents();
    EXPECT_EQ(runsOnMain, std::vector<bool>{true});
}

// Work still queued (or waiting for its timer) when the executor goes away never runs, and
// what it captured is released with it.
TEST(QtMainExecutorTest, DropsPendingWorkWithTheExecutor) {
    auto captured = std::make_shared<int>(7);
    const std::weak_ptr<int> watch = captured;
    bool ran = false;
    {
        QtMainExecutor executor;
        executor.post([&ran, captured] { ran = true; });
        executor.postAfter(std::chrono::hours(1), [&ran, captured] { ran = true; });
        executor.postAfterOnBootClock(std::chrono::hours(1), [&ran, captured] { ran = true; });
        // Let the delayed request reach its timer.
        QCoreApplication::processEvents();
        ran = false;
        executor.post([&ran, captured] { ran = true; });
        captured.reset();
    }
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace morvanta
