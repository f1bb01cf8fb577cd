#include "platform/QuitHold.h"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace morvanta::platform {

namespace {

struct Holds {
    std::mutex mutex;
    std::condition_variable released;
    std::size_t held = 0;
};

// Never destroyed: a hold still owned by a thread the process ends under must find it.
Holds& holds() {
    static Holds* const instance = new Holds;
    return *instance;
}

}  // namespace

QuitHold QuitHold::take() {
    Holds& all = holds();
    const std::lock_guard lock(all.mutex);
    ++all.held;
    QuitHold hold;
    hold.held_ = true;
    return hold;
}

QuitHold::QuitHold(QuitHold&& other) noexcept : held_(std::exchange(other.held_, false)) {}

QuitHold& QuitHold::operator=(QuitHold&& other) noexcept {
    if (this != &other) {
        release();
        held_ = std::exchange(other.held_, false);
    }
    return *this;
}

QuitHold::~QuitHold() { release(); }

void QuitHold::release() noexcept {
    if (!std::exchange(held_, false)) {
        return;
    }
    Holds& all = holds();
    const std::lock_guard lock(all.mutex);
    if (--all.held == 0) {
        all.released.notify_all();
    }
}

std::size_t quitHoldsHeld() {
    Holds& all = holds();
    const std::lock_guard lock(all.mutex);
    return all.held;
}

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
    return all.released.wait_for(lock, timeout, [&] { return all.held == 0; });
}

}  // namespace morvanta::platform
