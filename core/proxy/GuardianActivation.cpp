/*
 * Turns a GuardianActivation into the single line that carries it, and back: a JSON object with
 * the capability, the configuration in Base64 and the generation in upper case, all Base64-encoded
 * again. Decoding checks the line length before any work, rejects duplicate keys, checks each
 * member, and turns every failure, thrown or not, into an empty result.
 */
#include "core/proxy/GuardianActivation.h"

#include <nlohmann/json.hpp>

#include "core/foundation/Base64.h"
#include "core/foundation/StrictJson.h"
#include "core/proxy/GuardianProtocol.h"

namespace morvanta {

std::string encodeActivationLine(const GuardianActivation& activation) {
    // ordered_json keeps the insertion order, so the keys are written as capability,
    // configuration, generation.
    const nlohmann::ordered_json json = {
        {"capability", activation.capability},
        {"configuration", Base64::encode(activation.configuration)},
        {"generation", activation.generation.upperString()},
    };
    return Base64::encode(json.dump());
}

std::optional<GuardianActivation> decodeActivationLine(std::string_view line) {
    // The limit is checked on the raw line, before any Base64 or JSON decoding.
    if (line.size() > GuardianActivation::kMaximumLineBytes) {
        return std::nullopt;
    }
    const auto text = Base64::decode(line);
    if (!text) {
        return std::nullopt;
    }
    try {
        // at() throws on a missing member and get<std::string>() on one that is not a string; both
        // reach the catch below and give an empty result.
        const nlohmann::json json = parseJsonRejectingDuplicateKeys(*text);
        GuardianActivation activation;
        activation.capability = json.at("capability").get<std::string>();
        const auto configuration = Base64::decode(json.at("configuration").get<std::string>());
        const auto generation = Uuid::parse(json.at("generation").get<std::string>());
        // The configuration limit applies to the decoded bytes, not to their Base64 text.
        if (!GuardianProtocol::isCapability(activation.capability) || !configuration ||
            configuration->size() > GuardianActivation::kMaximumConfigurationBytes || !generation) {
            return std::nullopt;
        }
        activation.configuration = *configuration;
        activation.generation = *generation;
        return activation;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace morvanta
