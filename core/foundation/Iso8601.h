#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace morvanta::Iso8601 {

// The internet date-time form the stored files use: "YYYY-MM-DDTHH:MM:SSZ", UTC, whole
// seconds, nothing else.

// Writes the time point rounded down to a whole second. Throws std::out_of_range for a
// time outside the years 0000 to 9999, which the form cannot hold.
[[nodiscard]] std::string format(std::chrono::system_clock::time_point time);

// Reads exactly the form above: 20 characters, upper-case "T" and "Z", a real calendar
// date, hours 00-23, minutes and seconds 00-59 (no leap second), within the range the
// system clock can hold. Anything else: none.
[[nodiscard]] std::optional<std::chrono::system_clock::time_point> parse(std::string_view text);

}  // namespace morvanta::Iso8601
