/*
 * Converts clock time points to and from the journals' double seconds, counted from 1970 or from
 * the 2001 reference date. Each public function calls a shared helper with its epoch offset:
 * `secondsSince` splits nanoseconds into whole seconds and fraction, and `fromSeconds` rebuilds a
 * time point to the microsecond.
 */
#include "core/supervision/JournalTime.h"

#include <cmath>
#include <cstdint>

namespace morvanta::JournalTime {
namespace {

using std::chrono::nanoseconds;

// The clock counts nanoseconds in 64 bits (about 292 years either side of 1970); stay
// well inside that.
constexpr double kLimitSince1970 = 9.0e9;

double secondsSince(TimePoint time, long long epochSince1970) noexcept {
    const auto count = std::chrono::duration_cast<nanoseconds>(time.time_since_epoch()).count();
    // Integer division truncates toward zero. Example: -1.5e9 ns gives whole -1 and fraction -5e8,
    // which the branch below turns into -2 and 5e8, summing to -1.5.
    std::int64_t whole = count / 1'000'000'000;
    std::int64_t fraction = count % 1'000'000'000;
    if (fraction < 0) {
        whole -= 1;
        fraction += 1'000'000'000;
    }
    return static_cast<double>(whole - epochSince1970) + static_cast<double>(fraction) / 1e9;
}

// The limit applies to seconds since 1970, so the 2001 offset is added before checking.
std::optional<TimePoint> fromSeconds(double seconds, long long epochSince1970) noexcept {
    if (!std::isfinite(seconds) ||
        std::fabs(seconds + static_cast<double>(epochSince1970)) > kLimitSince1970) {
        return std::nullopt;
    }
    // With floor, the fraction is never negative: -2.5 becomes -3 plus 500000 µs. A fraction that
    // rounds up to 1e6 µs just carries into the next second in the sum.
    const double whole = std::floor(seconds);
    const auto microseconds = std::llround((seconds - whole) * 1e6);
    const auto sinceEpoch =
        std::chrono::seconds(static_cast<std::int64_t>(whole) + epochSince1970) +
        std::chrono::microseconds(microseconds);
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(sinceEpoch));
}

}  // namespace

double secondsSince1970(TimePoint time) noexcept {
    return secondsSince(time, 0);
}

double secondsSince2001(TimePoint time) noexcept {
    return secondsSince(time, kReferenceDateSince1970);
}

std::optional<TimePoint> fromSecondsSince1970(double seconds) noexcept {
    return fromSeconds(seconds, 0);
}

std::optional<TimePoint> fromSecondsSince2001(double seconds) noexcept {
    return fromSeconds(seconds, kReferenceDateSince1970);
}

}  // namespace morvanta::JournalTime
