/*
 * Tests the tray label and popover helpers on rows built by three helpers. id makes a distinct
 * Uuid per number. snapshot makes a single "codex" bucket with a chosen used amount. available
 * wraps that snapshot in a live teal row. The tests cover cutting the label to four entries, the
 * stored name mode, spoken and tooltip texts, list heights, window units, bucket titles, statuses,
 * card messages, relative times, and that fixed messages have translations.
 */
#include "app/presentation/DateTimeFormatting.h"
#include "app/presentation/MenuBarPresentation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvanta {
namespace {

using namespace std::chrono_literals;
using Kind = AppLocalization::CountKind;

// The number fills the last twelve digits of a fixed pattern, so id(1) and id(2) differ only
// there. The result is dereferenced directly because the expected texts depend on parse
// succeeding.
Uuid id(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return *Uuid::parse(text);
}

CodexUsageSnapshot snapshot(std::int64_t used, std::optional<std::string> account = {}) {
    // The label's remaining percent follows from used: 10 used reads 90%, and 63 used reads 37%.
    std::vector<CodexRateLimitBucket> buckets{{"codex", {}, CodexUsageWindow::make(used, 300, std::nullopt), {}}};
    // A fixed snapshot time keeps every row independent of the clock.
    return CodexUsageSnapshot(std::move(account), std::move(buckets), std::nullopt, CodexUsageTime(1'700'000'000s));
}

// Each row starts live and teal; tests that need another state replace availability or
// usageApplies afterwards.
ProfileMenuUsage available(int n, std::string name, std::int64_t used) {
    return {id(n), std::move(name), ProfileColorToken::teal, CodexProfileUsageAvailability::available(snapshot(used))};
}

TEST(MenuBarLabelTest, NoRowsShowTheChartSymbolSpokenAsNoRunningProfiles) {
    const MenuBarLabelPresentation label = menuBarLabel({}, std::nullopt);
    EXPECT_TRUE(label.entries.empty());
    EXPECT_EQ(label.hiddenCount, 0u);
    EXPECT_STREQ(MenuBarLabelPresentation::emptySymbol, "chart.bar.xaxis");
    EXPECT_EQ(menuBarToolTip(label, AppLanguage::english), "Morvanta, no running profiles");
}

TEST(MenuBarLabelTest, SixProfilesGiveAtMostFourEntriesAndTheRestCounted) {
    std::vector<ProfileMenuUsage> rows;
    // Profile n uses 10·n, leaving 90%, 80%, ... 40% remaining. Only the first four fit, so 90% to
    // 60% are shown and two are counted as hidden.
    for (int n = 1; n <= 6; ++n) {
        rows.push_back(available(n, "Profile " + std::to_string(n), 10 * n));
    }
    const MenuBarLabelPresentation label = menuBarLabel(rows, std::string("twoCharacters"));
    ASSERT_EQ(label.entries.size(), 4u);
    EXPECT_EQ(label.hiddenCount, 2u);
    EXPECT_EQ(label.hiddenText(), "+2");
    EXPECT_EQ(label.hiddenSpokenLabel(), AppLocalizedString("{0} more running profiles", {"2"}));
    // In the two-character mode "Profile 1" shortens to "Pr", while the spoken label keeps the
    // full name.
    EXPECT_EQ(label.entries[0].text, "Pr 90%");
    // The full name is spoken whatever the visible text.
    EXPECT_EQ(spokenLabel(label.entries[0], AppLanguage::english), "Profile 1, 90 percent remaining");
    // The summary line comes first and ends with "+2", followed by one spoken line per entry and
    // the hidden count last.
    EXPECT_EQ(menuBarToolTip(label, AppLanguage::english),
              "Pr 90% \u00B7 Pr 80% \u00B7 Pr 70% \u00B7 Pr 60% \u00B7 +2\n"
              "Profile 1, 90 percent remaining\nProfile 2, 80 percent remaining\n"
              "Profile 3, 70 percent remaining\nProfile 4, 60 percent remaining\n2 more running profiles");
}

// The label's text follows the stored mode; the tray icon's initials have room for two
// characters at most, so the full mode draws two there.
TEST(MenuBarLabelTest, TheStoredNameModeIsReadAsItIs) {
    // The leading spaces in the name appear in neither expected text nor initials, so they are
    // dropped before shortening.
    const std::vector<ProfileMenuUsage> rows{available(1, "  Research", 63)};
    struct Case {
        std::optional<std::string> stored;
        std::string text;
        std::string initials;
    };
    // Matching is case-sensitive: "Full" and "bogus" behave like an absent value. "full" keeps the
    // whole name in the text, but the initials stay at two characters.
    const Case cases[] = {
        {std::nullopt, "Re 37%", "Re"},
        {std::string("full"), "Research 37%", "Re"},
        {std::string("oneCharacter"), "R 37%", "R"},
        {std::string("Full"), "Re 37%", "Re"},
        {std::string("bogus"), "Re 37%", "Re"},
    };
    for (const Case& c : cases) {
        const MenuBarLabelEntry entry = menuBarLabel(rows, c.stored).entries.at(0);
        EXPECT_EQ(entry.text, c.text) << c.stored.value_or("(absent)");
        EXPECT_EQ(entry.initials, c.initials) << c.stored.value_or("(absent)");
    }
}

TEST(MenuBarLabelTest, AnUnavailableRowIsSpokenAsUsageUnavailable) {
    const std::vector<ProfileMenuUsage> rows{
        {id(1), "Work", ProfileColorToken::red,
         CodexProfileUsageAvailability::unavailable(CodexUsageUnavailableReason::connectionFailed)}};
    // An unavailable row has no percent, so it is spoken as unavailable. Its colour still comes
    // from the row.
    const MenuBarLabelPresentation label = menuBarLabel(rows, std::nullopt);
    ASSERT_EQ(label.entries.size(), 1u);
    EXPECT_EQ(label.entries[0].usage, AppLocalizedString("usage unavailable"));
    EXPECT_EQ(label.entries[0].color, ProfileColorToken::red);
}

TEST(UsagePopoverTest, ListHeightsGrowPerCardUpToTheScrollingHeight) {
    // At 190 per card: 0 and 1 give 190, 2 give 380, and 3 or more reach the 440 cap.
    const std::pair<std::size_t, int> cases[] = {{0, 190}, {1, 190}, {2, 380}, {3, 440}, {5, 440}};
    for (const auto& [profiles, height] : cases) {
        EXPECT_EQ(usageListHeight(profiles), height) << profiles;
    }
}

TEST(UsagePopoverTest, WindowLengthsUseTheirLargestWholeUnit) {
    const std::pair<std::int64_t, CountedPhrase> cases[] = {
        {10080, {Kind::days, 7}}, {300, {Kind::hours, 5}}, {90, {Kind::minutes, 90}}, {1440, {Kind::days, 1}}};
    for (const auto& [minutes, phrase] : cases) {
        EXPECT_EQ(windowDuration(minutes), phrase) << minutes;
    }
    // The English text of "{0} window" places the count in parentheses: "Window (7 days)".
    EXPECT_EQ(AppLocalization::format("{0} window", {render(windowDuration(10080), AppLanguage::english)},
                                      AppLanguage::english),
              "Window (7 days)");
}

TEST(UsagePopoverTest, BucketTitlesAndThreadTexts) {
    EXPECT_EQ(bucketTitle({"codex", std::nullopt, {}, {}}), "Codex");
    // Tab starts a word and is kept, while the hyphen does not, so "5" follows "Gpt-" unchanged
    // and "HIGH" becomes "High".
    EXPECT_EQ(bucketTitle({"gpt-5 HIGH\ttier", std::nullopt, {}, {}}), "Gpt-5 High\tTier");
    EXPECT_EQ(bucketTitle({"codex", std::string("Codex weekly"), {}, {}}), "Codex weekly");
    // Without a context window only the counted phrase is shown; with one, the plain total
    // precedes it.
    EXPECT_EQ(render(threadContextText(*CodexThreadContextUsage::make(1200, std::nullopt)), AppLanguage::english),
              "1200 tokens");
    EXPECT_EQ(render(threadContextText(*CodexThreadContextUsage::make(1200, 200000)), AppLanguage::english),
              "1200 / 200000 tokens");
}

TEST(UsagePopoverTest, StatusesAndReasons) {
    ProfileMenuUsage row = available(1, "Work", 0);
    EXPECT_EQ(usageStatus(row), (UsageStatusPresentation{"Live", "checkmark.circle.fill", "green"}));
    row.availability = CodexProfileUsageAvailability::stale(snapshot(10));
    EXPECT_EQ(usageStatus(row), (UsageStatusPresentation{"Stale", "clock.fill", "orange"}));
    row.availability = CodexProfileUsageAvailability::unavailable(CodexUsageUnavailableReason::connectionFailed);
    EXPECT_EQ(usageStatus(row), (UsageStatusPresentation{"Unavailable", "exclamationmark.circle.fill", "secondary"}));
    // Every reason's message must render differently in Russian, so a message left without a
    // translation fails here.
    for (const auto reason : kCodexUsageUnavailableReasonAllCases) {
        const std::string message = unavailableReasonMessage(reason);
        EXPECT_NE(AppLocalization::format(message, {}, AppLanguage::russian), message) << message;
    }
}

// A running Chrome, Claude or ZCode profile has no usage; its model reason names the route,
// which is fine, so its card says why it shows nothing instead, under a status that does not
// call the usage of an application without any "Unavailable".
TEST(UsagePopoverTest, ACardSaysWhyItShowsNoUsage) {
    using Availability = CodexProfileUsageAvailability;
    using Reason = CodexUsageUnavailableReason;
    constexpr std::string_view kCodexOnly = "Usage is shown for Codex profiles only.";
    constexpr std::string_view kNotApplicable = "Not applicable";
    struct Case {
        const char* name;
        Availability availability;
        bool usageApplies;
        std::string_view status;
        std::optional<std::string_view> message;
    };
    // The first three cases pair usageApplies false with different availabilities, showing that
    // availability is then ignored. The Codex cases show each availability's own status and
    // message.
    const std::vector<Case> cases{
        {"another application, route reason", Availability::unavailable(Reason::routeUnverified), false,
         kNotApplicable, kCodexOnly},
        {"another application, any reason", Availability::unavailable(Reason::unsupportedProtocol), false,
         kNotApplicable, kCodexOnly},
        {"another application, with a snapshot", Availability::available(snapshot(10)), false, kNotApplicable,
         kCodexOnly},
        {"Codex on an unverified route", Availability::unavailable(Reason::routeUnverified), true, "Unavailable",
         "The active profile's proxy route could not be verified. No direct connection was attempted."},
        {"Codex signed out", Availability::unavailable(Reason::authenticationRequired), true, "Unavailable",
         "Sign in inside this profile to load Codex usage."},
        {"Codex live", Availability::available(snapshot(10)), true, "Live", std::nullopt},
        {"Codex stale", Availability::stale(snapshot(10)), true, "Stale", std::nullopt},
    };
    for (const Case& each : cases) {
        ProfileMenuUsage row = available(1, "Work", 0);
        row.availability = each.availability;
        row.usageApplies = each.usageApplies;
        EXPECT_EQ(usageCardMessage(row), each.message) << each.name;
        EXPECT_EQ(usageStatus(row).text, each.status) << each.name;
    }
    // Both fixed texts for profiles without usage must have Russian and Chinese translations.
    for (const std::string_view text : {kCodexOnly, kNotApplicable}) {
        for (const AppLanguage language : {AppLanguage::russian, AppLanguage::chinese}) {
            EXPECT_NE(AppLocalization::format(std::string(text), {}, language), text) << toRaw(language);
        }
    }
}

TEST(UsagePopoverTest, RelativeTimesInEachLanguage) {
    const auto now = std::chrono::system_clock::time_point(1'700'000'000s);
    struct Case {
        std::chrono::seconds offset;
        AppLanguage language;
        std::string text;
    };
    // The offset picks the unit. -300s is five minutes ago. 2h 5min keeps only the whole hours,
    // giving "in 2 hours". Three days back gives days. 20s stays in seconds.
    const Case cases[] = {
        {-300s, AppLanguage::english, "5 minutes ago"},
        {2h + 5min, AppLanguage::english, "in 2 hours"},
        {-3 * 24h, AppLanguage::russian, "3 дня назад"},
        {20s, AppLanguage::chinese, "20秒钟后"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(relativeTimeText(now + c.offset, now, c.language), c.text) << c.offset.count();
    }
}

}  // namespace
}  // namespace morvanta
