/*
 * Tests the menu-bar presentation from the outside. It covers name shortening by grapheme clusters
 * in each mode, how a profile row becomes an entry text and an accessibility label, and how the
 * title fitter picks entries under an entry limit and a character limit with a trailing hidden
 * count. It also covers which rows count as sharing an account. The helpers build rows from small
 * integers, so ids are predictable and each row's remaining percent follows from the used percent
 * given.
 */
#include "core/usage/MenuBarUsagePresentation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvanta {
namespace {

using namespace std::chrono_literals;
using Mode = MenuBarProfileNameMode;

// Builds a fixed Uuid from n by zero-padding it into the last group; the 37 bytes hold the
// 36-character text and its terminator. The parse result is dereferenced directly, so n must stay
// a small non-negative number that fits in 12 digits.
Uuid id(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return *Uuid::parse(text);
}

// With `used` set, the snapshot holds a single "codex" bucket whose window carries that used
// percent. Without it, there are no buckets, and the tests expect such a row to be labelled "usage
// unavailable". The fixed time keeps equal inputs producing equal snapshots.
CodexUsageSnapshot snapshot(std::optional<std::int64_t> used, std::optional<std::string> account = {}) {
    std::vector<CodexRateLimitBucket> buckets;
    if (used) {
        buckets.push_back({"codex", {}, CodexUsageWindow::make(*used, 300, std::nullopt), {}});
    }
    return CodexUsageSnapshot(std::move(account), std::move(buckets), std::nullopt,
                              CodexUsageTime(1'700'000'000s));
}

// Every row is teal, so whole entries can be compared against a fixed color.
ProfileMenuUsage row(int n, std::string name, CodexProfileUsageAvailability availability) {
    return {id(n), std::move(name), ProfileColorToken::teal, std::move(availability)};
}

// The entry shows the remaining percent, not the used one: 63 used becomes "37%", as the first
// entry test checks.
ProfileMenuUsage available(int n, std::string name, std::int64_t used) {
    return row(n, std::move(name), CodexProfileUsageAvailability::available(snapshot(used)));
}

// Raw values are case sensitive: "TwoCharacters" does not parse, although "twoCharacters" is the
// stored raw value.
TEST(MenuBarProfileNameMode, RawValuesAndTitles) {
    EXPECT_EQ(kMenuBarProfileNameModeAllCases,
              (std::array{Mode::full, Mode::oneCharacter, Mode::twoCharacters}));
    EXPECT_EQ(kMenuBarProfileNameModeTable.toRaw(Mode::twoCharacters), "twoCharacters");
    EXPECT_EQ(kMenuBarProfileNameModeTable.fromRaw("TwoCharacters"), std::nullopt);
    EXPECT_EQ(title(Mode::full), "Full");
    EXPECT_EQ(title(Mode::oneCharacter), "1 character");
    EXPECT_EQ(title(Mode::twoCharacters), "2 characters");
}

// Worked cases for the 20-character limit in full mode. Twenty letters are kept whole, and a
// twenty-first letter turns the name into 19 letters and "…". Eighteen x's plus the thumbs cluster
// and the accented cluster are 20 clusters and are kept; one more letter drops the accented
// cluster for the ellipsis. Only leading white space is stripped (including U+3000, tab, CR, LF
// and U+2028), so trailing spaces survive, and a name that is all white space becomes "?".
TEST(MenuBarProfileNameMode, ShortensByCharacters) {
    const std::string twenty = "abcdefghijklmnopqrst";
    const std::string thumbs = "\U0001F44D\U0001F3FD";  // thumbs up with a skin tone
    const std::string accented = "e\u0301";              // e and a combining acute
    struct Case {
        Mode mode;
        std::string name;
        std::string expected;
    };
    const std::vector<Case> cases{
        {Mode::full, twenty, twenty},
        {Mode::full, twenty + "u", "abcdefghijklmnopqrs\u2026"},
        {Mode::full, "  Work  ", "Work  "},
        {Mode::full, std::string(18, 'x') + thumbs + accented, std::string(18, 'x') + thumbs + accented},
        {Mode::full, std::string(18, 'x') + thumbs + accented + "y",
         std::string(18, 'x') + thumbs + "\u2026"},
        {Mode::oneCharacter, "Work", "W"},
        {Mode::oneCharacter, thumbs + "x", thumbs},
        {Mode::twoCharacters, "  Work", "Wo"},
        {Mode::twoCharacters, "\u3000\n\tZ", "Z"},
        {Mode::twoCharacters, accented + thumbs + "z", accented + thumbs},
        {Mode::oneCharacter, "", "?"},
        {Mode::full, " \r\n\u2028 ", "?"},
        {Mode::twoCharacters, "   ", "?"},
    };
    // The input name is streamed into the failure message, so a failing case shows which name it
    // was.
    for (const auto& c : cases) {
        EXPECT_EQ(displayName(c.mode, c.name), c.expected) << c.name;
    }
}

// A single row: 63 used gives "37%", and the short name in one-character mode is "W".
TEST(CompactMenuPresentation, EntryTextsAndLabels) {
    const CompactMenuPresentation shown({available(1, "Work", 63)}, Mode::oneCharacter, 4, 48);
    ASSERT_EQ(shown.entries.size(), 1u);
    EXPECT_EQ(shown.entries[0],
              (CompactMenuEntry{id(1), "W 37%", "Work", ProfileColorToken::teal,
                                "Work, 37 percent remaining"}));

    // An unavailable row shows an em dash. A stale row still shows its number (10 used gives
    // "90%"). An available snapshot without buckets is treated like an unavailable one in its
    // label.
    const std::vector<ProfileMenuUsage> rows{
        row(1, "Work", CodexProfileUsageAvailability::unavailable(
                           CodexUsageUnavailableReason::authenticationRequired)),
        row(2, "Stale", CodexProfileUsageAvailability::stale(snapshot(10))),
        row(3, "Empty", CodexProfileUsageAvailability::available(snapshot(std::nullopt))),
    };
    const CompactMenuPresentation mixed(rows, Mode::oneCharacter, 4, 48);
    ASSERT_EQ(mixed.entries.size(), 3u);
    EXPECT_EQ(mixed.entries[0].text, "W \u2014");
    EXPECT_EQ(mixed.entries[0].accessibilityLabel, "Work, usage unavailable");
    EXPECT_EQ(mixed.entries[1].text, "S 90%");
    EXPECT_EQ(mixed.entries[2].accessibilityLabel, "Empty, usage unavailable");
    EXPECT_EQ(mixed.hiddenCount, 0u);
}

// Six rows whose entry texts are 8 characters each ("Name 10%" with names of 4).
std::vector<ProfileMenuUsage> sixRows() {
    // Names "Nam1" to "Nam6" with 90 used each give texts such as "Nam1 10%", 8 characters each.
    std::vector<ProfileMenuUsage> rows;
    for (int n = 1; n <= 6; ++n) {
        rows.push_back(available(n, "Nam" + std::to_string(n), 90));
    }
    return rows;
}

// The separator " · " counts as 3 characters, and the hidden suffix " · +N" (for one-digit N)
// counts as 5.
TEST(CompactMenuPresentation, FitsEntriesAndTheHiddenCount) {
    struct Case {
        std::int64_t maximumEntries;
        std::int64_t maximumCharacters;
        std::size_t entries;
        std::size_t hidden;
    };
    // The last three cases show that a zero or negative value for either limit yields no entries
    // and counts all six rows as hidden.
    const std::vector<Case> cases{
        {4, 48, 4, 2},   // 41 characters of entries, 46 with " · +2"
        {4, 45, 3, 3},   // " · +2" does not fit: one entry dropped, 30 + 5
        {6, 200, 6, 0},  // everything fits, no count
        {6, 63, 6, 0},   // exactly 6 x 8 + 5 x 3
        {6, 62, 5, 1},   // the sixth does not fit; 52 + 5 fits
        {4, 12, 0, 6},   // one entry (8) fits, but with " · +5" it needs 13
        {4, 7, 0, 6},    // a first entry longer than the limit
        {0, 48, 0, 6},
        {4, 0, 0, 6},
        {-1, -1, 0, 6},
    };
    const auto rows = sixRows();
    for (const auto& c : cases) {
        const CompactMenuPresentation shown(rows, Mode::full, c.maximumEntries, c.maximumCharacters);
        EXPECT_EQ(shown.entries.size(), c.entries) << c.maximumEntries << " " << c.maximumCharacters;
        EXPECT_EQ(shown.hiddenCount, c.hidden) << c.maximumEntries << " " << c.maximumCharacters;
        // The shown entries must be the first rows in their original order, with the full name
        // kept intact in full mode.
        for (std::size_t i = 0; i < shown.entries.size(); ++i) {
            EXPECT_EQ(shown.entries[i].id, rows[i].id);
            EXPECT_EQ(shown.entries[i].text, rows[i].fullName + " 10%");
        }
    }
}

// The hidden count of 2 covers both the row that did not fit and the row after it.
TEST(CompactMenuPresentation, StopsAtTheFirstEntryThatDoesNotFit) {
    const std::vector<ProfileMenuUsage> rows{available(1, "A", 0), available(2, "Very long name", 0),
                                             available(3, "B", 0)};
    // "A 100%" (6) fits; the long one does not; "B 100%" is not tried.
    const CompactMenuPresentation shown(rows, Mode::full, 4, 14);
    ASSERT_EQ(shown.entries.size(), 1u);
    EXPECT_EQ(shown.hiddenCount, 2u);
}

TEST(CompactMenuPresentation, CountsEmojiAndCombiningMarksAsOneCharacter) {
    // "👍🏽é 5%" is five characters: two of them are clusters of several scalars.
    const std::vector<ProfileMenuUsage> rows{available(1, "\U0001F44D\U0001F3FDe\u0301", 95),
                                             available(2, "\U0001F44D\U0001F3FDe\u0301", 95)};
    // Used 95 leaves "5%", so each text is "👍🏽é 5%", 5 clusters. Both entries need 5 + 3 + 5 = 13
    // characters. At a limit of 12, one entry plus " · +1" needs 10 characters and fits.
    EXPECT_EQ(CompactMenuPresentation(rows, Mode::twoCharacters, 4, 13).entries.size(), 2u);
    EXPECT_EQ(CompactMenuPresentation(rows, Mode::twoCharacters, 4, 12).entries.size(), 1u);
}

// Row 1 (available) and row 2 (stale) both name "one", so both are returned, and a stale snapshot
// counts. "two" appears only once. Rows without an account are never matched with each other, and
// the unavailable row has no snapshot to compare. Empty input gives an empty set.
TEST(SharedAccounts, OnlyAccountsSeenInTwoRows) {
    const auto on = [](std::optional<std::string> account) {
        return CodexProfileUsageAvailability::available(snapshot(10, std::move(account)));
    };
    const std::vector<ProfileMenuUsage> rows{
        row(1, "a", on("one")),
        row(2, "b", CodexProfileUsageAvailability::stale(snapshot(10, "one"))),
        row(3, "c", on("two")),
        row(4, "d", on(std::nullopt)),
        row(5, "e", on(std::nullopt)),
        row(6, "f", CodexProfileUsageAvailability::unavailable(
                        CodexUsageUnavailableReason::connectionFailed)),
    };
    EXPECT_EQ(sharedAccountProfileIDs(rows), (std::set<Uuid>{id(1), id(2)}));
    EXPECT_TRUE(sharedAccountProfileIDs({}).empty());
}

}  // namespace
}  // namespace morvanta
