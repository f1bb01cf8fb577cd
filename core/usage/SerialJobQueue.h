#pragma once

#include <functional>
#include <memory>

namespace morvanta {

// Runs jobs off the caller's thread, one at a time, in the order they were given: for
// calls to a peer that may hang (a notification server), where a later call must not
// overtake an earlier one. A thread runs while jobs wait and ends when none is left.
// Releasing the queue drops the jobs not yet started and never waits for the running
// one, which ends on its own (bounded by its own time-out). Thread-safe.
class SerialJobQueue {
public:
    using Job = std::function<void()>;

    SerialJobQueue();
    ~SerialJobQueue();
    SerialJobQueue(const SerialJobQueue&) = delete;
    SerialJobQueue& operator=(const SerialJobQueue&) = delete;

    void run(Job job);
    // Runs the jobs given so far, then waits until the queue's thread has ended: for an
    // owner whose last job must be done before it goes, since a thread still ending while
    // the process exits can crash it. Not alongside run() on another thread.
    void finish();

private:
    struct State;
    static void drain(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};

}  // namespace morvanta
