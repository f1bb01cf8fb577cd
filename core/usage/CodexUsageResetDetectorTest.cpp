/*
 * Drives CodexUsageResetDetector through snapshot sequences and checks the resets each observe
 * call returns. Helpers build windows, snapshots offset by a second count from one fixed base
 * time, and single-bucket "codex" snapshots under account "acct" unless told otherwise. Only the
 * order of those seconds matters to the detector. Each test uses a fresh detector.
 */
#include "core/usage/CodexUsageResetDetector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvanta {
namespace {

using namespace std::chrono_literals;
using Resets = std::vector<CodexUsageResetWindow>;

// Two distinct profiles; only their inequality matters.
const Uuid kFirst = *Uuid::parse("11111111-1111-4111-8111-111111111111");
const Uuid kSecond = *Uuid::parse("22222222-2222-4222-8222-222222222222");

CodexUsageWindow window(std::int64_t used, std::optional<std::int64_t> minutes = 300) {
    return *CodexUsageWindow::make(used, minutes, std::nullopt);
}

CodexUsageSnapshot snapshot(int second, std::vector<CodexRateLimitBucket> buckets,
                            std::optional<std::string> account = "acct") {
    return CodexUsageSnapshot(std::move(account), std::move(buckets), std::nullopt,
                              CodexUsageTime(std::chrono::seconds(1'700'000'000 + second)));
}

// One "codex" bucket with a primary window only.
CodexUsageSnapshot primary(int second, std::int64_t used, std::optional<std::int64_t> minutes = 300,
                           std::optional<std::string> account = "acct") {
    return snapshot(second, {{"codex", {}, window(used, minutes), {}}}, std::move(account));
}

// Each sequence's first call only claims the reporter key and sets the baseline; later calls
// compare with the step before: 80 to 3 gives remaining 97, 5 is not below the threshold, 5 to 4
// is, and 0 to 0 is no drop.
TEST(CodexUsageResetDetector, ReportsADropBelowFiveOnce) {
    struct Step {
        std::int64_t used;
        Resets expected;
    };
    const std::vector<std::vector<Step>> sequences{
        {{0, {}}, {80, {}}, {3, {{300, 97}}}, {3, {}}},
        {{80, {}}, {5, {}}, {4, {{300, 96}}}, {4, {}}},
        {{0, {}}, {0, {}}},
        {{100, {}}, {0, {{300, 100}}}},
    };
    for (std::size_t s = 0; s < sequences.size(); ++s) {
        CodexUsageResetDetector detector;
        int second = 0;
        for (const auto& step : sequences[s]) {
            // Incrementing second keeps each snapshot later than the baseline, so none is dropped
            // as stale.
            EXPECT_EQ(detector.observe(primary(++second, step.used), kFirst), step.expected)
                << "sequence " << s << " step " << second;
        }
    }
}

TEST(CodexUsageResetDetector, NeedsTheSameWindowAndAccountAsTheBaseline) {
    CodexUsageResetDetector detector;
    EXPECT_EQ(detector.observe(primary(1, 80, 300), kFirst), Resets{});
    // Another duration is another window, first seen now.
    EXPECT_EQ(detector.observe(primary(2, 1, 10080), kFirst), Resets{});
    EXPECT_EQ(detector.observe(primary(3, 50, 10080), kFirst), Resets{});
    EXPECT_EQ(detector.observe(primary(4, 2, 10080), kFirst), (Resets{{10080, 98}}));
    // A window without a duration is one more.
    EXPECT_EQ(detector.observe(primary(5, 80, std::nullopt), kFirst), Resets{});
    // The window without a duration was claimed at the previous call, so this drop from 80 reports
    // with a null duration.
    EXPECT_EQ(detector.observe(primary(6, 0, std::nullopt), kFirst), (Resets{{std::nullopt, 100}}));

    // Another account: nothing, and its windows are first seen now.
    EXPECT_EQ(detector.observe(primary(7, 80, 300, "other"), kFirst), Resets{});
    EXPECT_EQ(detector.observe(primary(8, 1, 300, "other"), kFirst), (Resets{{300, 99}}));
    // No account: the profile's own windows.
    EXPECT_EQ(detector.observe(primary(9, 80, 300, std::nullopt), kFirst), Resets{});
    // Without an account the owner is kFirst itself, a fresh key claimed at the call before.
    EXPECT_EQ(detector.observe(primary(10, 1, 300, std::nullopt), kFirst), (Resets{{300, 99}}));
}

TEST(CodexUsageResetDetector, IgnoresLateAndRepeatedSnapshots) {
    CodexUsageResetDetector detector;
    EXPECT_EQ(detector.observe(primary(10, 80), kFirst), Resets{});
    EXPECT_EQ(detector.observe(primary(10, 1), kFirst), Resets{});
    EXPECT_EQ(detector.observe(primary(9, 1), kFirst), Resets{});
    // The baseline is still the 80 of second 10.
    EXPECT_EQ(detector.observe(primary(11, 2), kFirst), (Resets{{300, 98}}));
}

TEST(CodexUsageResetDetector, InvalidateForgetsOnlyTheBaseline) {
    CodexUsageResetDetector detector;
    EXPECT_EQ(detector.observe(primary(1, 80), kFirst), Resets{});
    detector.invalidate(kFirst);
    // There is no baseline to compare with, so the drop to 1 reports nothing, yet it becomes the
    // baseline.
    EXPECT_EQ(detector.observe(primary(2, 1), kFirst), Resets{});
    // Still the reporter: the next drop counts, and a second profile cannot take over.
    EXPECT_EQ(detector.observe(primary(3, 60), kSecond), Resets{});
    EXPECT_EQ(detector.observe(primary(4, 60), kFirst), Resets{});
    EXPECT_EQ(detector.observe(primary(5, 0), kFirst), (Resets{{300, 100}}));
    // This is a drop from 60 to 0, but kSecond is not the reporter.
    EXPECT_EQ(detector.observe(primary(6, 0), kSecond), Resets{});

    detector.invalidateBaselines();
    EXPECT_EQ(detector.observe(primary(7, 80), kFirst), Resets{});
    EXPECT_EQ(detector.observe(primary(8, 3), kFirst), (Resets{{300, 97}}));
}

TEST(CodexUsageResetDetector, OneReporterPerAccountUntilItIsNoLongerRetained) {
    CodexUsageResetDetector detector;
    EXPECT_EQ(detector.observe(primary(1, 80), kFirst), Resets{});
    // The same second is accepted here: stale checks use each profile's own baseline.
    EXPECT_EQ(detector.observe(primary(1, 80), kSecond), Resets{});
    // kSecond sees the drop, but the key belongs to kFirst.
    EXPECT_EQ(detector.observe(primary(2, 1), kSecond), Resets{});
    EXPECT_EQ(detector.observe(primary(2, 1), kFirst), (Resets{{300, 99}}));

    // kFirst's baseline and owner go, so dropReportersOfChangedOwners frees the account's keys.
    detector.retainProfiles({kSecond});
    EXPECT_EQ(detector.observe(primary(3, 80), kSecond), Resets{});  // becomes the reporter
    EXPECT_EQ(detector.observe(primary(4, 2), kSecond), (Resets{{300, 98}}));
    // The first profile starts over as a stranger to the account's windows.
    EXPECT_EQ(detector.observe(primary(5, 80), kFirst), Resets{});
    // 0 is a drop from 80, but kSecond now holds the key.
    EXPECT_EQ(detector.observe(primary(6, 0), kFirst), Resets{});
}

TEST(CodexUsageResetDetector, AProfileThatChangesAccountGivesUpItsWindows) {
    CodexUsageResetDetector detector;
    EXPECT_EQ(detector.observe(primary(1, 80, 300, "a"), kFirst), Resets{});
    // Switching kFirst to account b drops its reporter keys under a.
    EXPECT_EQ(detector.observe(primary(2, 80, 300, "b"), kFirst), Resets{});
    // Account a's window is free again: the second profile takes it and reports.
    EXPECT_EQ(detector.observe(primary(3, 80, 300, "a"), kSecond), Resets{});
    EXPECT_EQ(detector.observe(primary(4, 1, 300, "a"), kSecond), (Resets{{300, 99}}));
}

TEST(CodexUsageResetDetector, ReportsInBucketOrderPrimaryFirst) {
    CodexUsageResetDetector detector;
    const auto full = [](int second, std::int64_t used) {
        return snapshot(second, {{"z", {}, window(used, 60), {}},
                                 {"a", {}, window(used, 300), window(used, 10080)}});
    };
    EXPECT_EQ(detector.observe(full(1, 90), kFirst), Resets{});
    // Bucket a's windows come before z's though z is listed first, matching the order buckets()
    // yields.
    EXPECT_EQ(detector.observe(full(2, 4), kFirst), (Resets{{300, 96}, {10080, 96}, {60, 96}}));
    // A bucket or window missing from the baseline reports nothing.
    EXPECT_EQ(detector.observe(snapshot(3, {{"a", {}, window(90, 300), {}}}), kFirst), Resets{});
    // Only a's primary has a match in the one-window baseline: 90 to 1 leaves 99.
    EXPECT_EQ(detector.observe(full(4, 1), kFirst), (Resets{{300, 99}}));
}

}  // namespace
}  // namespace morvanta
