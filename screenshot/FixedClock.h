#pragma once

#include <chrono>

#include "app/Clock.h"

namespace morvanta {

// A clock that always reads one instant, so screens that show times look the same on every
// run.
class FixedClock final : public Clock {
public:
    // 2026-06-01T09:41:00Z.
    static constexpr std::chrono::system_clock::time_point defaultInstant{
        std::chrono::seconds(1'780'306'860)};

    explicit FixedClock(std::chrono::system_clock::time_point instant = defaultInstant)
        : instant_(instant) {}

    [[nodiscard]] std::chrono::system_clock::time_point now() const override { return instant_; }
    [[nodiscard]] std::chrono::steady_clock::time_point steadyNow() const override {
        return std::chrono::steady_clock::time_point(instant_.time_since_epoch());
    }

private:
    std::chrono::system_clock::time_point instant_;
};

}  // namespace morvanta
