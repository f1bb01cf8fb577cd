#pragma once

#include <chrono>
#include <optional>

namespace morvanta::JournalTime {

using TimePoint = std::chrono::system_clock::time_point;

// 2001-01-01 00:00:00 UTC in seconds since 1970: the reference date of the activity
// journal's times.
inline constexpr long long kReferenceDateSince1970 = 978307200;

// A time as the journals store it: seconds with fraction as a double. Whole seconds and
// the fraction are converted apart, so only the final sum is rounded.
[[nodiscard]] double secondsSince1970(TimePoint time) noexcept;
[[nodiscard]] double secondsSince2001(TimePoint time) noexcept;

// The inverse, kept to the whole microsecond: a double of today's size cannot hold
// nanoseconds, so any time of whole microseconds reads back exactly as it was written.
// Absent for a value that is not finite or lies beyond what the clock can hold.
[[nodiscard]] std::optional<TimePoint> fromSecondsSince1970(double seconds) noexcept;
[[nodiscard]] std::optional<TimePoint> fromSecondsSince2001(double seconds) noexcept;

}  // namespace morvanta::JournalTime
