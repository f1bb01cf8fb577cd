/*
 * Exercises CodexUsageMessageParser and the CodexUsageSnapshot it produces through table-driven
 * gtest cases. The reply, withResult and failure helpers build a JSON-RPC reply around a result
 * object and compare thrown MorvantaCoreError messages with the full formatted text. The tests
 * cover how the bucket source is chosen, each refusal and its detail, integer conversion at the
 * 64-bit edges, the line length limit, snapshot ordering and the canonical percentage. They also
 * cover folding notifications into a fixture snapshot.
 */
#include "core/usage/CodexUsageMessageParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/foundation/MorvantaCoreError.h"
#include "testing/ThrownMessage.h"

namespace morvanta {
namespace {

using namespace std::chrono_literals;
using testing::thrownMessage;

// Two observation times a minute apart. Merges use kLater, so a merged snapshot's time is
// distinguishable from the base's.
const CodexUsageTime kEarlier = CodexUsageTime(1'700'000'000s);
const CodexUsageTime kLater = CodexUsageTime(1'700'000'060s);

// The message text a protocol failure carries: failure("x") is "Codex usage protocol failed: x.".
std::string failure(const std::string& detail) {
    return "Codex usage protocol failed: " + detail + ".";
}

CodexUsageWindow window(std::int64_t used, std::optional<std::int64_t> minutes = std::nullopt,
                        std::optional<std::int64_t> resetsAt = std::nullopt) {
    std::optional<CodexUsageResetTime> reset;
    if (resetsAt) {
        reset = CodexUsageResetTime(std::chrono::seconds(*resetsAt));
    }
    // Dereferences make's result directly, so only valid windows may be passed.
    return *CodexUsageWindow::make(used, minutes, reset);
}

CodexUsageSnapshot reply(const std::string& line) {
    return CodexUsageMessageParser().parseRateLimitsResponse(line, kEarlier);
}

std::string replyFailure(const std::string& line) {
    return thrownMessage<MorvantaCoreError>([&] { (void)reply(line); });
}

std::string withResult(const std::string& result) {
    // Wraps a result as a reply with id 2, e.g. withResult("{}") gives {"id":2,"result":{}}.
    return R"({"id":2,"result":)" + result + "}";
}

TEST(CodexUsageMessageParser, ReadsAFullReply) {
    const auto snapshot = reply(withResult(R"({"accountId":"acct-1","rateLimitsByLimitId":{
        "codex":{"limitName":"Codex","primary":{"usedPercent":63,"windowDurationMins":300,
                 "resetsAt":1700003600},"secondary":{"usedPercent":12.0}},
        "other":{"primary":null}},"extra":[1,2]})"));
    // The unknown "extra" member is ignored, 12.0 reads as 12, and a null primary leaves bucket
    // "other" with no windows.
    EXPECT_EQ(snapshot.accountIdentifier(), "acct-1");
    ASSERT_EQ(snapshot.buckets().size(), 2u);
    const auto& codex = snapshot.buckets()[0];
    EXPECT_EQ(codex.id, "codex");
    EXPECT_EQ(codex.name, "Codex");
    EXPECT_EQ(codex.primary, window(63, 300, 1'700'003'600));
    EXPECT_EQ(codex.secondary, window(12));
    EXPECT_EQ(snapshot.buckets()[1], (CodexRateLimitBucket{"other", std::nullopt, std::nullopt,
                                                           std::nullopt}));
    EXPECT_FALSE(snapshot.threadContext());
    EXPECT_EQ(snapshot.observedAt(), kEarlier);
    // 37 is 100 minus the 63 used in the codex bucket's primary window.
    EXPECT_EQ(snapshot.canonicalRemainingPercent(), 37);
}

TEST(CodexUsageMessageParser, ChoosesTheBucketSource) {
    struct Case {
        const char* result;
        std::vector<std::string> ids;
    };
    // Expected ids are listed in sorted order. In the fourth case the empty limitId falls back to
    // the key "k", which sorts before "n". An array in place of the map counts as absent.
    const std::vector<Case> cases{
        // The map wins over the single bucket when it has members.
        {R"({"rateLimitsByLimitId":{"x":{}},"rateLimits":{"limitId":"y"}})", {"x"}},
        {R"({"rateLimitsByLimitId":{},"rateLimits":{"primary":{"usedPercent":1}}})", {"codex"}},
        {R"({"rateLimitsByLimitId":[],"rateLimits":{"limitId":"solo"}})", {"solo"}},
        // A member without "limitId" takes its member name; "limitId" overrides it.
        {R"({"rateLimitsByLimitId":{"m":{"limitId":"n"},"k":{"limitId":""}}})", {"k", "n"}},
        {R"({"rateLimitsByLimitId":{"x":{},"codex":{},"a":{}}})", {"a", "codex", "x"}},
    };
    for (const auto& c : cases) {
        const auto snapshot = reply(withResult(c.result));
        std::vector<std::string> ids;
        for (const auto& bucket : snapshot.buckets()) {
            ids.push_back(bucket.id);
        }
        EXPECT_EQ(ids, c.ids) << c.result;
    }
}

TEST(CodexUsageMessageParser, RefusesBadReplies) {
    struct Case {
        std::string line;
        const char* detail;
    };
    // The first three lines fail inside object(). The error reply fails like a missing result.
    // Values 42.5, true, "4", 1e300 and 2^64-1 are not integers, so usedPercent counts as missing.
    const std::vector<Case> cases{
        {"not json", "invalid JSON-RPC message"},
        {"[1,2]", "invalid JSON-RPC message"},
        {R"({"id":2,"id":3,"result":{}})", "invalid JSON-RPC message"},
        {R"({"result":{"rateLimits":{}}})", "rate-limit response is missing"},
        {R"({"id":2,"result":null})", "rate-limit response is missing"},
        {R"({"id":2,"error":{"message":"x"}})", "rate-limit response is missing"},
        {withResult(R"({"rateLimitsByLimitId":{"a":{},"b":3}})"), "invalid rate-limit bucket"},
        {withResult(R"({"rateLimitsByLimitId":{}})"), "rate limits are unavailable"},
        {withResult(R"({"rateLimits":null})"), "rate limits are unavailable"},
        {withResult(R"({"rateLimitsByLimitId":{"":{}}})"), "rate-limit identifier is missing"},
        {withResult(R"({"rateLimits":{"primary":{}}})"), "invalid rate-limit window"},
        {withResult(R"({"rateLimits":{"primary":{"usedPercent":101}}})"), "invalid rate-limit window"},
        {withResult(R"({"rateLimits":{"primary":{"usedPercent":-1}}})"), "invalid rate-limit window"},
        {withResult(R"({"rateLimits":{"primary":{"usedPercent":42.5}}})"), "invalid rate-limit window"},
        {withResult(R"({"rateLimits":{"primary":{"usedPercent":true}}})"), "invalid rate-limit window"},
        {withResult(R"({"rateLimits":{"primary":{"usedPercent":"4"}}})"), "invalid rate-limit window"},
        {withResult(R"({"rateLimits":{"primary":{"usedPercent":1e300}}})"), "invalid rate-limit window"},
        {withResult(R"({"rateLimits":{"primary":{"usedPercent":18446744073709551615}}})"),
         "invalid rate-limit window"},
        {withResult(R"({"rateLimits":{"secondary":{"usedPercent":5,"windowDurationMins":0}}})"),
         "invalid rate-limit window"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(replyFailure(c.line), failure(c.detail)) << c.line;
    }
}

TEST(CodexUsageMessageParser, ReadsNumbersOnlyWhenWholeAndInRange) {
    struct Case {
        const char* json;
        std::optional<std::int64_t> value;
    };
    // "9223372036854775808.0" is exactly 2^63, the first value out of range. "-0.0" is whole and
    // reads as 0.
    const std::vector<Case> cases{
        {"3", 3},
        {"3.0", 3},
        {"-0.0", 0},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"9223372036854775808.0", std::nullopt},
        {"-9223372036854775809.0", -9223372036854775807LL - 1},  // rounds to -2^63 exactly
        {"1e300", std::nullopt},
        {"-1e300", std::nullopt},
        {"42.5", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"\"2\"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CodexUsageMessageParser::integer(nlohmann::json::parse(c.json)), c.value) << c.json;
    }
}

TEST(CodexUsageMessageParser, ResetTimesAreWholeSecondsAndFarOnesAreAbsent) {
    // 1e300 is not an integer, so resetsAt counts as absent and the window is still accepted.
    const auto far = reply(withResult(R"({"rateLimits":{"primary":{"usedPercent":10,"resetsAt":1e300}}})"));
    EXPECT_EQ(far.buckets()[0].primary, window(10));
    const auto exact = reply(withResult(
        R"({"rateLimits":{"primary":{"usedPercent":10,"resetsAt":-9223372036854775808}}})"));
    // The most negative whole second survives unchanged as the reset time's count.
    EXPECT_EQ(exact.buckets()[0].primary->resetsAt()->time_since_epoch().count(), INT64_MIN);
}

TEST(CodexUsageMessageParser, EmptyAccountAndNamesAreAbsent) {
    // A non-string limitId such as 7 is ignored like a missing one, so the single bucket takes
    // "codex".
    const auto snapshot =
        reply(withResult(R"({"accountId":"","rateLimits":{"limitName":"","limitId":7}})"));
    EXPECT_FALSE(snapshot.accountIdentifier());
    EXPECT_EQ(snapshot.buckets()[0].id, "codex");
    EXPECT_FALSE(snapshot.buckets()[0].name);
}

TEST(CodexUsageMessageParser, LongLinesAreRefusedBeforeParsing) {
    // Valid JSON padded with spaces: only the length can refuse it.
    std::string line = withResult(R"({"rateLimits":{}})");
    // Padding reaches exactly kMaximumMessageBytes, which is still accepted; one byte more is
    // refused.
    line.append(CodexUsageMessageParser::kMaximumMessageBytes - line.size(), ' ');
    EXPECT_NO_THROW((void)reply(line));
    line.push_back(' ');
    EXPECT_EQ(replyFailure(line), failure("invalid JSON-RPC message"));
}

TEST(CodexUsageSnapshot, CanonicalRemainingPercent) {
    struct Case {
        std::vector<CodexRateLimitBucket> buckets;
        std::optional<std::int64_t> expected;
    };
    // Case one takes the "codex" bucket's 30% used, giving 70, even though that bucket is not
    // first. Without "codex", the first bucket by sorted id decides, which is "a" in the next two
    // cases. A "codex" bucket without a primary gives nothing, even when another bucket has one.
    const std::vector<Case> cases{
        {{}, std::nullopt},
        {{{"x", {}, window(10), {}}, {"codex", {}, window(30), {}}, {"a", {}, window(50), {}}}, 70},
        // The first bucket without a primary window gives nothing, not the next bucket.
        {{{"b", {}, window(10), {}}, {"a", {}, std::nullopt, window(1)}}, std::nullopt},
        {{{"b", {}, window(10), {}}, {"a", {}, window(100), {}}}, 0},
        {{{"codex", {}, std::nullopt, window(1)}, {"a", {}, window(50), {}}}, std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const CodexUsageSnapshot snapshot(std::nullopt, cases[i].buckets, std::nullopt, kEarlier);
        EXPECT_EQ(snapshot.canonicalRemainingPercent(), cases[i].expected) << "case " << i;
    }
}

TEST(CodexUsageSnapshot, SortsStablyByComposedIdentifier) {
    // "é" composed and decomposed sort as one text; equal identifiers keep their order.
    const CodexUsageSnapshot snapshot(
        "", {{"\xC3\xA9", "composed", {}, {}}, {"z", {}, {}, {}}, {"e\xCC\x81", "decomposed", {}, {}},
             {"e", {}, {}, {}}},
        std::nullopt, kEarlier);
    // The expected order is "e", then "z", then both forms of "é" in their input order. The empty
    // account identifier reads as absent.
    std::vector<std::optional<std::string>> names;
    for (const auto& bucket : snapshot.buckets()) {
        names.push_back(bucket.name);
    }
    EXPECT_EQ(names, (std::vector<std::optional<std::string>>{
                         std::nullopt, std::nullopt, "composed", "decomposed"}));
    EXPECT_EQ(snapshot.buckets()[1].id, "z");
    EXPECT_FALSE(snapshot.accountIdentifier());
}

class CodexUsageMerge : public ::testing::Test {
protected:
    // Base snapshot with codex holding a full primary and m holding only a secondary at 5%,
    // observed at kEarlier.
    const CodexUsageSnapshot base = reply(withResult(R"({"accountId":"acct","rateLimitsByLimitId":{
        "codex":{"limitName":"Codex","primary":{"usedPercent":40,"windowDurationMins":300,
                 "resetsAt":1000}},
        "m":{"secondary":{"usedPercent":5}}}})"));

    CodexUsageSnapshot merged(const std::string& line) const {
        return CodexUsageMessageParser().mergeNotification(line, base, kLater);
    }
    std::string mergeFailure(const std::string& line) const {
        return thrownMessage<MorvantaCoreError>([&] { (void)merged(line); });
    }
    static std::string limits(const std::string& rateLimits) {
        return R"({"method":"account/rateLimits/updated","params":{"rateLimits":)" + rateLimits + "}}";
    }
};

TEST_F(CodexUsageMerge, SparseUpdateOfAKnownBucketKeepsWhatItDoesNotCarry) {
    // Only resetsAt changes. The null secondary keeps codex's existing absent one.
    const auto snapshot = merged(limits(R"({"primary":{"resetsAt":2000},"secondary":null})"));
    EXPECT_EQ(snapshot.buckets()[0].primary, window(40, 300, 2000));
    EXPECT_EQ(snapshot.buckets()[0].name, "Codex");
    EXPECT_FALSE(snapshot.buckets()[0].secondary);
    EXPECT_EQ(snapshot.observedAt(), kLater);
    EXPECT_EQ(snapshot.accountIdentifier(), "acct");

    // Merging into m: primary null keeps none, and usedPercent 42.5 is not an integer, so the
    // existing 5 stays while the duration becomes 60.
    const auto renamed = merged(limits(R"({"limitId":"m","limitName":"M","primary":null,
        "secondary":{"usedPercent":42.5,"windowDurationMins":60}})"));
    EXPECT_EQ(renamed.buckets()[1].name, "M");
    EXPECT_FALSE(renamed.buckets()[1].primary);
    EXPECT_EQ(renamed.buckets()[1].secondary, window(5, 60));
}

TEST_F(CodexUsageMerge, UpdateOfANewBucketAppendsAndSorts) {
    // "a" sorts before "codex". The canonical percent still comes from codex's 40% used, giving
    // 60.
    const auto snapshot = merged(limits(R"({"limitId":"a","primary":{"usedPercent":9}})"));
    ASSERT_EQ(snapshot.buckets().size(), 3u);
    EXPECT_EQ(snapshot.buckets()[0], (CodexRateLimitBucket{"a", {}, window(9), {}}));
    EXPECT_EQ(snapshot.canonicalRemainingPercent(), 60);
}

TEST_F(CodexUsageMerge, TokenUsage) {
    // Zero tokens is accepted, and the buckets stay exactly as in base.
    const auto snapshot = merged(
        R"({"method":"thread/tokenUsage/updated","params":{"tokenUsage":{"total":{"totalTokens":0}}}})");
    EXPECT_EQ(snapshot.threadContext(), CodexThreadContextUsage::make(0, std::nullopt));
    EXPECT_EQ(snapshot.buckets(), base.buckets());
    const auto withWindow = merged(R"({"method":"thread/tokenUsage/updated","params":{"tokenUsage":
        {"total":{"totalTokens":12.0},"modelContextWindow":200000}}})");
    EXPECT_EQ(withWindow.threadContext(), CodexThreadContextUsage::make(12, 200000));
}

TEST_F(CodexUsageMerge, OtherMethodsChangeNothing) {
    // An unknown method returns base unchanged, including its kEarlier time.
    EXPECT_EQ(merged(R"({"method":"thread/started","params":{}})"), base);
}

TEST_F(CodexUsageMerge, RefusesBadNotifications) {
    struct Case {
        std::string line;
        const char* detail;
    };
    // The missing usedPercent fails as a full window for the new bucket "new". For "m" it fails as
    // a sparse window, because m has no primary to borrow from. Duration 0 fails even though
    // codex's 40% is borrowed.
    const std::vector<Case> cases{
        {"{", "invalid JSON-RPC message"},
        {R"({"params":{}})", "invalid notification"},
        {R"({"method":"account/rateLimits/updated","params":[]})", "invalid notification"},
        {R"({"method":1,"params":{}})", "invalid notification"},
        {R"({"method":"account/rateLimits/updated","params":{}})", "rate-limit update is missing"},
        {limits(R"({"limitId":"new","primary":{"windowDurationMins":5}})"), "invalid rate-limit window"},
        {limits(R"({"limitId":"m","primary":{"windowDurationMins":5}})"),
         "invalid sparse rate-limit window"},
        {limits(R"({"primary":{"usedPercent":101}})"), "invalid sparse rate-limit window"},
        {limits(R"({"primary":{"windowDurationMins":0}})"), "invalid sparse rate-limit window"},
        {R"({"method":"thread/tokenUsage/updated","params":{"tokenUsage":{}}})", "invalid thread usage"},
        {R"({"method":"thread/tokenUsage/updated","params":{"tokenUsage":{"total":{"totalTokens":-1}}}})",
         "invalid thread usage"},
        {R"({"method":"thread/tokenUsage/updated","params":{"tokenUsage":{"total":{"totalTokens":1},
            "modelContextWindow":0}}})",
         "invalid thread usage"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mergeFailure(c.line), failure(c.detail)) << c.line;
    }
}

}  // namespace
}  // namespace morvanta
