#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <map>
#include <vector>
#include <memory>
#include <mutex>

namespace morvanta {

// The one thread that owns the application model and every view. Work posted here runs
// there later, one item at a time, in the order posted (delayed work once it is due);
// never inside the call that posts it.
class MainExecutor {
public:
    using Work = std::function<void()>;

    MainExecutor() = default;
    MainExecutor(const MainExecutor&) = delete;
    MainExecutor& operator=(const MainExecutor&) = delete;
    virtual ~MainExecutor() = default;

    // May be called from any thread.
    virtual void post(Work work) = 0;
    // Runs `work` once `delay` has passed on the monotonic clock. Any thread.
    virtual void postAfter(std::chrono::steady_clock::duration delay, Work work) = 0;
    // Runs `work` once `delay` has passed on the boot clock, which goes on counting while
    // the computer is suspended (the monotonic clock stops): for waits until a wall-clock
    // moment, such as the end of an update offer. Any thread.
    virtual void postAfterOnBootClock(std::chrono::steady_clock::duration delay, Work work) = 0;
    // Whether the caller runs on the main thread.
    [[nodiscard]] virtual bool isMainThread() const = 0;
};

// A main executor over an event loop that may end before the model goes (the program's quit).
// Once closed, nothing posted here runs any more: what is queued is destroyed at once, and what
// comes later (a background job's last step) is kept only until the main thread drops it. So a
// task waiting for its next main-thread step is destroyed with whatever its frame holds (a
// quit hold among them), never left waiting for a loop that will not turn again.
class ClosableMainExecutor final : public MainExecutor {
public:
    explicit ClosableMainExecutor(std::shared_ptr<MainExecutor> loop);
    ~ClosableMainExecutor() override;

    void post(Work work) override;
    void postAfter(std::chrono::steady_clock::duration delay, Work work) override;
    void postAfterOnBootClock(std::chrono::steady_clock::duration delay, Work work) override;
    [[nodiscard]] bool isMainThread() const override { return loop_->isMainThread(); }

    // Main thread. From now on nothing posted runs; destroys what waits. How many it destroyed.
    std::size_t close();
    // Main thread. Destroys what was posted since the close; how many.
    std::size_t dropPending();

private:
    struct Queue;
    // Registers `work`; the call the loop gets runs it unless it was dropped meanwhile.
    Work enqueue(Work work);

    std::shared_ptr<MainExecutor> loop_;
    std::shared_ptr<Queue> queue_;
};

// Where blocking service calls run: never on the main thread, never inside the call that
// hands the job over. A job must not wait for the main thread.
class BackgroundExecutor {
public:
    using Job = std::function<void()>;

    BackgroundExecutor() = default;
    BackgroundExecutor(const BackgroundExecutor&) = delete;
    BackgroundExecutor& operator=(const BackgroundExecutor&) = delete;
    virtual ~BackgroundExecutor() = default;

    // May be called from any thread.
    virtual void run(Job job) = 0;
};

// The production background executor: each job on a detached thread of its own (a counted
// one: the program's end waits for it, bounded). Jobs are few and may block for as long as a
// connection lasts (a usage stream), so a bounded pool could starve. A job's exception ends
// the program, as on any thread.
class ThreadBackgroundExecutor final : public BackgroundExecutor {
public:
    void run(Job job) override;
    // From now on run() drops its job unrun (a task awaiting it is destroyed with it): once the
    // program's event loop has ended, no new job starts. Jobs already running go on.
    void close();

    // Jobs started here that have not finished yet (for tests that must leave no thread).
    [[nodiscard]] std::size_t runningJobs() const;
    // Waits until no job of this executor runs or `timeout` passed; whether none runs.
    bool waitUntilIdle(std::chrono::steady_clock::duration timeout) const;

private:
    struct Counter {
        mutable std::mutex mutex;
        std::condition_variable idle;
        std::size_t running = 0;
        bool closed = false;
    };
    std::shared_ptr<Counter> counter_ = std::make_shared<Counter>();
};

}  // namespace morvanta
