#pragma once

#include <chrono>
#include <mutex>

#include "app/Clock.h"

namespace morvanta::testing {

// Both clocks stand still until the test moves them; advance() moves them together.
class FakeClock final : public Clock {
public:
    // 2026-01-01T00:00:00Z, an arbitrary but fixed wall-clock start.
    static constexpr std::chrono::system_clock::time_point defaultStart{
        std::chrono::seconds(1'767'225'600)};

    explicit FakeClock(std::chrono::system_clock::time_point start = defaultStart) : now_(start) {}

    [[nodiscard]] std::chrono::system_clock::time_point now() const override {
        const std::lock_guard lock(mutex_);
        return now_;
    }
    [[nodiscard]] std::chrono::steady_clock::time_point steadyNow() const override {
        const std::lock_guard lock(mutex_);
        return steady_;
    }
    void advance(std::chrono::steady_clock::duration step) {
        const std::lock_guard lock(mutex_);
        now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(step);
        steady_ += step;
    }
    // Moves only the wall clock (a user changing the time), in either direction.
    void setWallClock(std::chrono::system_clock::time_point now) {
        const std::lock_guard lock(mutex_);
        now_ = now;
    }

private:
    mutable std::mutex mutex_;
    std::chrono::system_clock::time_point now_;
    std::chrono::steady_clock::time_point steady_{std::chrono::hours(1)};
};

}  // namespace morvanta::testing
