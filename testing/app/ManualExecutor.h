#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "app/Clock.h"
#include "app/Executors.h"

namespace morvanta::testing {

// An executor on which nothing runs until the test drains it, so the test decides every
// interleaving. Posting is thread-safe; draining happens on the test's thread. Delayed
// work falls due by the given clock (advance a FakeClock, then drain).
//
// Built as the main executor, the thread that built it is the main thread. Built as a
// background executor, its jobs run on the test's thread too, but while one runs no
// ManualExecutor counts it as the main thread, so the model's main-thread assertions
// catch a job that touches the model.
class ManualExecutor final : public MainExecutor, public BackgroundExecutor {
public:
    enum class Role { main, background };

    explicit ManualExecutor(const Clock& clock, Role role = Role::main);
    ~ManualExecutor() override;

    void post(Work work) override;
    void postAfter(std::chrono::steady_clock::duration delay, Work work) override;
    // A fake clock is never suspended: the boot clock is its monotonic clock.
    void postAfterOnBootClock(std::chrono::steady_clock::duration delay, Work work) override {
        postAfter(delay, std::move(work));
    }
    [[nodiscard]] bool isMainThread() const override;
    void run(Job job) override { post(std::move(job)); }

    // Runs the first item that is due; false when none is.
    bool runOne();
    // Runs the most recently posted item that is due, to finish work out of order; false
    // when none is due.
    bool runNewest();
    // Runs due items, also those posted meanwhile, until none is due; how many ran.
    std::size_t drain();
    // Items due now, and delayed items not yet due.
    [[nodiscard]] std::size_t due() const;
    [[nodiscard]] std::size_t scheduled() const;
    // For tests with real background threads: waits until an item is due or `timeout`
    // passed (by the real clock); whether one is due.
    bool waitForDue(std::chrono::steady_clock::duration timeout);

private:
    enum class Take { oldest, newest };
    bool runTaken(Take which);
    bool promoteDueLocked();

    const Clock& clock_;
    Role role_;
    std::thread::id owner_;
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Work> ready_;
    // Delayed work by due time, then by posting order.
    std::map<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>, Work> delayed_;
    std::uint64_t sequence_ = 0;
};

}  // namespace morvanta::testing
