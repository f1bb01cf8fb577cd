#pragma once

#include <cassert>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "core/foundation/Subscription.h"

namespace morvanta {

// The change observers of one observable object whose published fields are named by the
// enumeration `Field`. Every store into a published field first tells each observer's
// `willChange` which field is about to change (also when the new value equals the old),
// then stores, then tells `didChange`. An interface layer that re-reads on the first
// notice would read the old value; it re-reads on the second. Confined to one thread:
// `onRightThread`, when given, is asserted on every notice in debug builds.
template <typename Field>
class ChangeObservers {
public:
    using Observer = std::function<void(Field)>;

    explicit ChangeObservers(std::function<bool()> onRightThread = {})
        : onRightThread_(std::move(onRightThread)) {}
    ChangeObservers(const ChangeObservers&) = delete;
    ChangeObservers& operator=(const ChangeObservers&) = delete;

    // Either callback may be empty. Observers may subscribe and unsubscribe from within a
    // notice; one added during a notice hears the next one.
    [[nodiscard]] Subscription subscribe(Observer willChange, Observer didChange = {}) {
        const std::uint64_t id = registry_->nextID++;
        registry_->observers.emplace(id, Entry{std::move(willChange), std::move(didChange)});
        return Subscription([weak = std::weak_ptr<Registry>(registry_), id] {
            if (const auto registry = weak.lock()) {
                registry->observers.erase(id);
            }
        });
    }

    void willChange(Field field) const { notify(field, &Entry::willChange); }
    void didChange(Field field) const { notify(field, &Entry::didChange); }

    [[nodiscard]] bool onRightThread() const { return !onRightThread_ || onRightThread_(); }

private:
    struct Entry {
        Observer willChange;
        Observer didChange;
    };
    struct Registry {
        std::map<std::uint64_t, Entry> observers;
        std::uint64_t nextID = 0;
    };

    void notify(Field field, Observer Entry::*which) const {
        assert(onRightThread());
        // A snapshot of the keys: an observer may unsubscribe itself or another.
        std::vector<std::uint64_t> ids;
        ids.reserve(registry_->observers.size());
        for (const auto& [id, entry] : registry_->observers) {
            ids.push_back(id);
        }
        for (const std::uint64_t id : ids) {
            const auto found = registry_->observers.find(id);
            if (found != registry_->observers.end() && found->second.*which) {
                const Observer observer = found->second.*which;
                observer(field);
            }
        }
    }

    std::function<bool()> onRightThread_;
    std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
};

// One published field: reads return the stored value; every set notifies, stores, and
// notifies again (see ChangeObservers). A change to one entry of a list or map is one
// set of the whole field (modify).
template <typename T, typename Field>
class Published {
public:
    Published(const ChangeObservers<Field>& observers, Field field, T initial)
        : observers_(observers), field_(field), value_(std::move(initial)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    [[nodiscard]] const T& get() const {
        assert(observers_.onRightThread());
        return value_;
    }
    [[nodiscard]] const T& operator()() const { return get(); }

    void set(T value) {
        observers_.willChange(field_);
        value_ = std::move(value);
        observers_.didChange(field_);
    }

    // Changes a copy and stores it as one write.
    template <typename Change>
    void modify(Change&& change) {
        T copy = get();
        std::forward<Change>(change)(copy);
        set(std::move(copy));
    }

    [[nodiscard]] Field field() const noexcept { return field_; }

private:
    const ChangeObservers<Field>& observers_;
    Field field_;
    T value_;
};

}  // namespace morvanta
