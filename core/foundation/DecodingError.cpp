/*
 * Builds decoding errors and the small JSON readers that throw them. Each factory fixes a kind and
 * a description; the constructor composes what() once, and prefixed rebuilds an error one level
 * further out. The readers put only the key in the path, so nested decoders wrap their calls in
 * JsonDecoding::within to build full paths such as "profiles[2].proxy".
 */
#include "core/foundation/DecodingError.h"

#include <nlohmann/json.hpp>

#include "core/foundation/Iso8601.h"

namespace morvanta {

// message_ is declared after the other members, so it is initialised last and can read the
// moved-into strings. Path "proxy" with "Expected a string." gives "Expected a string. (at
// proxy)".
DecodingError::DecodingError(Kind kind, std::string codingPath, std::string debugDescription)
    : kind_(kind),
      codingPath_(std::move(codingPath)),
      debugDescription_(std::move(debugDescription)),
      message_(codingPath_.empty() ? debugDescription_
                                   : debugDescription_ + " (at " + codingPath_ + ")") {}

DecodingError DecodingError::typeMismatch(std::string_view expected, std::string codingPath) {
    return {Kind::typeMismatch, std::move(codingPath), "Expected " + std::string(expected) + "."};
}

DecodingError DecodingError::valueNotFound(std::string_view expected, std::string codingPath) {
    return {Kind::valueNotFound, std::move(codingPath),
            "Expected " + std::string(expected) + " but found null."};
}

// The key goes into the description, and the path stays empty by default. required passes no path,
// so the key shows only in the text until a caller prefixes it.
DecodingError DecodingError::keyNotFound(std::string_view key, std::string codingPath) {
    return {Kind::keyNotFound, std::move(codingPath),
            "No value for key \"" + std::string(key) + "\"."};
}

DecodingError DecodingError::dataCorrupted(std::string debugDescription, std::string codingPath) {
    return {Kind::dataCorrupted, std::move(codingPath), std::move(debugDescription)};
}

// No dot goes before an array position: "profiles" before "[2].proxy" gives "profiles[2].proxy",
// while "[2]" before "proxy" gives "[2].proxy". An empty path becomes just the component.
DecodingError DecodingError::prefixed(std::string_view component) const {
    std::string path(component);
    if (!codingPath_.empty()) {
        if (codingPath_.front() != '[') {
            path += '.';
        }
        path += codingPath_;
    }
    // Kind and description are kept, so what() changes only in its path part.
    return {kind_, std::move(path), debugDescription_};
}

namespace JsonDecoding {

void requireObject(const nlohmann::json& value) {
    if (!value.is_object()) {
        throw DecodingError::typeMismatch("an object");
    }
}

const nlohmann::json& required(const nlohmann::json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end()) {
        throw DecodingError::keyNotFound(key);
    }
    // A present null is valueNotFound with the key as its path. A missing key is keyNotFound, with
    // the key only in the description.
    if (found->is_null()) {
        throw DecodingError::valueNotFound("a value", std::string(key));
    }
    return *found;
}

const nlohmann::json* optional(const nlohmann::json& object, std::string_view key) {
    const auto found = object.find(key);
    // Missing and null are treated alike, so callers cannot tell an explicit null from an absent
    // key.
    if (found == object.end() || found->is_null()) {
        return nullptr;
    }
    return &*found;
}

std::string string(const nlohmann::json& value, std::string_view key) {
    if (!value.is_string()) {
        throw DecodingError::typeMismatch("a string", std::string(key));
    }
    return value.get<std::string>();
}

bool boolean(const nlohmann::json& value, std::string_view key) {
    if (!value.is_boolean()) {
        throw DecodingError::typeMismatch("a boolean", std::string(key));
    }
    return value.get<bool>();
}

Uuid uuid(const nlohmann::json& value, std::string_view key) {
    // A non-string fails as typeMismatch inside string() before any parsing. A string that
    // Uuid::parse refuses fails as dataCorrupted.
    const auto parsed = Uuid::parse(string(value, key));
    if (!parsed) {
        throw DecodingError::dataCorrupted("Attempted to decode UUID from invalid UUID string.",
                                           std::string(key));
    }
    return *parsed;
}

std::chrono::system_clock::time_point iso8601Date(const nlohmann::json& value,
                                                  std::string_view key) {
    // The same two-step failure applies here: a non-string is typeMismatch, and an unparsable
    // string is dataCorrupted.
    const auto parsed = Iso8601::parse(string(value, key));
    if (!parsed) {
        throw DecodingError::dataCorrupted("Expected date string to be ISO8601-formatted.",
                                           std::string(key));
    }
    return *parsed;
}

}  // namespace JsonDecoding
}  // namespace morvanta
