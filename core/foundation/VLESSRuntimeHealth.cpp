/*
 * Builds VLESSRuntimeHealth values and converts them to and from JSON. Every case carries a
 * checkedAt, which checkedAt() reads through std::visit. encode writes a one-member object whose
 * name comes from kCaseNames, indexed by the variant's index. decode finds that single name and
 * rebuilds the case from the same index, so kCaseNames must list the names in the order of Value's
 * alternatives. Times travel as seconds since 1970 in a JSON double.
 */
#include "core/foundation/VLESSRuntimeHealth.h"

#include <cmath>
#include <iterator>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "core/foundation/DecodingError.h"

namespace morvanta {

VLESSRuntimeHealth VLESSRuntimeHealth::available(std::string externalIP, TimePoint checkedAt) {
    return VLESSRuntimeHealth(Available{std::move(externalIP), checkedAt});
}

VLESSRuntimeHealth VLESSRuntimeHealth::unavailable(TimePoint checkedAt) {
    return VLESSRuntimeHealth(Unavailable{checkedAt});
}

VLESSRuntimeHealth VLESSRuntimeHealth::recoveryRequired(TimePoint checkedAt) {
    return VLESSRuntimeHealth(RecoveryRequired{checkedAt});
}

VLESSRuntimeHealth::TimePoint VLESSRuntimeHealth::checkedAt() const noexcept {
    // Every alternative has a checkedAt member, so the generic lambda compiles for each one and no
    // case needs to be tested.
    return std::visit([](const auto& payload) { return payload.checkedAt; }, value_);
}

bool VLESSRuntimeHealth::isAvailable() const noexcept {
    return std::holds_alternative<Available>(value_);
}

bool VLESSRuntimeHealth::isRecoveryRequired() const noexcept {
    return std::holds_alternative<RecoveryRequired>(value_);
}

namespace {

// The order matches Available, Unavailable, RecoveryRequired in Value. encode indexes this array
// by value().index(), and decode's switch relies on the same positions.
constexpr const char* kCaseNames[] = {"available", "unavailable", "recoveryRequired"};
// Beyond this many seconds from 1970 a time no longer fits the clock's nanosecond count.
constexpr double kTimeLimitSeconds = 9.0e9;

template <typename Json>
Json encodeTime(VLESSRuntimeHealth::TimePoint time) {
    // Whole seconds and the fraction apart, so a time such as x.25 is written as x.25.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch());
    // floor, rather than truncation, keeps the fraction non-negative for times before 1970: -4.75
    // s becomes -5 plus 0.25.
    const auto fraction = std::chrono::duration_cast<std::chrono::nanoseconds>(
        time.time_since_epoch() - seconds);
    return Json(static_cast<double>(seconds.count()) +
                static_cast<double>(fraction.count()) / 1e9);
}

VLESSRuntimeHealth::TimePoint decodeTime(const nlohmann::json& payload) {
    const auto& value = JsonDecoding::required(payload, "checkedAt");
    if (!value.is_number()) {
        throw DecodingError::typeMismatch("a number", "checkedAt");
    }
    const double seconds = value.get<double>();
    // NaN, infinities and values such as 1e300 all stop here as dataCorrupted, before any
    // conversion to an integer.
    if (!std::isfinite(seconds) || std::fabs(seconds) > kTimeLimitSeconds) {
        throw DecodingError::dataCorrupted("Date value out of range.", "checkedAt");
    }
    // Whole microseconds: a double of this size cannot hold nanoseconds exactly.
    const auto microseconds = std::chrono::microseconds(std::llround(seconds * 1e6));
    return VLESSRuntimeHealth::TimePoint(
        std::chrono::duration_cast<VLESSRuntimeHealth::TimePoint::duration>(microseconds));
}

template <typename Json>
void encode(Json& json, const VLESSRuntimeHealth& health) {
    // The order of these assignments is the order that ordered_json writes. Swapping them would
    // change the exact text the tests compare.
    Json payload = Json::object();
    std::visit(
        [&](const auto& value) {
            using Case = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Case, VLESSRuntimeHealth::Available>) {
                payload["externalIP"] = value.externalIP;
            }
            payload["checkedAt"] = encodeTime<Json>(value.checkedAt);
        },
        health.value());
    // Assigning a fresh object discards whatever the caller's document held before.
    json = Json::object();
    json[kCaseNames[health.value().index()]] = std::move(payload);
}

VLESSRuntimeHealth decode(const nlohmann::json& json) {
    JsonDecoding::requireObject(json);
    // Only the three case names are looked for, so other members are never read. A capitalised
    // "Available" is not one of them.
    std::size_t present = 0;
    std::size_t index = 0;
    for (std::size_t i = 0; i < std::size(kCaseNames); ++i) {
        if (json.contains(kCaseNames[i])) {
            ++present;
            index = i;
        }
    }
    // No case name and several case names both produce this single typeMismatch.
    if (present != 1) {
        throw DecodingError(DecodingError::Kind::typeMismatch, {},
                            "Invalid number of keys found, expected one.");
    }
    const char* name = kCaseNames[index];
    return JsonDecoding::within(name, [&] {
        const auto& payload = json.at(name);
        JsonDecoding::requireObject(payload);
        switch (index) {
            case 0: {
                // externalIP is read in its own statement before checkedAt, so a payload missing
                // both reports externalIP.
                auto address =
                    JsonDecoding::string(JsonDecoding::required(payload, "externalIP"), "externalIP");
                return VLESSRuntimeHealth::available(std::move(address), decodeTime(payload));
            }
            case 1:
                return VLESSRuntimeHealth::unavailable(decodeTime(payload));
            // index can only be 0, 1 or 2, so default is the recoveryRequired case.
            default:
                return VLESSRuntimeHealth::recoveryRequired(decodeTime(payload));
        }
    });
}

}  // namespace
}  // namespace morvanta

namespace nlohmann {

morvanta::VLESSRuntimeHealth adl_serializer<morvanta::VLESSRuntimeHealth>::from_json(
    const json& document) {
    return morvanta::decode(document);
}

// Both to_json overloads forward to the one encode template. from_json reads only plain
// nlohmann::json.
void adl_serializer<morvanta::VLESSRuntimeHealth>::to_json(
    json& document, const morvanta::VLESSRuntimeHealth& health) {
    morvanta::encode(document, health);
}

void adl_serializer<morvanta::VLESSRuntimeHealth>::to_json(
    ordered_json& document, const morvanta::VLESSRuntimeHealth& health) {
    morvanta::encode(document, health);
}

}  // namespace nlohmann
