#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/EnumTable.h"

namespace morvanta {

// When a usage snapshot was observed.
using CodexUsageTime = std::chrono::system_clock::time_point;
// When a rate-limit window starts afresh: the backend reports whole seconds since 1970,
// and any such 64-bit value is representable here.
using CodexUsageResetTime = std::chrono::sys_seconds;

// One rate-limit window of a bucket. Only `make` creates one, so every value holds
// 0 <= usedPercent <= 100 and a duration of at least 1 when there is one.
class CodexUsageWindow {
public:
    [[nodiscard]] static std::optional<CodexUsageWindow> make(
        std::int64_t usedPercent, std::optional<std::int64_t> windowDurationMinutes,
        std::optional<CodexUsageResetTime> resetsAt);

    [[nodiscard]] std::int64_t usedPercent() const noexcept { return usedPercent_; }
    [[nodiscard]] std::optional<std::int64_t> windowDurationMinutes() const noexcept {
        return windowDurationMinutes_;
    }
    [[nodiscard]] std::optional<CodexUsageResetTime> resetsAt() const noexcept { return resetsAt_; }
    [[nodiscard]] std::int64_t remainingPercent() const noexcept { return 100 - usedPercent_; }

    bool operator==(const CodexUsageWindow&) const = default;

private:
    CodexUsageWindow(std::int64_t usedPercent, std::optional<std::int64_t> windowDurationMinutes,
                     std::optional<CodexUsageResetTime> resetsAt)
        : usedPercent_(usedPercent),
          windowDurationMinutes_(windowDurationMinutes),
          resetsAt_(resetsAt) {}

    std::int64_t usedPercent_;
    std::optional<std::int64_t> windowDurationMinutes_;
    std::optional<CodexUsageResetTime> resetsAt_;
};

// One limit of the account, identified by `id`.
struct CodexRateLimitBucket {
    std::string id;
    std::optional<std::string> name;
    std::optional<CodexUsageWindow> primary;
    std::optional<CodexUsageWindow> secondary;

    bool operator==(const CodexRateLimitBucket&) const = default;
};

// Token usage of the profile's Codex thread: totalTokens >= 0, a context window >= 1.
class CodexThreadContextUsage {
public:
    [[nodiscard]] static std::optional<CodexThreadContextUsage> make(
        std::int64_t totalTokens, std::optional<std::int64_t> modelContextWindow);

    [[nodiscard]] std::int64_t totalTokens() const noexcept { return totalTokens_; }
    [[nodiscard]] std::optional<std::int64_t> modelContextWindow() const noexcept {
        return modelContextWindow_;
    }

    bool operator==(const CodexThreadContextUsage&) const = default;

private:
    CodexThreadContextUsage(std::int64_t totalTokens, std::optional<std::int64_t> modelContextWindow)
        : totalTokens_(totalTokens), modelContextWindow_(modelContextWindow) {}

    std::int64_t totalTokens_;
    std::optional<std::int64_t> modelContextWindow_;
};

// One observation of a profile's usage. The constructor drops an empty account identifier
// and sorts the buckets by id (stably, by the Unicode scalars of the composed text), so
// every snapshot is in that form.
class CodexUsageSnapshot {
public:
    CodexUsageSnapshot(std::optional<std::string> accountIdentifier,
                       std::vector<CodexRateLimitBucket> buckets,
                       std::optional<CodexThreadContextUsage> threadContext,
                       CodexUsageTime observedAt);

    [[nodiscard]] const std::optional<std::string>& accountIdentifier() const noexcept {
        return accountIdentifier_;
    }
    [[nodiscard]] const std::vector<CodexRateLimitBucket>& buckets() const noexcept {
        return buckets_;
    }
    [[nodiscard]] const std::optional<CodexThreadContextUsage>& threadContext() const noexcept {
        return threadContext_;
    }
    [[nodiscard]] CodexUsageTime observedAt() const noexcept { return observedAt_; }

    // The one number shown for the profile: the remaining percent of the primary window of
    // the "codex" bucket, or of the first bucket when there is none. Never taken from a
    // secondary window or from another bucket.
    [[nodiscard]] std::optional<std::int64_t> canonicalRemainingPercent() const;

    bool operator==(const CodexUsageSnapshot&) const = default;

private:
    std::optional<std::string> accountIdentifier_;
    std::vector<CodexRateLimitBucket> buckets_;
    std::optional<CodexThreadContextUsage> threadContext_;
    CodexUsageTime observedAt_;
};

enum class CodexUsageUnavailableReason : std::uint8_t {
    authenticationRequired,
    unsupportedProtocol,
    invalidResponse,
    connectionFailed,
    routeUnverified,
};

inline constexpr auto kCodexUsageUnavailableReasonTable = makeEnumTable<CodexUsageUnavailableReason>(
    "CodexUsageUnavailableReason", {
        {CodexUsageUnavailableReason::authenticationRequired, "authenticationRequired"},
        {CodexUsageUnavailableReason::unsupportedProtocol, "unsupportedProtocol"},
        {CodexUsageUnavailableReason::invalidResponse, "invalidResponse"},
        {CodexUsageUnavailableReason::connectionFailed, "connectionFailed"},
        {CodexUsageUnavailableReason::routeUnverified, "routeUnverified"},
    });
inline constexpr auto kCodexUsageUnavailableReasonAllCases =
    kCodexUsageUnavailableReasonTable.allCases();

// A profile's usage state as the application model keeps it.
class CodexProfileUsageAvailability {
public:
    enum class Kind : std::uint8_t { available, stale, unavailable };

    static CodexProfileUsageAvailability available(CodexUsageSnapshot snapshot);
    static CodexProfileUsageAvailability stale(CodexUsageSnapshot snapshot);
    static CodexProfileUsageAvailability unavailable(CodexUsageUnavailableReason reason);

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    // The snapshot of an available or stale state; none when unavailable.
    [[nodiscard]] const std::optional<CodexUsageSnapshot>& snapshot() const noexcept {
        return snapshot_;
    }
    // The reason of an unavailable state.
    [[nodiscard]] std::optional<CodexUsageUnavailableReason> reason() const noexcept {
        return reason_;
    }

    bool operator==(const CodexProfileUsageAvailability&) const = default;

private:
    CodexProfileUsageAvailability(Kind kind, std::optional<CodexUsageSnapshot> snapshot,
                                  std::optional<CodexUsageUnavailableReason> reason)
        : kind_(kind), snapshot_(std::move(snapshot)), reason_(reason) {}

    Kind kind_;
    std::optional<CodexUsageSnapshot> snapshot_;
    std::optional<CodexUsageUnavailableReason> reason_;
};

// One element of a usage event stream; `disconnected` is always the last.
class CodexUsageMonitorEvent {
public:
    enum class Kind : std::uint8_t { snapshot, unavailable, disconnected };

    static CodexUsageMonitorEvent snapshotEvent(CodexUsageSnapshot snapshot);
    static CodexUsageMonitorEvent unavailable(CodexUsageUnavailableReason reason);
    static CodexUsageMonitorEvent disconnected();

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    [[nodiscard]] const std::optional<CodexUsageSnapshot>& snapshot() const noexcept {
        return snapshot_;
    }
    [[nodiscard]] std::optional<CodexUsageUnavailableReason> reason() const noexcept {
        return reason_;
    }

    bool operator==(const CodexUsageMonitorEvent&) const = default;

private:
    CodexUsageMonitorEvent(Kind kind, std::optional<CodexUsageSnapshot> snapshot,
                           std::optional<CodexUsageUnavailableReason> reason)
        : kind_(kind), snapshot_(std::move(snapshot)), reason_(reason) {}

    Kind kind_;
    std::optional<CodexUsageSnapshot> snapshot_;
    std::optional<CodexUsageUnavailableReason> reason_;
};

}  // namespace morvanta
