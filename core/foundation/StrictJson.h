#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace morvanta {

// A key that appears twice in one JSON object.
class DuplicateJsonKeyError : public std::runtime_error {
public:
    explicit DuplicateJsonKeyError(std::string key)
        : std::runtime_error("duplicate key \"" + key + "\" in an object"), key_(std::move(key)) {}
    [[nodiscard]] const std::string& key() const noexcept { return key_; }

private:
    std::string key_;
};

// Parses a JSON document and refuses one in which an object repeats a key: the JSON
// library would silently keep one of the two values, and a strict reader must see every
// shape it does not expect. Syntax errors throw nlohmann::json::parse_error; a repeated
// key throws DuplicateJsonKeyError (naming the first one found).
nlohmann::json parseJsonRejectingDuplicateKeys(std::string_view text);

// One compact JSON text with the keys of every object sorted and every "/" written as
// "\/", the form of the run-state records and of the Xray configuration. Throws
// nlohmann::json::exception when a string is not valid UTF-8.
std::string compactSortedJsonEscapingSlashes(const nlohmann::json& value);
// A JSON text with every "/" written as "\/": a "/" can only occur inside a string in
// JSON text, so escaping every one of them is exact.
std::string escapingJsonSlashes(std::string_view json);

}  // namespace morvanta
