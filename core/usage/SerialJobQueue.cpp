#include "core/usage/SerialJobQueue.h"

#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace morvanta {

struct SerialJobQueue::State {
    std::mutex mutex;
    std::deque<Job> jobs;
    bool draining = false;
    bool released = false;
};

SerialJobQueue::SerialJobQueue() : state_(std::make_shared<State>()) {}

SerialJobQueue::~SerialJobQueue() {
    std::deque<Job> dropped;
    const std::lock_guard lock(state_->mutex);
    state_->released = true;
    // Destroyed after the lock is released: a job's captures may own anything.
    dropped.swap(state_->jobs);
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
    // Detached: the thread owns the state, so the queue's release never waits for a job
    // that blocks.
    try {
        std::thread([state = state_] { drain(state); }).detach();
    } catch (...) {
        // The job stays queued for the next call to start a thread.
        const std::lock_guard lock(state_->mutex);
        state_->draining = false;
        throw;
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
