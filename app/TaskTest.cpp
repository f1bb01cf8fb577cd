/*
 * Drives the coroutine task layer through its public calls and checks, by an ordered log, where
 * and when each step runs. The fixture gives each task two manual executors sharing one fake
 * clock. Nothing runs until a test drains an executor or advances the clock, and each drain's
 * returned count shows how many queued items ran. The coroutines log every step, and a frame probe
 * records when a frame is destroyed, so a test can tell finishing, dropping and never starting
 * apart. The last tests use the thread-backed background executor and the cancellation source
 * directly.
 */
#include "app/Task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/ProcessInspection.h"
#include "testing/app/FakeClock.h"
#include "testing/app/ManualExecutor.h"

namespace morvanta {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::ManualExecutor;

// Marks in a log when the frame that holds it is destroyed.
struct FrameProbe {
    // The log must outlive the probe. Placed as a local of a coroutine body, its entry marks the
    // moment that frame is torn down, whether the body finished or the task was dropped.
    std::vector<std::string>* log;
    ~FrameProbe() { log->push_back("frame destroyed"); }
};

class TaskTest : public ::testing::Test {
protected:
    // The default owner is an empty LifetimeObserver; tests about the owner's lifetime pass an
    // observer taken from a Lifetime instead.
    TaskContext context(LifetimeObserver owner = {}) { return TaskContext{main_, background_, owner}; }

    FakeClock clock_;
    // Both executors read clock_, so advancing it makes a sleep's timer due on main. The tests
    // rely on isMainThread() reporting false while the background one drains.
    std::shared_ptr<ManualExecutor> main_ = std::make_shared<ManualExecutor>(clock_);
    std::shared_ptr<ManualExecutor> background_ =
        std::make_shared<ManualExecutor>(clock_, ManualExecutor::Role::background);
    std::vector<std::string> log_;
};

Task<int> offloadedSquare(MainExecutor* main, std::vector<std::string>* log, int value) {
    auto work = [main, log, value] {
        log->push_back(main->isMainThread() ? "job on main" : "job off main");
        return value * value;
    };
    // Suspends until the background executor has run work; the result comes back only when the
    // main executor next drains.
    const int result = co_await offload(std::move(work));
    log->push_back(main->isMainThread() ? "resumed on main" : "resumed off main");
    co_return result;
}

Task<> recordSquare(MainExecutor* main, std::vector<std::string>* log, int value) {
    // Declared before anything is logged, so it is destroyed last and "frame destroyed" follows
    // "square N" when the body ends.
    const FrameProbe probe{log};
    log->push_back("started");
    const int square = co_await offloadedSquare(main, log, value);
    log->push_back("square " + std::to_string(square));
}

TEST_F(TaskTest, NothingRunsUntilEachExecutorIsDrained) {
    // Starting only queues the first step on main. One main drain runs it up to the offload, a
    // background drain runs the job, and one more main drain resumes both nested frames, logging
    // 7*7 = 49 and the frame's end.
    startDetached(context(), recordSquare(main_.get(), &log_, 7));
    EXPECT_TRUE(log_.empty());
    EXPECT_EQ(background_->drain(), 0u);
    EXPECT_EQ(main_->drain(), 1u);
    EXPECT_EQ(log_, (std::vector<std::string>{"started"}));
    EXPECT_EQ(main_->drain(), 0u);  // the job waits on the background executor
    EXPECT_EQ(background_->drain(), 1u);
    EXPECT_EQ(log_.back(), "job off main");
    EXPECT_EQ(log_.size(), 2u);  // the result waits for the main thread
    EXPECT_EQ(main_->drain(), 1u);
    EXPECT_EQ(log_, (std::vector<std::string>{"started", "job off main", "resumed on main",
                                              "square 49", "frame destroyed"}));
}

TEST_F(TaskTest, AStartedNowTaskRunsItsFirstStepInsideTheCall) {
    startDetachedNow(context(), recordSquare(main_.get(), &log_, 5));
    EXPECT_EQ(log_, (std::vector<std::string>{"started"}));
    EXPECT_EQ(main_->drain(), 0u);
    EXPECT_EQ(background_->drain(), 1u);
    EXPECT_EQ(main_->drain(), 1u);
    EXPECT_EQ(log_, (std::vector<std::string>{"started", "job off main", "resumed on main", "square 25",
                                              "frame destroyed"}));

    // An owner already gone: the body never starts.
    log_.clear();
    auto owner = std::make_unique<Lifetime>();
    const LifetimeObserver observer = owner->observer();
    owner.reset();
    // The body is never entered, so no probe exists and not even "frame destroyed" is logged;
    // nothing was queued on either executor.
    startDetachedNow(context(observer), recordSquare(main_.get(), &log_, 5));
    EXPECT_TRUE(log_.empty());
    EXPECT_EQ(main_->drain() + background_->drain(), 0u);
}

Task<int> failingJob() {
    auto work = []() -> int { throw std::runtime_error("disk on fire"); };
    co_return co_await offload(std::move(work));
}

Task<> catchFailure(std::vector<std::string>* log) {
    try {
        (void)co_await failingJob();
        log->push_back("no exception");
    } catch (const std::runtime_error& error) {
        log->push_back(std::string("caught ") + error.what());
    }
}

TEST_F(TaskTest, AJobsExceptionReachesTheAwaitingTaskOnTheMainThread) {
    // Main starts the task, background runs the throwing job, and main resumes it. The exception
    // rethrows at the co_await, so "no exception" is skipped.
    startDetached(context(), catchFailure(&log_));
    main_->drain();
    background_->drain();
    main_->drain();
    EXPECT_EQ(log_, (std::vector<std::string>{"caught disk on fire"}));
}

// A task whose owner went away while its job ran is destroyed, never resumed: its frame
// may point at the owner.
TEST_F(TaskTest, ATaskWhoseOwnerIsGoneIsDestroyedInsteadOfResumed) {
    auto owner = std::make_unique<Lifetime>();
    startDetached(context(owner->observer()), recordSquare(main_.get(), &log_, 3));
    main_->drain();
    background_->drain();
    // The owner goes between the job's end and the resumption, so the next main drain destroys the
    // task: no "resumed on main" or "square" entry follows.
    owner.reset();
    main_->drain();
    EXPECT_EQ(log_, (std::vector<std::string>{"started", "job off main", "frame destroyed"}));
}

// An executor that goes away with a task's resumption still queued takes the task with it.
TEST_F(TaskTest, AResumptionDroppedWithItsExecutorDestroysTheTask) {
    startDetached(context(), recordSquare(main_.get(), &log_, 3));
    main_->drain();
    // No drain follows; the frame's end is already logged during the reset, so dropping the queued
    // job tore the task down at once.
    background_.reset();  // the queued job held the only way back
    EXPECT_EQ(log_, (std::vector<std::string>{"started", "frame destroyed"}));
}

Task<> sleeper(std::vector<std::string>* log, CancellationToken cancellation) {
    const bool slept = co_await sleepFor(2s, cancellation);
    log->push_back(slept ? "slept" : "cancelled");
}

TEST_F(TaskTest, SleepEndsWhenTheClockHasMovedOrAtCancellation) {
    // A default token is never cancelled, so only the clock can end this sleep.
    startDetached(context(), sleeper(&log_, {}));
    main_->drain();
    // At 1999ms the sleep is not yet due; one more millisecond reaches exactly 2s and the next
    // drain logs "slept".
    clock_.advance(1999ms);
    main_->drain();
    EXPECT_TRUE(log_.empty());
    clock_.advance(1ms);
    main_->drain();
    EXPECT_EQ(log_, (std::vector<std::string>{"slept"}));

    log_.clear();
    CancellationSource source;
    startDetached(context(), sleeper(&log_, source.token()));
    main_->drain();
    source.cancel();
    EXPECT_TRUE(log_.empty());  // the cancellation, too, resumes through the main thread
    main_->drain();
    EXPECT_EQ(log_, (std::vector<std::string>{"cancelled"}));
    clock_.advance(2s);
    EXPECT_EQ(main_->drain(), 1u);  // the timer finds the sleep already over
    EXPECT_EQ(log_.size(), 1u);
}

Task<> yielder(std::vector<std::string>* log) {
    log->push_back("before yield");
    co_await yieldToMain();
    log->push_back("after yield");
}

TEST_F(TaskTest, YieldLetsQueuedMainThreadWorkRunFirst) {
    startDetached(context(), yielder(&log_));
    // Posted after the task's start, so one drain runs the start, then this work, then the
    // resumption the yield queued behind it. A drain also runs items queued while it runs.
    main_->post([this] { log_.push_back("queued work"); });
    main_->drain();
    EXPECT_EQ(log_, (std::vector<std::string>{"before yield", "queued work", "after yield"}));
}

Task<> threadReport(std::vector<std::string>* log, std::thread::id mainThread) {
    auto work = [] { return std::this_thread::get_id(); };
    const std::thread::id jobThread = co_await offload(std::move(work));
    log->push_back(jobThread != mainThread ? "job on its own thread" : "job on the main thread");
    log->push_back(std::this_thread::get_id() == mainThread ? "back on main" : "resumed elsewhere");
}

// The production background executor: a real thread per job, and nothing left running.
TEST_F(TaskTest, TheThreadExecutorRunsJobsOffTheMainThread) {
    // A real thread runs the job, so its resumption is posted to main at a moment the test cannot
    // fix.
    auto threads = std::make_shared<ThreadBackgroundExecutor>();
    startDetached(TaskContext{main_, threads, {}}, threadReport(&log_, std::this_thread::get_id()));
    main_->drain();
    // A quick job's resumption may already have run inside that drain.
    if (log_.empty()) {
        ASSERT_TRUE(main_->waitForDue(testing::kEventWaitLimit));
        main_->drain();
    }
    EXPECT_EQ(log_, (std::vector<std::string>{"job on its own thread", "back on main"}));
    EXPECT_TRUE(threads->waitUntilIdle(testing::kEventWaitLimit));
}

Task<> gatedJob(std::shared_future<void> gate, std::vector<std::string>* log) {
    // The job blocks its thread until the gate is set; the shared future is copied into the job.
    auto work = [gate] { gate.wait(); };
    co_await offload(std::move(work));
    log->push_back("resumed");
}

// Once the program's event loop has ended no new job starts: the closed executor drops it, and
// the task waiting for it is destroyed, never resumed. A job already running goes on.
TEST_F(TaskTest, AClosedThreadExecutorStartsNoJobAndDropsTheTaskWaitingForIt) {
    auto threads = std::make_shared<ThreadBackgroundExecutor>();
    std::promise<void> gate;
    std::vector<std::string> earlier;
    startDetached(TaskContext{main_, threads, {}}, gatedJob(gate.get_future().share(), &earlier));
    main_->drain();
    EXPECT_EQ(threads->runningJobs(), 1u);

    // After close, recordSquare's offload is refused. It logs "started", then its frame is
    // destroyed with no job entry, and the gated job still counts as running.
    threads->close();
    startDetached(TaskContext{main_, threads, {}}, recordSquare(main_.get(), &log_, 7));
    main_->drain();
    EXPECT_EQ(log_, (std::vector<std::string>{"started", "frame destroyed"}));
    EXPECT_EQ(threads->runningJobs(), 1u);

    // Releasing the gate lets the running job finish; once the executor is idle, a main drain
    // resumes the earlier task.
    gate.set_value();
    ASSERT_TRUE(threads->waitUntilIdle(testing::kEventWaitLimit));
    main_->drain();
    EXPECT_EQ(earlier, (std::vector<std::string>{"resumed"}));
}

TEST(CancellationTest, CallbacksRunOnceAndCanBeWithdrawn) {
    CancellationSource source;
    int early = 0;
    int withdrawn = 0;
    // Cancelling twice runs kept's callback only once. dropped's registration ends before the
    // cancel, which withdraws its callback. A registration made after cancellation runs its
    // callback inside onCancel itself.
    const CancellationRegistration kept = source.token().onCancel([&] { ++early; });
    {
        const CancellationRegistration dropped = source.token().onCancel([&] { ++withdrawn; });
    }
    source.cancel();
    source.cancel();
    int late = 0;
    const CancellationRegistration afterwards = source.token().onCancel([&] { ++late; });
    EXPECT_EQ(early, 1);
    EXPECT_EQ(withdrawn, 0);
    EXPECT_EQ(late, 1);  // already cancelled: at once
    EXPECT_FALSE(CancellationToken().isCancelled());
}

}  // namespace
}  // namespace morvanta
