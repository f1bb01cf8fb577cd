#pragma once

#include <QObject>

#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "app/Published.h"
#include "core/foundation/Subscription.h"

namespace morvanta {

// Turns a model's change notices into the change signals of its Qt facade.
//
// It listens to the second notice of every store (after the model has stored, so a binding
// that re-reads sees the new value, never the old one) and hands each changed field to
// `emitChanged` once, in the next turn of the event loop: many stores into one field in one
// turn give one signal, and bindings never run in the middle of a model operation.
class FieldNoticeCoalescer final : public QObject {
    Q_OBJECT

public:
    // `emitChanged` gets the field as its enumeration's integer value.
    explicit FieldNoticeCoalescer(std::function<void(int field)> emitChanged,
                                  QObject* parent = nullptr);

    template <typename Field>
    void observe(ChangeObservers<Field>& observers) {
        subscriptions_.push_back(observers.subscribe(
            {}, [this](Field field) { noteChanged(static_cast<int>(field)); }));
    }

    // For an object that hands out its own subscriptions (the application model):
    // `subscribe` takes the after-store observer and returns its subscription.
    template <typename Field, typename Subscribe>
    void observeWith(Subscribe&& subscribe) {
        subscriptions_.push_back(std::forward<Subscribe>(subscribe)(
            std::function<void(Field)>([this](Field field) { noteChanged(static_cast<int>(field)); })));
    }

    // Runs once at the end of each flush that signalled a field, after every field's signal:
    // for what depends on several fields at once.
    void onFlushed(std::function<void()> flushed) { flushed_ = std::move(flushed); }

    // Whether a flush is waiting for the event loop.
    [[nodiscard]] bool pending() const noexcept { return flushQueued_; }

    // Signals now what is waiting (the queued flush then finds nothing).
    void flush();

private:
    void noteChanged(int field);

    std::function<void(int)> emitChanged_;
    std::function<void()> flushed_;
    std::set<int> changed_;
    bool flushQueued_ = false;
    std::vector<Subscription> subscriptions_;
};

}  // namespace morvanta
