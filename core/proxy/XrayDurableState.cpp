#include "core/proxy/XrayDurableState.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "core/foundation/DecodingError.h"
#include "core/foundation/StrictJson.h"

namespace morvanta {
namespace {

using JsonDecoding::optional;
using JsonDecoding::required;

// A JSON integer that fits `T`; a fraction, a text or an out-of-range value is refused.
template <typename T>
T integer(const nlohmann::json& value, std::string_view key) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
            return static_cast<T>(number);
        }
    } else if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if constexpr (std::numeric_limits<T>::is_signed) {
            if (number >= std::numeric_limits<T>::min() &&
                number <= std::numeric_limits<T>::max()) {
                return static_cast<T>(number);
            }
        } else if (number >= 0 &&
                   static_cast<std::uint64_t>(number) <= std::numeric_limits<T>::max()) {
            return static_cast<T>(number);
        }
    }
    throw DecodingError::typeMismatch("an integer in range", std::string(key));
}

template <typename T, typename Read>
std::optional<T> optionalMember(const nlohmann::json& object, std::string_view key, Read read) {
    if (const nlohmann::json* value = optional(object, key)) {
        return read(*value, key);
    }
    return std::nullopt;
}

}  // namespace

XrayDurableState XrayDurableState::emptyRecord(const Uuid& profileID) {
    XrayDurableState state;
    state.profileID = profileID;
    return state;
}

std::string_view toRaw(XrayDurableState::Status status) noexcept {
    return kXrayDurableStatusTable.toRaw(status);
}

std::optional<XrayDurableState::Status> xrayDurableStatusFromRaw(std::string_view raw) noexcept {
    return kXrayDurableStatusTable.fromRaw(raw);
}

std::string encodeXrayDurableState(const XrayDurableState& state) {
    nlohmann::ordered_json json;
    json["status"] = toRaw(state.status);
    json["profileID"] = state.profileID.upperString();
    if (state.connectionID) {
        json["connectionID"] = state.connectionID->upperString();
    }
    if (state.generation) {
        json["generation"] = state.generation->upperString();
    }
    if (state.guardianPID) {
        json["guardianPID"] = *state.guardianPID;
    }
    if (state.childPID) {
        json["childPID"] = *state.childPID;
    }
    if (state.loopbackPort) {
        json["loopbackPort"] = *state.loopbackPort;
    }
    if (state.socketPath) {
        json["socketPath"] = *state.socketPath;
    }
    if (state.capability) {
        json["capability"] = *state.capability;
    }
    if (state.protocolVersion) {
        json["protocolVersion"] = *state.protocolVersion;
    }
    if (state.guardianIdentity) {
        json["guardianIdentity"] = *state.guardianIdentity;
    }
    return json.dump();
}

XrayDurableState decodeXrayDurableState(std::string_view text) {
    const nlohmann::json json = parseJsonRejectingDuplicateKeys(text);
    JsonDecoding::requireObject(json);

    XrayDurableState state;
    const nlohmann::json& status = required(json, "status");
    state.status =
        JsonDecoding::within("status", [&] { return kXrayDurableStatusTable.fromJson(status); });
    state.profileID = JsonDecoding::uuid(required(json, "profileID"), "profileID");
    state.connectionID = optionalMember<Uuid>(json, "connectionID", JsonDecoding::uuid);
    state.generation = optionalMember<Uuid>(json, "generation", JsonDecoding::uuid);
    state.guardianPID = optionalMember<std::int32_t>(json, "guardianPID", integer<std::int32_t>);
    state.childPID = optionalMember<std::int32_t>(json, "childPID", integer<std::int32_t>);
    state.loopbackPort = optionalMember<std::uint16_t>(json, "loopbackPort", integer<std::uint16_t>);
    state.socketPath = optionalMember<std::string>(json, "socketPath", JsonDecoding::string);
    state.capability = optionalMember<std::string>(json, "capability", JsonDecoding::string);
    state.protocolVersion =
        optionalMember<std::int64_t>(json, "protocolVersion", integer<std::int64_t>);
    if (const nlohmann::json* identity = optional(json, "guardianIdentity")) {
        state.guardianIdentity = identity->get<LiveProcessIdentity>();
    }
    return state;
}

}  // namespace morvanta
