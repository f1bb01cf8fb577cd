#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <utility>

namespace morvanta::platform {

// What the next start can do with a change that a quit cut: one that writes a record before
// it touches anything is finished or undone from it; one without (a single file written whole
// and renamed into place) is there whole or not at all. A launch is no change the user
// confirmed and is not waited for (its checks may take long); it is counted only so that the
// end can say it cut one: the next start takes up what it left from its lease.
enum class QuitChange { recorded, unrecorded, launch };

// A change the user confirmed that is being written (a new profile, a saved setting, a
// deletion, a saved connection). Such a change spans several files, so a process ended in the
// middle of it loses it; the program's end waits, bounded, until no hold is left. Taken on the
// thread that confirms, before the work is handed over, so no quit can come between.
class QuitHold {
public:
    QuitHold() noexcept = default;  // holds nothing
    QuitHold(QuitHold&& other) noexcept;
    QuitHold& operator=(QuitHold&& other) noexcept;
    QuitHold(const QuitHold&) = delete;
    QuitHold& operator=(const QuitHold&) = delete;
    ~QuitHold();

    [[nodiscard]] static QuitHold take(QuitChange change);
    // Lets a waiting quit go on; again, or on an empty hold, does nothing.
    void release() noexcept;

private:
    bool held_ = false;
    QuitChange change_ = QuitChange::unrecorded;
};

// `job` as a job that holds the quit from now until it returns (a job object may outlive its
// run, so the hold goes with the run, not with the object). `hold` is the change's, taken when
// it began (at the latest, as the job is made).
template <typename Job>
[[nodiscard]] auto whileHoldingQuit(Job job, QuitHold hold) {
    return [job = std::move(job), hold = std::move(hold)]() mutable {
        const QuitHold held = std::move(hold);
        return job();
    };
}

// Holds of the changes a quit waits for (every kind but `launch`) not released yet.
[[nodiscard]] std::size_t quitHoldsHeld();
// Holds of `change` not released yet; lock-free, so a signal handler may read it.
[[nodiscard]] std::size_t quitHoldsHeld(QuitChange change) noexcept;
// Holds released on the calling thread so far: read around a call on this thread, it tells
// how many holds that call let go (and not another thread meanwhile).
[[nodiscard]] std::size_t quitHoldsReleasedOnThisThread() noexcept;

// Waits until no hold a quit waits for is left or `timeout` has passed; whether none is left.
// When one is held at the call, `beforeWaiting` runs first (to say why the quit does not end
// at once).
bool waitForQuitHolds(std::chrono::steady_clock::duration timeout,
                      const std::function<void()>& beforeWaiting = {});

}  // namespace morvanta::platform
