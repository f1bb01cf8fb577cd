#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/foundation/AppLanguage.h"
#include "core/foundation/EnumTable.h"

// The one way every page writes a date or a time: ICU's formats for the styles a page asks
// for, in the user's regional locale as far as it speaks the interface language.

namespace morvanta {

// How much of the date is written: numeric "6/1/26", abbreviated "Jun 1, 2026", full
// "June 1, 2026", complete "Monday, June 1, 2026".
enum class DateStyle : std::uint8_t { omitted, numeric, abbreviated, full, complete };
inline constexpr auto kDateStyleTable = makeEnumTable<DateStyle>(
    "DateStyle", {
        {DateStyle::omitted, "omitted"},
        {DateStyle::numeric, "numeric"},
        {DateStyle::abbreviated, "abbreviated"},
        {DateStyle::full, "full"},
        {DateStyle::complete, "complete"},
    });

// How much of the time is written: shortened is hours and minutes, standard adds seconds,
// complete adds the time zone.
enum class TimeStyle : std::uint8_t { omitted, shortened, standard, complete };
inline constexpr auto kTimeStyleTable = makeEnumTable<TimeStyle>(
    "TimeStyle", {
        {TimeStyle::omitted, "omitted"},
        {TimeStyle::shortened, "shortened"},
        {TimeStyle::standard, "standard"},
        {TimeStyle::complete, "complete"},
    });

// The ICU locale dates are written in: the interface language, with the region of the
// user's time locale (LC_ALL, else LC_TIME, else LANG) when that locale speaks the same
// language, so an English interface in Britain writes "1 Jun 2026". Chinese is always the
// simplified script.
[[nodiscard]] std::string dateLocale(AppLanguage language, const EnvironmentLookup& environment);

// `time` in the locale's format for the two styles, in `timeZone` (an IANA name; empty: the
// process's zone, which follows TZ). Both styles omitted gives an empty text.
[[nodiscard]] std::string formatDateTime(std::chrono::system_clock::time_point time, DateStyle date,
                                         TimeStyle timeOfDay, const std::string& locale,
                                         const std::string& timeZone = {});

// The same in dateLocale(language) of this process's environment and zone.
[[nodiscard]] std::string formatDateTime(std::chrono::system_clock::time_point time, DateStyle date,
                                         TimeStyle timeOfDay, AppLanguage language);

// The time from `now` to `target` as a relative phrase of the language ("5 minutes ago",
// "in 2 hours"), in the largest unit that has at least one whole step: seconds, minutes,
// hours, days.
[[nodiscard]] std::string relativeTimeText(std::chrono::system_clock::time_point target,
                                           std::chrono::system_clock::time_point now, AppLanguage language);

}  // namespace morvanta
