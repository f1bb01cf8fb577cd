/*
 * A manual executor kept as two stores: a ready deque and a delayed map ordered by due time, then
 * by posting sequence. Each run first promotes due delayed items to the back of the ready deque
 * under the lock. It then takes one item and runs it with the lock released, so the job may post
 * again. A thread-local flag, shared by every ManualExecutor on a thread, marks background jobs so
 * that isMainThread is false inside them.
 */
#include "testing/app/ManualExecutor.h"

namespace morvanta::testing {
namespace {

// Set while a background ManualExecutor runs a job on this thread.
thread_local bool runningBackgroundJob = false;

}  // namespace

ManualExecutor::ManualExecutor(const Clock& clock, Role role)
    : clock_(clock), role_(role), owner_(std::this_thread::get_id()) {}

ManualExecutor::~ManualExecutor() {
    // Dropping a queued item may release a task, whose release may post again.
    while (true) {
        // Items are swapped out and destroyed outside the lock at the end of each pass, so a Work
        // destructor that posts back here does not deadlock. The loop ends only when a pass finds
        // both stores empty.
        std::deque<Work> dropped;
        std::map<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>, Work> delayed;
        {
            const std::lock_guard lock(mutex_);
            if (ready_.empty() && delayed_.empty()) {
                return;
            }
            dropped.swap(ready_);
            delayed.swap(delayed_);
        }
    }
}

void ManualExecutor::post(Work work) {
    {
        const std::lock_guard lock(mutex_);
        ready_.push_back(std::move(work));
    }
    posted_.notify_all();
}

void ManualExecutor::postAfter(std::chrono::steady_clock::duration delay, Work work) {
    {
        const std::lock_guard lock(mutex_);
        // The sequence breaks ties between equal due times. Example: two postAfter(5s) calls get
        // keys (t+5s, 0) and (t+5s, 1) and run in posting order.
        delayed_.emplace(std::make_pair(clock_.steadyNow() + delay, sequence_++), std::move(work));
    }
    posted_.notify_all();
}

bool ManualExecutor::isMainThread() const {
    // All three conditions must hold, so even the owning thread is not main while a background job
    // runs on it.
    return role_ == Role::main && std::this_thread::get_id() == owner_ && !runningBackgroundJob;
}

bool ManualExecutor::promoteDueLocked() {
    const auto now = clock_.steadyNow();
    bool promoted = false;
    // Promotion appends behind items already ready, so a newly due item runs after direct posts
    // waiting at promotion time, even ones posted after it fell due.
    while (!delayed_.empty() && delayed_.begin()->first.first <= now) {
        ready_.push_back(std::move(delayed_.begin()->second));
        delayed_.erase(delayed_.begin());
        promoted = true;
    }
    return promoted;
}

bool ManualExecutor::runOne() { return runTaken(Take::oldest); }

bool ManualExecutor::runNewest() { return runTaken(Take::newest); }

bool ManualExecutor::runTaken(Take which) {
    Work work;
    {
        const std::lock_guard lock(mutex_);
        promoteDueLocked();
        if (ready_.empty()) {
            return false;
        }
        if (which == Take::oldest) {
            work = std::move(ready_.front());
            ready_.pop_front();
        } else {
            work = std::move(ready_.back());
            ready_.pop_back();
        }
    }
    // The previous flag is saved and restored so a job that drains another executor from inside a
    // job leaves the outer job's role intact.
    const bool wasBackground = runningBackgroundJob;
    runningBackgroundJob = role_ == Role::background;
    work();
    // The job is released before the flag is restored, so its captures are destroyed under the
    // same role the job ran with.
    work = nullptr;
    runningBackgroundJob = wasBackground;
    return true;
}

std::size_t ManualExecutor::drain() {
    std::size_t count = 0;
    // Each runOne promotes again, so work posted, or falling due because a job advanced the clock,
    // during the drain also runs.
    while (runOne()) {
        ++count;
    }
    return count;
}

// Delayed items already due but not yet promoted are counted here too.
std::size_t ManualExecutor::due() const {
    const std::lock_guard lock(mutex_);
    const auto now = clock_.steadyNow();
    std::size_t count = ready_.size();
    for (const auto& [key, work] : delayed_) {
        if (key.first <= now) {
            ++count;
        }
    }
    return count;
}

std::size_t ManualExecutor::scheduled() const {
    const std::lock_guard lock(mutex_);
    const auto now = clock_.steadyNow();
    std::size_t count = 0;
    for (const auto& [key, work] : delayed_) {
        if (key.first > now) {
            ++count;
        }
    }
    return count;
}

bool ManualExecutor::waitForDue(std::chrono::steady_clock::duration timeout) {
    std::unique_lock lock(mutex_);
    // The predicate promotes, so a true result leaves the item in ready_ for runOne. Advancing a
    // FakeClock does not notify the condition variable, so such an advance is seen only on the
    // next post or at the timeout.
    return posted_.wait_for(lock, timeout, [&] { return promoteDueLocked() || !ready_.empty(); });
}

}  // namespace morvanta::testing
