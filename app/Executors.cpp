#include "app/Executors.h"

#include <thread>

namespace morvanta {

void ThreadBackgroundExecutor::run(Job job) {
    {
        const std::lock_guard lock(counter_->mutex);
        ++counter_->running;
    }
    // The thread shares the counter, so the executor may go away before its jobs end.
    std::thread([counter = counter_, job = std::move(job)]() mutable {
        job();
        job = nullptr;  // what the job captured goes before the job counts as finished
        const std::lock_guard lock(counter->mutex);
        if (--counter->running == 0) {
            counter->idle.notify_all();
        }
    }).detach();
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
