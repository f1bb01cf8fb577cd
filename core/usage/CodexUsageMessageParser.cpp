/*
 * Parses single JSON-RPC lines from the Codex backend into CodexUsageSnapshot values. object()
 * bounds and parses each line, and the anonymous helpers pull typed members out of it.
 * parseRateLimitsResponse builds a whole snapshot, while mergeNotification copies an existing
 * snapshot with one change folded in. Any malformed piece throws through fail(), so a caller gets
 * either a complete snapshot or an exception. Numbers pass only through integer(), so fractional,
 * out-of-range, boolean or string values count as absent.
 */
#include "core/usage/CodexUsageMessageParser.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/StrictJson.h"

namespace morvanta {
namespace {

using nlohmann::json;

[[noreturn]] void fail(const char* detail) {
    throw MorvantaCoreError::codexUsageProtocolFailed(detail);
}

// Null when the value is not an object or lacks the key; callers treat both as absent.
const json* member(const json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

const json* objectMember(const json& object, const char* key) {
    const json* value = member(object, key);
    return value != nullptr && value->is_object() ? value : nullptr;
}

// A string member; an empty one is absent too (identifiers and names).
std::optional<std::string> nonEmptyString(const json& object, const char* key) {
    const json* value = member(object, key);
    // Checks emptiness on a reference before copying the string out.
    if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

std::optional<std::int64_t> integerMember(const json& object, const char* key) {
    const json* value = member(object, key);
    return value == nullptr ? std::nullopt : CodexUsageMessageParser::integer(*value);
}

std::optional<CodexUsageResetTime> resetTime(std::optional<std::int64_t> seconds) {
    if (!seconds) {
        return std::nullopt;
    }
    return CodexUsageResetTime(std::chrono::seconds(*seconds));
}

// A missing or non-object window, null included, is absent. An object without a whole usedPercent
// fails, and so does one that make() refuses, such as usedPercent 101 or a zero duration.
std::optional<CodexUsageWindow> window(const json* value) {
    if (value == nullptr || !value->is_object()) {
        return std::nullopt;
    }
    const auto usedPercent = integerMember(*value, "usedPercent");
    if (!usedPercent) {
        fail("invalid rate-limit window");
    }
    auto made = CodexUsageWindow::make(*usedPercent, integerMember(*value, "windowDurationMins"),
                                       resetTime(integerMember(*value, "resetsAt")));
    if (!made) {
        fail("invalid rate-limit window");
    }
    return made;
}

CodexRateLimitBucket bucket(const json& object, const std::string& fallbackIdentifier) {
    CodexRateLimitBucket result;
    // An explicit non-empty limitId wins over the fallback, which is the map key or "codex". An
    // empty map key with no limitId leaves the id empty, and that fails.
    result.id = nonEmptyString(object, "limitId").value_or(fallbackIdentifier);
    if (result.id.empty()) {
        fail("rate-limit identifier is missing");
    }
    result.name = nonEmptyString(object, "limitName");
    result.primary = window(member(object, "primary"));
    result.secondary = window(member(object, "secondary"));
    return result;
}

// Fields absent from the update keep their existing values. For example, existing 40% over 300
// minutes plus an update of {resetsAt:2000} gives 40%, 300 and 2000. A null or non-object update
// keeps the whole existing window, so an update cannot clear a window.
std::optional<CodexUsageWindow> mergeWindow(const json* value,
                                            const std::optional<CodexUsageWindow>& existing) {
    if (value == nullptr || !value->is_object()) {
        return existing;
    }
    auto usedPercent = integerMember(*value, "usedPercent");
    // With no existing window to borrow from, usedPercent must come from the update.
    if (!usedPercent && existing) {
        usedPercent = existing->usedPercent();
    }
    if (!usedPercent) {
        fail("invalid sparse rate-limit window");
    }
    auto duration = integerMember(*value, "windowDurationMins");
    if (!duration && existing) {
        duration = existing->windowDurationMinutes();
    }
    auto resetsAt = resetTime(integerMember(*value, "resetsAt"));
    if (!resetsAt && existing) {
        resetsAt = existing->resetsAt();
    }
    auto merged = CodexUsageWindow::make(*usedPercent, duration, resetsAt);
    if (!merged) {
        fail("invalid sparse rate-limit window");
    }
    return merged;
}

// The id stays as matched, and the name is replaced only by a non-empty one.
CodexRateLimitBucket merge(const json& object, CodexRateLimitBucket existing) {
    if (auto name = nonEmptyString(object, "limitName")) {
        existing.name = std::move(name);
    }
    existing.primary = mergeWindow(member(object, "primary"), existing.primary);
    existing.secondary = mergeWindow(member(object, "secondary"), existing.secondary);
    return existing;
}

}  // namespace

json CodexUsageMessageParser::object(std::string_view line) {
    // The size is checked before parsing, so an oversized line never reaches the JSON parser.
    if (line.size() > kMaximumMessageBytes) {
        fail("invalid JSON-RPC message");
    }
    json parsed;
    try {
        // Every parser exception, duplicate keys included, collapses into one fixed detail.
        parsed = parseJsonRejectingDuplicateKeys(line);
    } catch (const std::exception&) {
        fail("invalid JSON-RPC message");
    }
    if (!parsed.is_object()) {
        fail("invalid JSON-RPC message");
    }
    return parsed;
}

std::optional<std::int64_t> CodexUsageMessageParser::integer(const json& value) {
    // The parser stores non-negative integers as unsigned, so in practice this branch sees
    // negative ones.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        // Unsigned values above INT64_MAX, such as 2^64-1, are absent rather than wrapped.
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(unsignedValue);
    }
    // A float is accepted only when it is whole and lies in [-2^63, 2^63). For example, 3.0 gives
    // 3, while 42.5 and 1e300 give none.
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // Range first: converting a double outside the 64-bit range is undefined. 2^63 is
        // exact as a double and is the first value past the range.
        constexpr double kLimit = 9223372036854775808.0;
        if (!std::isfinite(number) || number < -kLimit || number >= kLimit ||
            std::trunc(number) != number) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

CodexUsageSnapshot CodexUsageMessageParser::parseRateLimitsResponse(
    std::string_view line, CodexUsageTime observedAt) const {
    const json message = object(line);
    const json* result = objectMember(message, "result");
    // Both id and an object result are required, so an error reply fails here.
    if (member(message, "id") == nullptr || result == nullptr) {
        fail("rate-limit response is missing");
    }
    std::optional<std::string> account;
    // A non-string accountId is ignored rather than treated as a failure.
    if (const json* value = member(*result, "accountId"); value != nullptr && value->is_string()) {
        account = value->get<std::string>();
    }
    std::vector<CodexRateLimitBucket> buckets;
    const json* byLimit = objectMember(*result, "rateLimitsByLimitId");
    // A non-empty rateLimitsByLimitId object takes precedence. An empty or non-object one falls
    // back to rateLimits, whose bucket defaults to the id "codex".
    if (byLimit != nullptr && !byLimit->empty()) {
        for (const auto& [name, value] : byLimit->items()) {
            if (!value.is_object()) {
                fail("invalid rate-limit bucket");
            }
            buckets.push_back(bucket(value, name));
        }
    } else if (const json* single = objectMember(*result, "rateLimits")) {
        buckets.push_back(bucket(*single, "codex"));
    } else {
        fail("rate limits are unavailable");
    }
    // A reply never carries thread context, so the snapshot's is absent.
    return CodexUsageSnapshot(std::move(account), std::move(buckets), std::nullopt, observedAt);
}

CodexUsageSnapshot CodexUsageMessageParser::mergeNotification(std::string_view line,
                                                              const CodexUsageSnapshot& snapshot,
                                                              CodexUsageTime observedAt) const {
    const json message = object(line);
    const json* method = member(message, "method");
    const json* params = objectMember(message, "params");
    if (method == nullptr || !method->is_string() || params == nullptr) {
        fail("invalid notification");
    }
    const auto& name = method->get_ref<const std::string&>();
    if (name == "account/rateLimits/updated") {
        const json* limits = objectMember(*params, "rateLimits");
        if (limits == nullptr) {
            fail("rate-limit update is missing");
        }
        const std::string target = nonEmptyString(*limits, "limitId").value_or("codex");
        // Works on a copy; the input snapshot is left unchanged.
        auto buckets = snapshot.buckets();
        const auto existing = std::find_if(buckets.begin(), buckets.end(),
                                           [&](const auto& b) { return b.id == target; });
        // A known bucket merges sparsely. An unknown one is built as a full bucket, which needs
        // its own usedPercent, so the same sparse update fails with a different detail depending
        // on the target.
        if (existing != buckets.end()) {
            *existing = merge(*limits, *existing);
        } else {
            buckets.push_back(bucket(*limits, target));
        }
        // The account and thread context carry over, and only observedAt takes the new time.
        return CodexUsageSnapshot(snapshot.accountIdentifier(), std::move(buckets),
                                  snapshot.threadContext(), observedAt);
    }
    if (name == "thread/tokenUsage/updated") {
        const json* usage = objectMember(*params, "tokenUsage");
        // totalTokens is read from tokenUsage.total, while modelContextWindow is read from
        // tokenUsage itself.
        const json* total = usage == nullptr ? nullptr : objectMember(*usage, "total");
        const auto totalTokens =
            total == nullptr ? std::nullopt : integerMember(*total, "totalTokens");
        if (!totalTokens) {
            fail("invalid thread usage");
        }
        auto context =
            CodexThreadContextUsage::make(*totalTokens, integerMember(*usage, "modelContextWindow"));
        if (!context) {
            fail("invalid thread usage");
        }
        return CodexUsageSnapshot(snapshot.accountIdentifier(), snapshot.buckets(),
                                  std::move(context), observedAt);
    }
    // Unknown methods return the snapshot untouched, keeping its old observedAt too.
    return snapshot;
}

}  // namespace morvanta
