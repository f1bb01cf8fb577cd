/*
 * Validates and normalizes Codex usage values and builds the tagged states and events that carry
 * them. `CodexUsageWindow::make` and `CodexThreadContextUsage::make` return nothing for
 * out-of-range input, so every built value keeps its bounds. A snapshot's constructor puts its own
 * data in one form: an empty identifier becomes absent, and the buckets are ordered by their
 * composed id. `canonicalRemainingPercent` then picks a single bucket from that order. The
 * availability and monitor-event factories each fill only the optional fields that their kind
 * uses.
 */
#include "core/usage/CodexUsage.h"

#include <algorithm>
#include <utility>

#include "core/foundation/UnicodeText.h"

namespace morvanta {

std::optional<CodexUsageWindow> CodexUsageWindow::make(
    std::int64_t usedPercent, std::optional<std::int64_t> windowDurationMinutes,
    std::optional<CodexUsageResetTime> resetsAt) {
    // Each bound is inclusive: usedPercent 0 and 100 pass and 101 fails. A duration of 0 fails,
    // and an absent duration passes.
    if (usedPercent < 0 || usedPercent > 100 ||
        (windowDurationMinutes && *windowDurationMinutes < 1)) {
        return std::nullopt;
    }
    return CodexUsageWindow(usedPercent, windowDurationMinutes, resetsAt);
}

std::optional<CodexThreadContextUsage> CodexThreadContextUsage::make(
    std::int64_t totalTokens, std::optional<std::int64_t> modelContextWindow) {
    if (totalTokens < 0 || (modelContextWindow && *modelContextWindow < 1)) {
        return std::nullopt;
    }
    return CodexThreadContextUsage(totalTokens, modelContextWindow);
}

CodexUsageSnapshot::CodexUsageSnapshot(std::optional<std::string> accountIdentifier,
                                       std::vector<CodexRateLimitBucket> buckets,
                                       std::optional<CodexThreadContextUsage> threadContext,
                                       CodexUsageTime observedAt)
    : accountIdentifier_(std::move(accountIdentifier)),
      buckets_(std::move(buckets)),
      threadContext_(std::move(threadContext)),
      observedAt_(observedAt) {
    // An empty identifier is stored as absent, so a snapshot built with "" compares equal to one
    // built with none.
    if (accountIdentifier_ && accountIdentifier_->empty()) {
        accountIdentifier_.reset();
    }
    // UTF-8 byte order is scalar order, so composed texts compare byte by byte.
    std::vector<std::pair<std::string, CodexRateLimitBucket>> keyed;
    keyed.reserve(buckets_.size());
    // Each id is composed once and kept as the key. The bucket is moved into the pair, so
    // `buckets_` holds moved-from elements until the clear below.
    for (auto& bucket : buckets_) {
        keyed.emplace_back(UnicodeText::nfc(bucket.id), std::move(bucket));
    }
    // A stable sort keeps the input order of buckets whose composed ids are equal, for example two
    // spellings of the same accented id.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    buckets_.clear();
    for (auto& entry : keyed) {
        buckets_.push_back(std::move(entry.second));
    }
}

std::optional<std::int64_t> CodexUsageSnapshot::canonicalRemainingPercent() const {
    if (buckets_.empty()) {
        return std::nullopt;
    }
    // This matches the stored id byte for byte, not its composed key.
    const auto codex = std::find_if(buckets_.begin(), buckets_.end(),
                                    [](const CodexRateLimitBucket& b) { return b.id == "codex"; });
    // Without a "codex" bucket, the front is the smallest composed id after sorting. For example,
    // ids "b" and "a" yield bucket "a".
    const CodexRateLimitBucket& chosen = codex != buckets_.end() ? *codex : buckets_.front();
    if (!chosen.primary) {
        return std::nullopt;
    }
    // Remaining is 100 minus used: usedPercent 25 gives 75.
    return chosen.primary->remainingPercent();
}

CodexProfileUsageAvailability CodexProfileUsageAvailability::available(CodexUsageSnapshot snapshot) {
    // A snapshot state carries no reason. Because equality is defaulted, `available` and `stale`
    // of the same snapshot differ only by their kind.
    return {Kind::available, std::move(snapshot), std::nullopt};
}

CodexProfileUsageAvailability CodexProfileUsageAvailability::stale(CodexUsageSnapshot snapshot) {
    return {Kind::stale, std::move(snapshot), std::nullopt};
}

CodexProfileUsageAvailability CodexProfileUsageAvailability::unavailable(
    CodexUsageUnavailableReason reason) {
    // No snapshot is kept, so `snapshot()` is empty in this state.
    return {Kind::unavailable, std::nullopt, reason};
}

CodexUsageMonitorEvent CodexUsageMonitorEvent::snapshotEvent(CodexUsageSnapshot snapshot) {
    return {Kind::snapshot, std::move(snapshot), std::nullopt};
}

CodexUsageMonitorEvent CodexUsageMonitorEvent::unavailable(CodexUsageUnavailableReason reason) {
    return {Kind::unavailable, std::nullopt, reason};
}

CodexUsageMonitorEvent CodexUsageMonitorEvent::disconnected() {
    // A disconnection carries neither a snapshot nor a reason.
    return {Kind::disconnected, std::nullopt, std::nullopt};
}

}  // namespace morvanta
