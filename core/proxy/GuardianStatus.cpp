/*
 * Converts GuardianStatus to and from the JSON body of the STATUS reply, and wraps that body in
 * the reply line. Encoding writes "child" and, only when present, "attached"; the reply line is
 * the prefix followed by the Base64 of that JSON. Parsing checks the prefix, then the Base64, then
 * the JSON, and turns any failure into nullopt.
 */
#include "core/proxy/GuardianStatus.h"

#include <nlohmann/json.hpp>

#include "core/foundation/Base64.h"
#include "core/foundation/StrictJson.h"

namespace morvanta {
namespace {

constexpr std::string_view kReplyPrefix = "STATUS ";

}  // namespace

std::string encodeGuardianStatus(const GuardianStatus& status) {
    // ordered_json keeps "child" ahead of "attached" in the output.
    nlohmann::ordered_json json;
    json["child"] = status.child;
    if (status.attached) {
        json["attached"] = *status.attached;
    }
    return json.dump();
}

GuardianStatus decodeGuardianStatus(std::string_view text) {
    const nlohmann::json json = parseJsonRejectingDuplicateKeys(text);
    GuardianStatus status;
    status.child = json.at("child").get<LiveProcessIdentity>();
    if (const auto attached = json.find("attached"); attached != json.end() && !attached->is_null()) {
        status.attached = attached->get<LiveProcessIdentity>();
    }
    return status;
}

std::string guardianStatusReply(const GuardianStatus& status) {
    return std::string(kReplyPrefix) + Base64::encode(encodeGuardianStatus(status));
}

std::optional<GuardianStatus> parseGuardianStatusReply(std::string_view line) {
    if (line.substr(0, kReplyPrefix.size()) != kReplyPrefix) {
        return std::nullopt;
    }
    const auto json = Base64::decode(line.substr(kReplyPrefix.size()));
    if (!json) {
        return std::nullopt;
    }
    try {
        return decodeGuardianStatus(*json);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace morvanta
