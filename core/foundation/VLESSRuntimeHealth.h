#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json_fwd.hpp>

namespace morvanta {

// The verdict of the last health check of a profile's Xray sidecar, with the time of that
// check. The sidecar supervisor produces it; run snapshots carry it.
class VLESSRuntimeHealth {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    // The check reached the outside world through the sidecar; `externalIP` is the public
    // address it reported.
    struct Available {
        std::string externalIP;
        TimePoint checkedAt;
        bool operator==(const Available&) const = default;
    };
    // The sidecar was there, but the check through it failed.
    struct Unavailable {
        TimePoint checkedAt;
        bool operator==(const Unavailable&) const = default;
    };
    // The sidecar process or its listener is gone, or is no longer the one started.
    struct RecoveryRequired {
        TimePoint checkedAt;
        bool operator==(const RecoveryRequired&) const = default;
    };
    using Value = std::variant<Available, Unavailable, RecoveryRequired>;

    explicit VLESSRuntimeHealth(Value value) : value_(std::move(value)) {}
    static VLESSRuntimeHealth available(std::string externalIP, TimePoint checkedAt);
    static VLESSRuntimeHealth unavailable(TimePoint checkedAt);
    static VLESSRuntimeHealth recoveryRequired(TimePoint checkedAt);

    [[nodiscard]] const Value& value() const noexcept { return value_; }
    [[nodiscard]] TimePoint checkedAt() const noexcept;
    [[nodiscard]] bool isAvailable() const noexcept;
    [[nodiscard]] bool isRecoveryRequired() const noexcept;

    // Same case and equal payloads; times compare exactly.
    bool operator==(const VLESSRuntimeHealth&) const = default;

private:
    Value value_;
};

}  // namespace morvanta

// JSON form: an object with exactly one member named after the case ("available",
// "unavailable" or "recoveryRequired") whose value holds the payload: "externalIP" (string,
// written first) and "checkedAt" for "available", "checkedAt" alone for the other two.
// "checkedAt" is seconds since 1970 as a JSON number (kept to the microsecond).
//
// Decoding ignores outer members other than the three case names and nested members other
// than the payload's. It throws DecodingError: typeMismatch with "Invalid number of keys
// found, expected one." for none or more than one case name, and the ordinary
// keyNotFound, valueNotFound or typeMismatch for a missing, null or mistyped member.
// The ordered writer keeps "externalIP" before "checkedAt".
namespace nlohmann {
template <>
struct adl_serializer<morvanta::VLESSRuntimeHealth> {
    static morvanta::VLESSRuntimeHealth from_json(const json& document);
    static void to_json(json& document, const morvanta::VLESSRuntimeHealth& health);
    static void to_json(ordered_json& document, const morvanta::VLESSRuntimeHealth& health);
};
}  // namespace nlohmann
