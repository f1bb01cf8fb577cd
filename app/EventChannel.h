#pragma once

#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "app/Cancellation.h"
#include "app/Executors.h"
#include "app/Task.h"

namespace morvanta {

namespace detail {

template <typename T>
struct EventChannelState {
    std::mutex mutex;
    std::deque<T> events;
    bool finished = false;
    bool cancelled = false;
    std::shared_ptr<Suspension> waiter;  // the consumer, while it waits in next()
    CancellationSource producerCancellation;

    // Hands the waiting consumer back to the main thread (after the lock is released).
    static void wake(std::shared_ptr<Suspension> pending) {
        if (pending) {
            resumeOnMain(std::move(pending));
        }
    }
    void finish() {
        std::shared_ptr<Suspension> pending;
        {
            const std::lock_guard lock(mutex);
            finished = true;
            pending = std::move(waiter);
        }
        wake(std::move(pending));
    }
};

}  // namespace detail

// The producer's end of an event channel. Copies share one end: the channel ends when
// the last copy goes away (or at finish()), so a producer may hand a copy to the thread
// that really reads its source. Thread-safe.
template <typename T>
class EventSink {
public:
    explicit EventSink(std::shared_ptr<detail::EventChannelState<T>> state)
        : core_(std::make_shared<Core>(std::move(state))) {}

    // Queues one event for the consumer; false (and the event is dropped) once the
    // channel was cancelled or finished.
    bool send(T event) {
        detail::EventChannelState<T>& state = *core_->state;
        std::shared_ptr<detail::Suspension> waiter;
        {
            const std::lock_guard lock(state.mutex);
            if (state.cancelled || state.finished) {
                return false;
            }
            state.events.push_back(std::move(event));
            waiter = std::move(state.waiter);
        }
        detail::EventChannelState<T>::wake(std::move(waiter));
        return true;
    }

    // Ends the channel now: the consumer takes what was sent, then sees the end.
    void finish() { core_->state->finish(); }

    // Fires when the consumer cancels: the producer stops what feeds it (closes its
    // connection, stops its stream) and returns.
    [[nodiscard]] CancellationToken cancellation() const noexcept {
        return core_->state->producerCancellation.token();
    }

private:
    struct Core {
        explicit Core(std::shared_ptr<detail::EventChannelState<T>> s) : state(std::move(s)) {}
        Core(const Core&) = delete;
        Core& operator=(const Core&) = delete;
        ~Core() { state->finish(); }
        std::shared_ptr<detail::EventChannelState<T>> state;
    };
    std::shared_ptr<Core> core_;
};

// Events made by a blocking producer on a background job, taken one at a time by a task
// on the main thread. Events are buffered without bound, so the producer never waits for
// the main thread. Cancelling (or dropping the channel) cancels the producer's token and
// ends the channel for the consumer at once. The channel ends when the producer returns.
template <typename T>
class EventChannel {
public:
    using Producer = std::function<void(EventSink<T>&)>;

    // Starts `producer` on `background`. When `cancellation` fires, the channel is
    // cancelled as by cancel(), also while a task waits in next().
    static EventChannel open(BackgroundExecutor& background, Producer producer,
                             const CancellationToken& cancellation = {}) {
        auto state = std::make_shared<detail::EventChannelState<T>>();
        // The job's copy of the producer's end goes when the job ends, and also when the
        // job is dropped without running.
        background.run([sink = EventSink<T>(state), producer = std::move(producer)]() mutable {
            producer(sink);
        });
        EventChannel channel(std::move(state));
        const std::weak_ptr<detail::EventChannelState<T>> watched = channel.state_;
        channel.registration_ = cancellation.onCancel([watched] {
            if (auto alive = watched.lock()) {
                cancelState(*alive);
            }
        });
        return channel;
    }

    EventChannel(EventChannel&& other) noexcept = default;
    EventChannel& operator=(EventChannel&& other) noexcept {
        if (this != &other) {
            cancel();
            registration_ = std::move(other.registration_);
            state_ = std::move(other.state_);
        }
        return *this;
    }
    EventChannel(const EventChannel&) = delete;
    EventChannel& operator=(const EventChannel&) = delete;
    ~EventChannel() { cancel(); }

    void cancel() {
        registration_ = {};
        if (state_) {
            cancelState(*state_);
        }
    }

    // Awaiting next() gives the next event in order; none once the producer has returned
    // and every event was taken, or once the channel was cancelled.
    class NextAwaiter {
    public:
        explicit NextAwaiter(std::shared_ptr<detail::EventChannelState<T>> state) noexcept
            : state_(std::move(state)) {}
        [[nodiscard]] bool await_ready() {
            const std::lock_guard lock(state_->mutex);
            return ready();
        }
        template <typename Promise>
        bool await_suspend(std::coroutine_handle<Promise> handle) {
            const std::lock_guard lock(state_->mutex);
            // A suspension dropped unresumed destroys its frame, so one is made only for a
            // real wait: an event that arrived meanwhile resumes this very frame at once.
            if (ready()) {
                return false;
            }
            state_->waiter = detail::suspend(handle);
            return true;
        }
        std::optional<T> await_resume() {
            const std::lock_guard lock(state_->mutex);
            if (state_->cancelled || state_->events.empty()) {
                return std::nullopt;
            }
            T event = std::move(state_->events.front());
            state_->events.pop_front();
            return event;
        }

    private:
        [[nodiscard]] bool ready() const {
            return state_->cancelled || state_->finished || !state_->events.empty();
        }
        std::shared_ptr<detail::EventChannelState<T>> state_;
    };
    [[nodiscard]] NextAwaiter next() const { return NextAwaiter(state_); }

private:
    explicit EventChannel(std::shared_ptr<detail::EventChannelState<T>> state) noexcept
        : state_(std::move(state)) {}

    static void cancelState(detail::EventChannelState<T>& state) {
        std::shared_ptr<detail::Suspension> waiter;
        {
            const std::lock_guard lock(state.mutex);
            if (state.cancelled) {
                return;
            }
            state.cancelled = true;
            state.events.clear();
            waiter = std::move(state.waiter);
        }
        // Outside the lock: the producer's callbacks may send or block briefly.
        state.producerCancellation.cancel();
        detail::EventChannelState<T>::wake(std::move(waiter));
    }

    CancellationRegistration registration_;
    std::shared_ptr<detail::EventChannelState<T>> state_;
};

}  // namespace morvanta
