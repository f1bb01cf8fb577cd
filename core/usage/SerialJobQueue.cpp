#include "core/usage/SerialJobQueue.h"

#include <deque>
#include <mutex>
#include <utility>

#include "platform/CountedThread.h"

namespace morvanta {

struct SerialJobQueue::State {
    std::mutex mutex;
    std::deque<Job> jobs;
    bool draining = false;
    bool released = false;
    // The latest thread, kept joinable for finish() until the queue goes.
    platform::CountedThread worker;
};

SerialJobQueue::SerialJobQueue() : state_(std::make_shared<State>()) {}

SerialJobQueue::~SerialJobQueue() {
    std::deque<Job> dropped;
    const std::lock_guard lock(state_->mutex);
    state_->released = true;
    // Destroyed after the lock is released: a job's captures may own anything.
    dropped.swap(state_->jobs);
    // The thread owns the state and ends on its own.
    if (state_->worker.joinable()) {
        state_->worker.detach();
    }
}

void SerialJobQueue::run(Job job) {
    {
        const std::lock_guard lock(state_->mutex);
        state_->jobs.push_back(std::move(job));
        if (state_->draining) {
            return;
        }
        state_->draining = true;
    }
    // The thread shares the state, so the queue's release never waits for a job that
    // blocks.
    platform::CountedThread started;
    try {
        started = platform::CountedThread([state = state_] { drain(state); });
    } catch (...) {
        // The job stays queued for the next call to start a thread.
        const std::lock_guard lock(state_->mutex);
        state_->draining = false;
        throw;
    }
    platform::CountedThread previous;
    {
        const std::lock_guard lock(state_->mutex);
        previous = std::exchange(state_->worker, std::move(started));
    }
    // It found no job left before this one started, so it is only returning.
    if (previous.joinable()) {
        previous.join();
    }
}

void SerialJobQueue::finish() {
    platform::CountedThread worker;
    {
        const std::lock_guard lock(state_->mutex);
        worker = std::move(state_->worker);
    }
    if (worker.joinable()) {
        worker.join();
    }
}

void SerialJobQueue::drain(const std::shared_ptr<State>& state) {
    for (;;) {
        Job job;
        {
            const std::lock_guard lock(state->mutex);
            if (state->jobs.empty() || state->released) {
                state->draining = false;
                return;
            }
            job = std::move(state->jobs.front());
            state->jobs.pop_front();
        }
        job();
    }
}

}  // namespace morvanta
