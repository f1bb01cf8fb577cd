/*
 * Converts a FileIdentity to and from a JSON object with the keys device, inode, size and
 * modifiedAtSeconds. Encoding writes the four fields. Decoding reads each key through helpers that
 * first demand a JSON integer and then check the target field's range, so a value that would wrap
 * or narrow throws a nlohmann exception instead.
 */
#include "core/foundation/FileIdentity.h"

#include <nlohmann/json.hpp>

namespace morvanta {
namespace {

const nlohmann::json& member(const nlohmann::json& json, const char* key) {
    // at() throws out_of_range for a missing key (and type_error for a non-object).
    const auto& value = json.at(key);
    // Rejects floats such as 1.5, strings, booleans and null before get<> could convert them
    // silently.
    if (!value.is_number_integer()) {
        throw nlohmann::json::type_error::create(
            302, std::string("type must be an integer for key ") + key, &value);
    }
    return value;
}

std::uint64_t unsignedMember(const nlohmann::json& json, const char* key) {
    const auto& value = member(json, key);
    // The parser stores a negative integer as signed, so a device of -1 fails here instead of
    // wrapping to 2^64-1.
    if (!value.is_number_unsigned()) {
        throw nlohmann::json::out_of_range::create(
            406, std::string("value must not be negative for key ") + key, &value);
    }
    return value.get<std::uint64_t>();
}

std::int64_t signedMember(const nlohmann::json& json, const char* key) {
    const auto& value = member(json, key);
    // 9223372036854775808 parses as unsigned and is above INT64_MAX, so get<int64_t> would turn it
    // negative.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        throw nlohmann::json::out_of_range::create(
            406, std::string("value out of range for key ") + key, &value);
    }
    return value.get<std::int64_t>();
}

}  // namespace

void to_json(nlohmann::json& json, const FileIdentity& identity) {
    json = nlohmann::json::object();
    json["device"] = identity.device;
    json["inode"] = identity.inode;
    json["size"] = identity.size;
    json["modifiedAtSeconds"] = identity.modifiedAtSeconds;
}

void from_json(const nlohmann::json& json, FileIdentity& identity) {
    identity.device = unsignedMember(json, "device");
    identity.inode = unsignedMember(json, "inode");
    identity.size = signedMember(json, "size");
    identity.modifiedAtSeconds = signedMember(json, "modifiedAtSeconds");
}

}  // namespace morvanta
