#include "core/foundation/Iso8601.h"

#include <gtest/gtest.h>

#include <vector>

namespace morvanta {
namespace {

using namespace std::chrono;

TEST(Iso8601Test, FormatsWholeSecondsInUtc) {
    EXPECT_EQ(Iso8601::format(system_clock::time_point{}), "1970-01-01T00:00:00Z");
    const auto leapDay = sys_days{2024y / February / 29} + 23h + 59min + 59s + 999ms;
    EXPECT_EQ(Iso8601::format(leapDay), "2024-02-29T23:59:59Z");  // rounded down
    // Before 1970 rounding down still goes towards the past.
    EXPECT_EQ(Iso8601::format(system_clock::time_point{} - 1ms), "1969-12-31T23:59:59Z");
}

TEST(Iso8601Test, ParsesOnlyTheStrictForm) {
    EXPECT_EQ(Iso8601::parse("2024-02-29T23:59:59Z"),
              system_clock::time_point{sys_days{2024y / February / 29} + 23h + 59min + 59s});
    const std::vector<std::string> refused = {
        "2023-02-29T00:00:00Z",       // no such day
        "2024-13-01T00:00:00Z",       // month 13
        "2024-01-01T24:00:00Z",       // hour 24
        "2024-01-01T00:60:00Z",       // minute 60
        "2024-01-01T00:00:60Z",       // leap second
        "2024-01-01t00:00:00Z",       // lower-case t
        "2024-01-01T00:00:00z",       // lower-case z
        "2024-01-01T00:00:00",        // no zone
        "2024-01-01T00:00:00+00:00",  // offset instead of Z
        "2024-01-01T00:00:00.5Z",     // fraction
        "2024-1-01T00:00:00Z",        // short month
        "+024-01-01T00:00:00Z",       // sign
        "9999-12-31T23:59:59Z",       // beyond what the clock holds
        "",
    };
    for (const auto& text : refused) {
        EXPECT_FALSE(Iso8601::parse(text)) << text;
    }
}

TEST(Iso8601Test, RoundTrips) {
    for (const auto& text : {"2001-01-01T00:00:00Z", "1999-12-31T12:34:56Z", "2100-03-01T00:00:01Z"}) {
        const auto parsed = Iso8601::parse(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(Iso8601::format(*parsed), text);
    }
}

}  // namespace
}  // namespace morvanta
