/*
 * Two executors are implemented here. ThreadBackgroundExecutor starts each job on its own detached
 * thread and counts running jobs in a counter shared with those threads, which runningJobs and
 * waitUntilIdle read. ClosableMainExecutor wraps a main loop: it files each work item under a
 * fresh key in a shared queue and posts a small call that later takes the item out by that key and
 * runs it. After close(), waiting items are removed, so calls already posted find nothing. Items
 * posted after the close are parked until dropPending destroys them.
 */
#include "app/Executors.h"

#include "platform/CountedThread.h"

namespace morvanta {

void ThreadBackgroundExecutor::run(Job job) {
    bool closed = false;
    {
        const std::lock_guard lock(counter_->mutex);
        // The closed check and the increment share one lock, so close() cannot fall between them
        // and miss a job that is about to start.
        closed = counter_->closed;
        if (!closed) {
            ++counter_->running;
        }
    }
    if (closed) {
        return;  // the job and what it captured go here, outside the lock
    }
    // The thread shares the counter, so the executor may go away before its jobs end.
    platform::CountedThread([counter = counter_, job = std::move(job)]() mutable {
        job();
        job = nullptr;  // what the job captured goes before the job counts as finished
        const std::lock_guard lock(counter->mutex);
        // The job that brings the count to zero wakes callers blocked in waitUntilIdle.
        if (--counter->running == 0) {
            counter->idle.notify_all();
        }
    }).detach();
}

// Only jobs started later are refused; jobs already running keep going and keep their count.
void ThreadBackgroundExecutor::close() {
    const std::lock_guard lock(counter_->mutex);
    counter_->closed = true;
}

std::size_t ThreadBackgroundExecutor::runningJobs() const {
    const std::lock_guard lock(counter_->mutex);
    return counter_->running;
}

bool ThreadBackgroundExecutor::waitUntilIdle(std::chrono::steady_clock::duration timeout) const {
    std::unique_lock lock(counter_->mutex);
    // The predicate re-checks the count after each wake-up. The result is false when the timeout
    // passes with jobs still running.
    return counter_->idle.wait_for(lock, timeout, [&] { return counter_->running == 0; });
}

struct ClosableMainExecutor::Queue {
    std::mutex mutex;
    bool closed = false;
    // Keys only grow, so each enqueued item gets a key no other item has.
    std::uint64_t next = 0;
    std::map<std::uint64_t, Work> waiting;
    // Posted after the close, from any thread: destroyed on the main thread only.
    std::vector<Work> dropped;
};

ClosableMainExecutor::ClosableMainExecutor(std::shared_ptr<MainExecutor> loop)
    : loop_(std::move(loop)), queue_(std::make_shared<Queue>()) {}

ClosableMainExecutor::~ClosableMainExecutor() = default;

// The return value is null once closed, and callers then post nothing to the loop.
MainExecutor::Work ClosableMainExecutor::enqueue(Work work) {
    std::uint64_t key = 0;
    {
        const std::lock_guard lock(queue_->mutex);
        if (queue_->closed) {
            queue_->dropped.push_back(std::move(work));
            return nullptr;
        }
        key = queue_->next++;
        queue_->waiting.emplace(key, std::move(work));
    }
    // The posted call holds the queue only weakly. If the executor is gone, or close() removed the
    // key, the call does nothing.
    return [queue = std::weak_ptr<Queue>(queue_), key] {
        const std::shared_ptr<Queue> owner = queue.lock();
        if (!owner) {
            return;
        }
        Work taken;
        {
            const std::lock_guard lock(owner->mutex);
            const auto found = owner->waiting.find(key);
            if (found == owner->waiting.end()) {
                return;
            }
            // The item is taken out under the lock and run after the lock is released, so it may
            // post again without blocking on this non-recursive mutex.
            taken = std::move(found->second);
            owner->waiting.erase(found);
        }
        taken();
    };
}

void ClosableMainExecutor::post(Work work) {
    if (Work call = enqueue(std::move(work))) {
        loop_->post(std::move(call));
    }
}

void ClosableMainExecutor::postAfter(std::chrono::steady_clock::duration delay, Work work) {
    if (Work call = enqueue(std::move(work))) {
        loop_->postAfter(delay, std::move(call));
    }
}

void ClosableMainExecutor::postAfterOnBootClock(std::chrono::steady_clock::duration delay, Work work) {
    if (Work call = enqueue(std::move(work))) {
        loop_->postAfterOnBootClock(delay, std::move(call));
    }
}

// The returned count includes every item that was waiting plus every item posted after the close.
std::size_t ClosableMainExecutor::close() {
    std::map<std::uint64_t, Work> waiting;
    {
        const std::lock_guard lock(queue_->mutex);
        queue_->closed = true;
        waiting.swap(queue_->waiting);
    }
    // Outside the lock: a task destroyed here may post again.
    const std::size_t count = waiting.size();
    waiting.clear();
    return count + dropPending();
}

// Destroying a dropped batch at the end of each pass may post again, which lands in dropped. The
// loop repeats until a pass finds nothing.
std::size_t ClosableMainExecutor::dropPending() {
    std::size_t count = 0;
    for (;;) {
        std::vector<Work> dropped;
        {
            const std::lock_guard lock(queue_->mutex);
            dropped.swap(queue_->dropped);
        }
        if (dropped.empty()) {
            return count;
        }
        // Each batch is destroyed when the loop body ends, outside the lock.
        count += dropped.size();
    }
}

}  // namespace morvanta
