#include "app/Executors.h"

#include "platform/CountedThread.h"

namespace morvanta {

void ThreadBackgroundExecutor::run(Job job) {
    bool closed = false;
    {
        const std::lock_guard lock(counter_->mutex);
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
        if (--counter->running == 0) {
            counter->idle.notify_all();
        }
    }).detach();
}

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
    return counter_->idle.wait_for(lock, timeout, [&] { return counter_->running == 0; });
}

}  // namespace morvanta
