#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

namespace morvanta::platform {

// A thread of the program's own code. Every one is counted from its creation until its body
// has returned and what the body captured is destroyed, so the program's end can wait for
// them before the libraries' at-exit teardown runs: a thread still hashing while libcrypto
// is torn down crashes the process. Used like std::thread: join or detach it before it goes.
// A detached thread is joined for its owner once its body is over (by a later start, or by
// waitForCountedThreads), so no thread of ours is still ending when that wait says none runs.
class CountedThread {
public:
    CountedThread() noexcept = default;
    template <typename Function, typename... Arguments>
        requires(!std::is_same_v<std::decay_t<Function>, CountedThread>)
    explicit CountedThread(Function&& function, Arguments&&... arguments) {
        start(std::make_unique<BodyOf<std::decay_t<Function>, std::decay_t<Arguments>...>>(
            std::forward<Function>(function), std::forward<Arguments>(arguments)...));
    }
    CountedThread(CountedThread&& other) noexcept
        : serial_(std::exchange(other.serial_, 0)), id_(std::exchange(other.id_, {})) {}
    CountedThread& operator=(CountedThread&& other) noexcept;
    CountedThread(const CountedThread&) = delete;
    CountedThread& operator=(const CountedThread&) = delete;
    // As std::thread: a thread still joinable here ends the program.
    ~CountedThread();

    [[nodiscard]] bool joinable() const noexcept { return serial_ != 0; }
    [[nodiscard]] std::thread::id get_id() const noexcept { return id_; }
    // Waits until the body and its captures are gone and the thread has ended.
    void join();
    // Leaves the thread to itself; it still counts until its body is over.
    void detach();

private:
    struct Body {
        virtual ~Body() = default;
        virtual void run() = 0;
    };
    template <typename Function, typename... Arguments>
    struct BodyOf final : Body {
        template <typename F, typename... A>
        explicit BodyOf(F&& f, A&&... a) : function(std::forward<F>(f)), arguments(std::forward<A>(a)...) {}
        void run() override { std::apply(std::move(function), std::move(arguments)); }
        Function function;
        std::tuple<Arguments...> arguments;
    };
    void start(std::unique_ptr<Body> body);

    std::uint64_t serial_ = 0;
    std::thread::id id_;
};

// Counted threads whose body is not over yet.
[[nodiscard]] std::size_t runningCountedThreads();

// Waits until no counted thread's body runs or `timeout` has passed. When none runs, it also
// joins every thread of them not joined yet (their ends take no time: only the thread's own
// exit is left), and returns true: no thread of ours can then touch anything the process
// tears down. Otherwise false, and the caller must not run that teardown.
bool waitForCountedThreads(std::chrono::steady_clock::duration timeout);

}  // namespace morvanta::platform
