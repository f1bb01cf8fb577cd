#include "platform/QuitHold.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace morvanta::platform {

namespace {

struct Holds {
    std::mutex mutex;
    std::condition_variable released;
    // Changed under the mutex, so a waiter cannot miss the last release; atomic, so a reader that
    // cannot lock (a signal handler) reads them too.
    std::atomic<std::size_t> byChange[3] = {0, 0, 0};

    // What a quit waits for: not launches.
    [[nodiscard]] std::size_t held() const noexcept { return byChange[0].load() + byChange[1].load(); }
};

static_assert(std::atomic<std::size_t>::is_always_lock_free);

thread_local std::size_t releasedOnThisThread = 0;

std::size_t index(QuitChange change) noexcept {
    switch (change) {
        case QuitChange::recorded:
            return 0;
        case QuitChange::unrecorded:
            return 1;
        case QuitChange::launch:
            break;
    }
    return 2;
}

// Never destroyed: a hold still owned by a thread the process ends under must find it.
Holds& holds() {
    static Holds* const instance = new Holds;
    return *instance;
}

}  // namespace

QuitHold QuitHold::take(QuitChange change) {
    Holds& all = holds();
    const std::lock_guard lock(all.mutex);
    all.byChange[index(change)].fetch_add(1);
    QuitHold hold;
    hold.held_ = true;
    hold.change_ = change;
    return hold;
}

QuitHold::QuitHold(QuitHold&& other) noexcept
    : held_(std::exchange(other.held_, false)), change_(other.change_) {}

QuitHold& QuitHold::operator=(QuitHold&& other) noexcept {
    if (this != &other) {
        release();
        held_ = std::exchange(other.held_, false);
        change_ = other.change_;
    }
    return *this;
}

QuitHold::~QuitHold() { release(); }

void QuitHold::release() noexcept {
    if (!std::exchange(held_, false)) {
        return;
    }
    ++releasedOnThisThread;
    Holds& all = holds();
    const std::lock_guard lock(all.mutex);
    all.byChange[index(change_)].fetch_sub(1);
    if (all.held() == 0) {
        all.released.notify_all();
    }
}

std::size_t quitHoldsHeld() {
    Holds& all = holds();
    const std::lock_guard lock(all.mutex);
    return all.held();
}

std::size_t quitHoldsHeld(QuitChange change) noexcept {
    return holds().byChange[index(change)].load();
}

std::size_t quitHoldsReleasedOnThisThread() noexcept { return releasedOnThisThread; }

bool waitForQuitHolds(std::chrono::steady_clock::duration timeout,
                      const std::function<void()>& beforeWaiting) {
    if (quitHoldsHeld() == 0) {
        return true;
    }
    if (beforeWaiting) {
        beforeWaiting();
    }
    Holds& all = holds();
    std::unique_lock lock(all.mutex);
    return all.released.wait_for(lock, timeout, [&] { return all.held() == 0; });
}

}  // namespace morvanta::platform
