/*
 * Writes and reads UTC time stamps of the fixed form YYYY-MM-DDTHH:MM:SSZ. format floors the time
 * to whole seconds and splits it into a civil date and a time of day. parse checks each separator
 * by position, reads the six fields with digits and validates the ranges and the calendar date. It
 * then keeps only instants the system clock can represent.
 */
#include "core/foundation/Iso8601.h"

#include <stdexcept>

#include <fmt/format.h>

namespace morvanta::Iso8601 {
namespace {

using namespace std::chrono;

// Reads `count` decimal digits at `offset`; none when any of them is not a digit.
std::optional<int> digits(std::string_view text, std::size_t offset, std::size_t count) {
    // parse calls this only after confirming the text is 20 characters long, so every index read
    // here is inside it.
    int value = 0;
    for (std::size_t i = offset; i < offset + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

std::string format(system_clock::time_point time) {
    // floor rather than a cast, so times before 1970 round toward the past: 1 ms before the epoch
    // gives 1969-12-31T23:59:59Z.
    const auto seconds = floor<std::chrono::seconds>(time);
    const auto day = floor<days>(seconds);
    const year_month_day date{day};
    if (date.year() < year{0} || date.year() > year{9999}) {
        throw std::out_of_range("time point outside the years 0000 to 9999 has no ISO 8601 form");
    }
    const hh_mm_ss clock{seconds - day};
    return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       clock.hours().count(), clock.minutes().count(), clock.seconds().count());
}

std::optional<system_clock::time_point> parse(std::string_view text) {
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z') {
        return std::nullopt;
    }
    const auto y = digits(text, 0, 4);
    const auto mo = digits(text, 5, 2);
    const auto d = digits(text, 8, 2);
    const auto h = digits(text, 11, 2);
    const auto mi = digits(text, 14, 2);
    const auto s = digits(text, 17, 2);
    // Month and day ranges are left to date.ok() below, which also rejects a date such as
    // 2023-02-29.
    if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 59) {
        return std::nullopt;
    }
    const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)},
                              day{static_cast<unsigned>(*d)}};
    if (!date.ok()) {
        return std::nullopt;
    }
    const sys_seconds instant = sys_days{date} + hours{*h} + minutes{*mi} + std::chrono::seconds{*s};
    // The clock's own range (nanoseconds: years 1677 to 2262) is narrower than the text's.
    const auto earliest = ceil<std::chrono::seconds>(system_clock::time_point::min());
    const auto latest = floor<std::chrono::seconds>(system_clock::time_point::max());
    if (instant < earliest || instant > latest) {
        return std::nullopt;
    }
    return time_point_cast<system_clock::duration>(instant);
}

}  // namespace morvanta::Iso8601
