/*
 * Converts profile activity events and their kind enum to and from JSON. Both the plain and the
 * ordered JSON encoders go through one template, so they write the same keys in the same order.
 * Every kind conversion is delegated to the shared enum table. Decoding reads each field into a
 * fresh event and assigns it to the output only after all fields succeed, so a throw leaves the
 * target unchanged.
 */
#include "core/supervision/ProfileActivityEvent.h"

#include <nlohmann/json.hpp>

#include "core/foundation/DecodingError.h"
#include "core/supervision/JournalTime.h"

namespace morvanta {
namespace {

template <typename Json>
void encodeEvent(Json& json, const ProfileActivityEvent& event) {
    // Resetting to an empty object discards whatever the caller's json already held.
    json = Json::object();
    json["id"] = event.id.upperString();
    json["profileID"] = event.profileID.upperString();
    json["kind"] = std::string(toRaw(event.kind));
    json["occurredAt"] = JournalTime::secondsSince2001(event.occurredAt);
    // An absent proxyName is left out entirely rather than written as null.
    if (event.proxyName) {
        json["proxyName"] = *event.proxyName;
    }
    json["detail"] = event.detail;
}

}  // namespace

std::string_view toRaw(ProfileActivityKind kind) noexcept {
    return kProfileActivityKindTable.toRaw(kind);
}

std::optional<ProfileActivityKind> profileActivityKindFromRaw(std::string_view raw) noexcept {
    return kProfileActivityKindTable.fromRaw(raw);
}

void to_json(nlohmann::json& json, ProfileActivityKind kind) {
    kProfileActivityKindTable.toJson(json, kind);
}
void to_json(nlohmann::ordered_json& json, ProfileActivityKind kind) {
    kProfileActivityKindTable.toJson(json, kind);
}

void from_json(const nlohmann::json& json, ProfileActivityKind& kind) {
    kind = kProfileActivityKindTable.fromJson(json);
}

void to_json(nlohmann::ordered_json& json, const ProfileActivityEvent& event) {
    encodeEvent(json, event);
}

void to_json(nlohmann::json& json, const ProfileActivityEvent& event) {
    encodeEvent(json, event);
}

void from_json(const nlohmann::json& json, ProfileActivityEvent& event) {
    using namespace JsonDecoding;
    requireObject(json);
    ProfileActivityEvent decoded;
    decoded.id = uuid(required(json, "id"), "id");
    decoded.profileID = uuid(required(json, "profileID"), "profileID");
    within("kind", [&] { decoded.kind = required(json, "kind").get<ProfileActivityKind>(); });
    const auto& occurredAt = required(json, "occurredAt");
    // A non-number is reported as a type mismatch, which is separate from the out-of-range case
    // below.
    if (!occurredAt.is_number()) {
        throw DecodingError::typeMismatch("a number", "occurredAt");
    }
    // An empty result means the number does not fit a time point, and this is reported as
    // corrupted data rather than clamped.
    const auto time = JournalTime::fromSecondsSince2001(occurredAt.get<double>());
    if (!time) {
        throw DecodingError::dataCorrupted("Date value out of range.", "occurredAt");
    }
    decoded.occurredAt = *time;
    if (const auto* proxyName = optional(json, "proxyName")) {
        decoded.proxyName = string(*proxyName, "proxyName");
    }
    decoded.detail = string(required(json, "detail"), "detail");
    event = std::move(decoded);
}

}  // namespace morvanta
