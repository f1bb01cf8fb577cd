/*
 * Runs one thread that waits on the signals' descriptor and on a stop wakeup, drains one signal,
 * records it as pending with the time it was read, raises the request wakeup, and waits up to
 * answerBound for take() to clear it. If it is not cleared, it is marked unanswered, handed to the
 * fallback, and the thread ends. take(), requestedAt() and stop() share the same mutex with the
 * thread.
 */
#include "platform/TerminationWatch.h"

#include <poll.h>

#include <cerrno>
#include <thread>
#include <utility>

namespace morvanta::platform {

namespace {

constexpr std::chrono::milliseconds kRetryAfterFailedWait{20};

}  // namespace

TerminationWatch::TerminationWatch(TerminationSignals& requests, std::chrono::steady_clock::duration answerBound,
                                   std::function<void(int signal)> unanswered, Poll poll)
    : signals_(requests), answerBound_(answerBound), unanswered_(std::move(unanswered)), poll_(poll) {
    thread_ = CountedThread([this] { watch(); });
}

TerminationWatch::~TerminationWatch() { stop(); }

int TerminationWatch::take() {
    const std::lock_guard lock(mutex_);
    // The wakeup is drained even when 0 is returned, so the descriptor stops being readable.
    request_.drain();
    if (unansweredTaken_) {
        return 0;
    }
    taken_.notify_all();
    if (pending_ != 0) {
        // takenAt_ changes only when a request was pending, so a take() that returns 0 keeps the
        // last time.
        takenAt_ = pendingAt_;
    }
    return std::exchange(pending_, 0);
}

std::chrono::steady_clock::time_point TerminationWatch::requestedAt() {
    const std::lock_guard lock(mutex_);
    return takenAt_;
}

void TerminationWatch::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
        taken_.notify_all();
    }
    stopping_.raise();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void TerminationWatch::watch() {
    for (;;) {
        pollfd entries[] = {{signals_.descriptor(), POLLIN, 0}, {stopping_.descriptor(), POLLIN, 0}};
        // The result only matters for errors; the drain below decides whether a signal came.
        if (poll_(entries, 2, -1) < 0 && errno != EINTR) {
            // The wait failed (out of memory): the signals stay blocked on every thread, so
            // they are read all the same, a little later, until the wait works again.
            std::this_thread::sleep_for(kRetryAfterFailedWait);
        }
        std::unique_lock lock(mutex_);
        if (stopped_) {
            return;
        }
        const int signal = signals_.drain();
        if (signal == 0) {
            continue;
        }
        pending_ = signal;
        pendingAt_ = std::chrono::steady_clock::now();
        request_.raise();
        const auto deadline = pendingAt_ + answerBound_;
        // This is false only when the deadline passes with pending_ still set and no stop.
        if (taken_.wait_until(lock, deadline, [this] { return pending_ == 0 || stopped_; })) {
            if (stopped_) {
                return;
            }
            continue;
        }
        unansweredTaken_ = true;
        // Unlocked first, so take() and stop() do not block on the mutex while the fallback runs;
        // take() returns 0 from then on.
        lock.unlock();
        unanswered_(signal);
        return;
    }
}

}  // namespace morvanta::platform
