#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/usage/CodexUsage.h"

namespace morvanta {

// Turns one line of the Codex backend (a rate-limit reply or a notification, without its
// line feed) into a usage snapshot. Everything the backend sends is outside input: every
// failure is MorvantaCoreError::codexUsageProtocolFailed with a fixed detail, and nothing
// partial is returned.
class CodexUsageMessageParser {
public:
    // Longer lines are refused before any JSON is read.
    static constexpr std::size_t kMaximumMessageBytes = 1'048'576;

    // The full snapshot from a reply to "account/rateLimits/read"; no thread context.
    [[nodiscard]] CodexUsageSnapshot parseRateLimitsResponse(std::string_view line,
                                                             CodexUsageTime observedAt) const;
    // `snapshot` with one notification folded in; an unknown method returns it unchanged.
    [[nodiscard]] CodexUsageSnapshot mergeNotification(std::string_view line,
                                                       const CodexUsageSnapshot& snapshot,
                                                       CodexUsageTime observedAt) const;

    // The top-level object of a line: "invalid JSON-RPC message" when it is too long, not
    // JSON, repeats a key, or is not an object.
    [[nodiscard]] static nlohmann::json object(std::string_view line);
    // A JSON number with a whole value that a signed 64-bit integer holds (3 and 3.0 alike);
    // anything else, booleans and 1e300 included, is absent.
    [[nodiscard]] static std::optional<std::int64_t> integer(const nlohmann::json& value);
};

}  // namespace morvanta
