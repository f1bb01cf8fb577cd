#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include <poll.h>

#include "platform/CountedThread.h"
#include "platform/EventDescriptors.h"

namespace morvanta::platform {

// The termination requests of TerminationSignals, read on a thread of their own, so that a
// main thread held by something else (a call on a session bus that does not answer, a
// start-up that has not reached its event loop yet) cannot keep a logout or Ctrl+C waiting.
// A request makes descriptor() readable for the event loop, which answers it with take().
// One that is not taken within `answerBound` goes to `unanswered` on the watching thread,
// which must end the process.
class TerminationWatch {
public:
    // The readiness wait the watch uses (::poll; a test's stands in for a failing one).
    using Poll = int (*)(pollfd* entries, nfds_t count, int timeoutMilliseconds);

    // Made right after `requests`, before the threads that must not take the signals start.
    // Throws std::system_error when the descriptor or the thread cannot be made.
    TerminationWatch(TerminationSignals& requests, std::chrono::steady_clock::duration answerBound,
                     std::function<void(int signal)> unanswered, Poll poll = &::poll);
    // Stops the watch.
    ~TerminationWatch();
    TerminationWatch(const TerminationWatch&) = delete;
    TerminationWatch& operator=(const TerminationWatch&) = delete;

    // Readable while a request waits to be taken.
    [[nodiscard]] int descriptor() const noexcept { return request_.descriptor(); }
    // The signal of the request waiting, or 0 when there is none (also once it was left to
    // `unanswered`).
    int take();
    // When the last request taken was read: a quit's deadline counts from there, not from
    // when a busy event loop got to it.
    [[nodiscard]] std::chrono::steady_clock::time_point requestedAt();
    // No request is read or answered from now on; returns once the thread has ended.
    void stop();

private:
    void watch();

    TerminationSignals& signals_;
    const std::chrono::steady_clock::duration answerBound_;
    const std::function<void(int)> unanswered_;
    const Poll poll_;
    Wakeup request_;
    Wakeup stopping_;

    std::mutex mutex_;
    std::condition_variable taken_;
    int pending_ = 0;
    std::chrono::steady_clock::time_point pendingAt_;
    std::chrono::steady_clock::time_point takenAt_;
    bool unansweredTaken_ = false;
    bool stopped_ = false;
    CountedThread thread_;
};

}  // namespace morvanta::platform
