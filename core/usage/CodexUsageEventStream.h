#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/usage/CodexUsage.h"
#include "platform/CountedThread.h"

namespace morvanta {

// The producer's end of a usage event stream: events are buffered without bound, so
// yielding never blocks; after finish() nothing more is taken.
class CodexUsageEventChannel {
public:
    void yield(CodexUsageMonitorEvent event);
    void finish();

    // The next event, waiting until `deadline`; none when the stream has ended and every
    // event was read, or when the deadline passed first (ended() tells which).
    std::optional<CodexUsageMonitorEvent> next(std::chrono::steady_clock::time_point deadline);
    [[nodiscard]] bool ended() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<CodexUsageMonitorEvent> events_;
    bool finished_ = false;
};

// One consumer's stream of usage events. Stopping it tells the producer, which ends its
// session without a further event; the stream ends once the producer has cleaned up.
// Letting the stream go stops it and waits for the producer's thread.
class CodexUsageEventStream {
public:
    // `requestStop` must not block; `producer` may be an empty thread.
    CodexUsageEventStream(std::shared_ptr<CodexUsageEventChannel> channel,
                          std::function<void()> requestStop, platform::CountedThread producer = {});
    ~CodexUsageEventStream();
    CodexUsageEventStream(const CodexUsageEventStream&) = delete;
    CodexUsageEventStream& operator=(const CodexUsageEventStream&) = delete;

    std::optional<CodexUsageMonitorEvent> next(
        std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max()) {
        return channel_->next(deadline);
    }
    // True once the producer has finished and every event was read.
    [[nodiscard]] bool ended() const { return channel_->ended(); }
    // Returns at once; next() gives none once the producer has finished.
    void stop();

private:
    std::shared_ptr<CodexUsageEventChannel> channel_;
    std::function<void()> requestStop_;
    platform::CountedThread producer_;
};

}  // namespace morvanta
