#include "platform/TerminationWatch.h"

#include <poll.h>

#include <cerrno>
#include <utility>

namespace morvanta::platform {

TerminationWatch::TerminationWatch(TerminationSignals& requests, std::chrono::steady_clock::duration answerBound,
                                   std::function<void(int signal)> unanswered)
    : signals_(requests), answerBound_(answerBound), unanswered_(std::move(unanswered)) {
    thread_ = CountedThread([this] { watch(); });
}

TerminationWatch::~TerminationWatch() { stop(); }

int TerminationWatch::take() {
    const std::lock_guard lock(mutex_);
    request_.drain();
    if (unansweredTaken_) {
        return 0;
    }
    taken_.notify_all();
    return std::exchange(pending_, 0);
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
        if (::poll(entries, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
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
        request_.raise();
        const auto deadline = std::chrono::steady_clock::now() + answerBound_;
        if (taken_.wait_until(lock, deadline, [this] { return pending_ == 0 || stopped_; })) {
            if (stopped_) {
                return;
            }
            continue;
        }
        unansweredTaken_ = true;
        lock.unlock();
        unanswered_(signal);
        return;
    }
}

}  // namespace morvanta::platform
