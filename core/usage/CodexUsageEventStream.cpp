/*
 * Hands usage events from a producer thread to one consumer through a mutex-guarded queue and a
 * condition variable. The producer calls yield for each event and then finish once; the consumer's
 * next waits until an event is queued or the channel is finished. Events queued before finish are
 * still delivered in arrival order until the queue drains. The stream forwards stop to the
 * producer's callback and, when destroyed, stops and then joins the producer thread.
 */
#include "core/usage/CodexUsageEventStream.h"

#include <utility>

namespace morvanta {

void CodexUsageEventChannel::yield(CodexUsageMonitorEvent event) {
    {
        const std::lock_guard lock(mutex_);
        if (finished_) {
            return;
        }
        events_.push_back(std::move(event));
    }
    // Notifying after the lock is released lets woken waiters take the mutex at once.
    changed_.notify_all();
}

void CodexUsageEventChannel::finish() {
    {
        const std::lock_guard lock(mutex_);
        finished_ = true;
    }
    changed_.notify_all();
}

std::optional<CodexUsageMonitorEvent> CodexUsageEventChannel::next(
    std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    const auto ready = [this] { return !events_.empty() || finished_; };
    // A deadline of max() means wait with no time limit.
    if (deadline == std::chrono::steady_clock::time_point::max()) {
        changed_.wait(lock, ready);
    } else if (!changed_.wait_until(lock, deadline, ready)) {
        return std::nullopt;
    }
    // Woken by finish with nothing queued, so the stream has ended.
    if (events_.empty()) {
        return std::nullopt;
    }
    auto event = std::move(events_.front());
    events_.pop_front();
    return event;
}

bool CodexUsageEventChannel::ended() const {
    const std::lock_guard lock(mutex_);
    return finished_ && events_.empty();
}

CodexUsageEventStream::CodexUsageEventStream(std::shared_ptr<CodexUsageEventChannel> channel,
                                             std::function<void()> requestStop,
                                             platform::CountedThread producer)
    : channel_(std::move(channel)),
      requestStop_(std::move(requestStop)),
      producer_(std::move(producer)) {}

CodexUsageEventStream::~CodexUsageEventStream() {
    stop();
    // Stopping comes first so the join does not wait on a producer that was never told to end.
    if (producer_.joinable()) {
        producer_.join();
    }
}

void CodexUsageEventStream::stop() {
    if (requestStop_) {
        requestStop_();
    }
}

}  // namespace morvanta
