#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace morvanta::testing {

// A steady clock for code whose deadline a test wants to act only after something else has
// happened (a child wrote its report, a child's leader ended): the clock stands still at the
// moment it is first read until `happened()` holds, then runs with the real clock an hour
// ahead, past any deadline the code set. The deadline then acts exactly once the awaited
// thing is done, however late a busy machine lets it happen. Waits the code bounds by it
// still run on real time (a poll until the frozen deadline returns on its own).
inline std::function<std::chrono::steady_clock::time_point()> clockHeldUntil(std::function<bool()> happened) {
    using Clock = std::chrono::steady_clock;
    struct State {
        std::function<bool()> happened;
        std::optional<Clock::time_point> frozen;
        bool released = false;
    };
    auto state = std::make_shared<State>(State{std::move(happened), std::nullopt, false});
    return [state] {
        const Clock::time_point now = Clock::now();
        if (!state->released && state->happened()) {
            state->released = true;
        }
        if (state->released) {
            return now + std::chrono::hours(1);
        }
        if (!state->frozen) {
            state->frozen = now;
        }
        return *state->frozen;
    };
}

}  // namespace morvanta::testing
