#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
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
