#include "app/EventChannel.h"

#include <gtest/gtest.h>

#include <coroutine>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/app/FakeClock.h"
#include "testing/app/ManualExecutor.h"

namespace morvanta {
namespace {

using testing::FakeClock;
using testing::ManualExecutor;

struct Log {
    std::vector<std::string> lines;
};

// Takes events until the channel ends.
Task<> consume(EventChannel<int> channel, Log* log) {
    while (true) {
        const std::optional<int> event = co_await channel.next();
        if (!event) {
            break;
        }
        log->lines.push_back("event " + std::to_string(*event));
    }
    log->lines.push_back("ended");
}

class EventChannelTest : public ::testing::Test {
protected:
    TaskContext context() { return TaskContext{main_, background_, {}}; }

    FakeClock clock_;
    std::shared_ptr<ManualExecutor> main_ = std::make_shared<ManualExecutor>(clock_);
    std::shared_ptr<ManualExecutor> background_ =
        std::make_shared<ManualExecutor>(clock_, ManualExecutor::Role::background);
    Log log_;
};

TEST_F(EventChannelTest, EventsArriveInOrderOnTheMainThreadAndTheChannelEndsWithItsProducer) {
    auto producer = [](EventSink<int>& sink) {
        for (int i = 1; i <= 3; ++i) {
            sink.send(i);
        }
    };
    startDetached(context(), consume(EventChannel<int>::open(*background_, producer), &log_));
    main_->drain();
    EXPECT_TRUE(log_.lines.empty());
    background_->drain();
    main_->drain();
    EXPECT_EQ(log_.lines, (std::vector<std::string>{"event 1", "event 2", "event 3", "ended"}));
}

// The consumer's cancellation reaches the producer, which stops what feeds it; the
// waiting consumer sees the end at once, and later events are refused.
TEST_F(EventChannelTest, CancellingStopsTheProducerAndEndsAWaitingConsumer) {
    std::optional<EventSink<int>> reader;  // like a stream reader on a thread of its own
    auto producer = [&reader](EventSink<int>& sink) {
        sink.send(1);
        reader = sink;
    };
    CancellationSource consumer;
    startDetached(context(),
                  consume(EventChannel<int>::open(*background_, producer, consumer.token()), &log_));
    main_->drain();
    background_->drain();
    main_->drain();
    EXPECT_EQ(log_.lines, (std::vector<std::string>{"event 1"}));
    ASSERT_TRUE(reader);
    EXPECT_FALSE(reader->cancellation().isCancelled());

    consumer.cancel();
    EXPECT_TRUE(reader->cancellation().isCancelled());
    main_->drain();
    EXPECT_EQ(log_.lines, (std::vector<std::string>{"event 1", "ended"}));
    EXPECT_FALSE(reader->send(2));
}

Task<> takeOne(EventChannel<int>* channel, Log* log) {
    const std::optional<int> event = co_await channel->next();
    log->lines.push_back(event ? "event " + std::to_string(*event) : "none");
}

TEST_F(EventChannelTest, DroppingTheChannelCancelsItsProducer) {
    std::optional<EventSink<int>> sink;
    auto producer = [&sink](EventSink<int>& end) { sink = end; };
    {
        const EventChannel<int> channel = EventChannel<int>::open(*background_, producer);
        background_->drain();
        ASSERT_TRUE(sink);
        EXPECT_FALSE(sink->cancellation().isCancelled());
    }
    EXPECT_TRUE(sink->cancellation().isCancelled());
    EXPECT_FALSE(sink->send(1));
}

// An event sent from the producer's thread between the consumer's check and its
// suspension: the consumer takes it at once and its frame lives on.
template <typename Inner>
struct RacedAwaiter {
    Inner inner;
    EventSink<int>* sink;
    bool await_ready() { return inner.await_ready(); }
    template <typename Promise>
    bool await_suspend(std::coroutine_handle<Promise> handle) {
        sink->send(7);
        return inner.await_suspend(handle);
    }
    std::optional<int> await_resume() { return inner.await_resume(); }
};

Task<> takeOneRaced(EventChannel<int>* channel, EventSink<int>* sink, Log* log) {
    // Built on its own line: GCC 12 destroys a temporary awaiter in a co_await operand twice.
    RacedAwaiter<decltype(channel->next())> raced{channel->next(), sink};
    const std::optional<int> event = co_await raced;
    log->lines.push_back(event ? "event " + std::to_string(*event) : "none");
}

TEST_F(EventChannelTest, AnEventArrivingAsTheConsumerSuspendsIsTakenAtOnce) {
    std::optional<EventSink<int>> sink;
    auto producer = [&sink](EventSink<int>& end) { sink = end; };
    EventChannel<int> channel = EventChannel<int>::open(*background_, producer);
    background_->drain();
    ASSERT_TRUE(sink);
    startDetached(context(), takeOneRaced(&channel, &*sink, &log_));
    main_->drain();
    EXPECT_EQ(log_.lines, (std::vector<std::string>{"event 7"}));
}

// A producer job that never ran (its executor went away) ends the channel too.
TEST_F(EventChannelTest, AProducerThatNeverRanEndsTheChannel) {
    EventChannel<int> channel = EventChannel<int>::open(*background_, [](EventSink<int>&) {});
    startDetached(context(), takeOne(&channel, &log_));
    main_->drain();
    background_.reset();
    main_->drain();
    EXPECT_EQ(log_.lines, (std::vector<std::string>{"none"}));
}

}  // namespace
}  // namespace morvanta
