#pragma once

#include <atomic>
#include <chrono>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/Cancellation.h"
#include "app/Executors.h"

// Workflows that wait several times (read the catalog, then inspect, then publish) are
// written as coroutines over the executors: a Task runs on the main thread up to a wait,
// the wait hands blocking work to the background executor or a timer, and the Task
// resumes on the main thread, where it re-checks its guard. Every resumption is posted,
// so a test that drains the main executor by hand decides every interleaving.
//
// GCC 12 miscompiles a co_await whose operand creates a capturing lambda (the closure is
// destroyed twice). Build the callable first, then await it:
//
//     auto read = [repository = repository_] { return repository->load(); };
//     auto snapshot = co_await offload(std::move(read));
//
// and never write a capturing lambda that is itself a coroutine.

namespace morvanta {

// Owned by an object whose member coroutines must not resume after it is gone.
class Lifetime;

// Whether the owner of a Lifetime still exists. A default observer watches nothing and
// always reads alive (for tasks that belong to no object).
class LifetimeObserver {
public:
    LifetimeObserver() = default;
    [[nodiscard]] bool alive() const noexcept { return !watching_ || !token_.expired(); }

private:
    friend class Lifetime;
    explicit LifetimeObserver(std::weak_ptr<const char> token) noexcept
        : token_(std::move(token)), watching_(true) {}
    std::weak_ptr<const char> token_;
    bool watching_ = false;
};

class Lifetime {
public:
    Lifetime() = default;
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;

    [[nodiscard]] LifetimeObserver observer() const noexcept { return LifetimeObserver(token_); }

private:
    std::shared_ptr<const char> token_ = std::make_shared<const char>('\0');
};

// Where a detached task runs and whom it belongs to. A task whose owner is gone when a
// wait ends is destroyed instead of resumed: its frame (which may point at the owner) is
// never entered again. The task itself only watches the executors: work left queued on an
// executor that goes away is dropped, and the task with it.
struct TaskContext {
    std::shared_ptr<MainExecutor> main;
    std::shared_ptr<BackgroundExecutor> background;
    LifetimeObserver owner;
};

template <typename T = void>
class Task;

// Starts `task` as a main-thread task of its own: its first step is posted, so nothing runs
// inside this call. Nobody awaits it; an exception escaping it ends the program.
void startDetached(const TaskContext& context, Task<void> task);

// The same, except that the first step runs inside this call, up to the task's first wait
// (main thread only): a view's action whose operation must take what is on screen before
// anything else runs, such as an alert's own close.
void startDetachedNow(const TaskContext& context, Task<void> task);

namespace detail {

// What every frame of one detached task shares: where it runs, whom it belongs to, and
// its outermost frame.
struct TaskRoot {
    std::weak_ptr<MainExecutor> main;
    std::weak_ptr<BackgroundExecutor> background;
    LifetimeObserver owner;
    std::coroutine_handle<> frame;
};

// Thrown into a task that waits on an executor that no longer exists.
std::exception_ptr executorGone();

struct TaskPromiseBase {
    std::shared_ptr<TaskRoot> root;
    std::coroutine_handle<> continuation;
    std::exception_ptr exception;
};

// The one pending resumption of a suspended task. The first resume() settles it: the task
// resumes while its owner lives, else its whole chain of frames is destroyed. Dropping
// the last reference unsettled (an executor that went away with the work) destroys the
// chain too, so no frame leaks.
class Suspension {
public:
    Suspension(std::shared_ptr<TaskRoot> root, std::coroutine_handle<> handle) noexcept
        : root_(std::move(root)), handle_(handle) {}
    Suspension(const Suspension&) = delete;
    Suspension& operator=(const Suspension&) = delete;
    ~Suspension();

    // Main thread only.
    void resume();
    [[nodiscard]] const TaskRoot& root() const noexcept { return *root_; }

private:
    std::shared_ptr<TaskRoot> root_;
    std::coroutine_handle<> handle_;
    std::atomic<bool> settled_{false};
};

template <typename Promise>
const TaskRoot& rootOf(std::coroutine_handle<Promise> handle) noexcept {
    static_assert(std::is_base_of_v<TaskPromiseBase, Promise>, "only a Task can await this");
    return *handle.promise().root;
}

template <typename Promise>
std::shared_ptr<Suspension> suspend(std::coroutine_handle<Promise> handle) {
    static_assert(std::is_base_of_v<TaskPromiseBase, Promise>, "only a Task can await this");
    return std::make_shared<Suspension>(handle.promise().root, handle);
}

// Posts the resumption to the task's main executor; when that executor is gone the
// suspension is dropped (and the task with it). Any thread.
void resumeOnMain(std::shared_ptr<Suspension> suspension);

template <typename T>
struct TaskResult {
    std::optional<T> value;
    void return_value(T result) { value.emplace(std::move(result)); }
    T take() { return std::move(*value); }
};

template <>
struct TaskResult<void> {
    void return_void() noexcept {}
    void take() noexcept {}
};

struct FinalAwaiter {
    [[nodiscard]] bool await_ready() const noexcept { return false; }
    template <typename Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> handle) noexcept {
        TaskPromiseBase& promise = handle.promise();
        if (promise.continuation) {
            return promise.continuation;
        }
        // The outermost frame of a detached task ends here.
        if (promise.exception) {
            std::terminate();
        }
        handle.destroy();
        return std::noop_coroutine();
    }
    void await_resume() const noexcept {}
};

}  // namespace detail

// A lazily started coroutine: it runs when awaited by another Task or started with
// startDetached, always on the main thread.
template <typename T>
class [[nodiscard]] Task {
public:
    struct promise_type : detail::TaskPromiseBase, detail::TaskResult<T> {
        Task get_return_object() noexcept {
            return Task(std::coroutine_handle<promise_type>::from_promise(*this));
        }
        std::suspend_always initial_suspend() const noexcept { return {}; }
        detail::FinalAwaiter final_suspend() const noexcept { return {}; }
        void unhandled_exception() noexcept { exception = std::current_exception(); }
    };
    using Handle = std::coroutine_handle<promise_type>;

    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { reset(); }

    class Awaiter {
    public:
        explicit Awaiter(Handle child) noexcept : child_(child) {}
        [[nodiscard]] bool await_ready() const noexcept { return false; }
        template <typename Promise>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> parent) noexcept {
            static_assert(std::is_base_of_v<detail::TaskPromiseBase, Promise>,
                          "a Task is awaited only by another Task");
            child_.promise().root = parent.promise().root;
            child_.promise().continuation = parent;
            return child_;
        }
        T await_resume() {
            if (child_.promise().exception) {
                std::rethrow_exception(child_.promise().exception);
            }
            return child_.promise().take();
        }

    private:
        Handle child_;
    };
    Awaiter operator co_await() && noexcept { return Awaiter(handle_); }

private:
    friend void startDetached(const TaskContext& context, Task<void> task);
    friend void startDetachedNow(const TaskContext& context, Task<void> task);
    explicit Task(Handle handle) noexcept : handle_(handle) {}
    Handle release() noexcept { return std::exchange(handle_, {}); }
    void reset() noexcept {
        if (handle_) {
            std::exchange(handle_, {}).destroy();
        }
    }

    Handle handle_;
};

// Awaiting offload(work) runs `work` on the background executor and resumes on the main
// thread with its result (or its exception). The work must own what it uses (copies and
// shared services), never the awaiting object: that object may be gone when it ends.
template <typename Work>
class OffloadAwaiter {
public:
    using Result = std::invoke_result_t<Work&>;

    explicit OffloadAwaiter(Work work) : state_(std::make_shared<State>(std::move(work))) {}

    [[nodiscard]] bool await_ready() const noexcept { return false; }
    template <typename Promise>
    void await_suspend(std::coroutine_handle<Promise> handle) {
        const std::shared_ptr<BackgroundExecutor> background = detail::rootOf(handle).background.lock();
        if (!background) {
            std::rethrow_exception(detail::executorGone());
        }
        std::shared_ptr<detail::Suspension> suspension = detail::suspend(handle);
        background->run([state = state_, suspension = std::move(suspension)] {
            try {
                if constexpr (std::is_void_v<Result>) {
                    state->work();
                    state->result.emplace();
                } else {
                    state->result.emplace(state->work());
                }
            } catch (...) {
                state->error = std::current_exception();
            }
            detail::resumeOnMain(suspension);
        });
    }
    Result await_resume() {
        if (state_->error) {
            std::rethrow_exception(state_->error);
        }
        if constexpr (!std::is_void_v<Result>) {
            return std::move(*state_->result);
        }
    }

private:
    using Stored = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;
    struct State {
        explicit State(Work w) : work(std::move(w)) {}
        Work work;
        std::optional<Stored> result;
        std::exception_ptr error;
    };
    std::shared_ptr<State> state_;
};

template <typename Work>
[[nodiscard]] OffloadAwaiter<std::decay_t<Work>> offload(Work&& work) {
    return OffloadAwaiter<std::decay_t<Work>>(std::forward<Work>(work));
}

// Lets the main thread run what is already queued, then continues.
struct YieldToMainAwaiter {
    [[nodiscard]] bool await_ready() const noexcept { return false; }
    template <typename Promise>
    void await_suspend(std::coroutine_handle<Promise> handle) {
        detail::resumeOnMain(detail::suspend(handle));
    }
    void await_resume() const noexcept {}
};
[[nodiscard]] inline YieldToMainAwaiter yieldToMain() noexcept { return {}; }

// Waits `delay` on the monotonic clock (or on the boot clock, which also counts suspended
// time), or less when `cancellation` fires first. Resumes with true when the full time
// passed, false when cancelled.
enum class SleepClock : std::uint8_t { monotonic, boot };

class SleepAwaiter {
public:
    SleepAwaiter(std::chrono::steady_clock::duration delay, CancellationToken cancellation,
                 SleepClock clock = SleepClock::monotonic)
        : delay_(delay), cancellation_(std::move(cancellation)), clock_(clock) {}

    [[nodiscard]] bool await_ready() const noexcept { return cancellation_.isCancelled(); }
    template <typename Promise>
    void await_suspend(std::coroutine_handle<Promise> handle) {
        const std::shared_ptr<MainExecutor> main = detail::rootOf(handle).main.lock();
        if (!main) {
            std::rethrow_exception(detail::executorGone());
        }
        arm(*main, detail::suspend(handle));
    }
    bool await_resume() noexcept {
        registration_ = {};
        return !cancellation_.isCancelled();
    }

private:
    void arm(MainExecutor& main, std::shared_ptr<detail::Suspension> suspension);

    std::chrono::steady_clock::duration delay_;
    CancellationToken cancellation_;
    SleepClock clock_;
    CancellationRegistration registration_;
};
[[nodiscard]] inline SleepAwaiter sleepFor(std::chrono::steady_clock::duration delay,
                                           CancellationToken cancellation = {}) {
    return SleepAwaiter(delay, std::move(cancellation));
}
// The same wait, counted on the boot clock: it ends on time even when the computer slept
// meanwhile.
[[nodiscard]] inline SleepAwaiter sleepOnBootClockFor(std::chrono::steady_clock::duration delay,
                                                      CancellationToken cancellation = {}) {
    return SleepAwaiter(delay, std::move(cancellation), SleepClock::boot);
}

}  // namespace morvanta
