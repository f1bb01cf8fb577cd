#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/foundation/Uuid.h"

namespace morvanta {

// Why a JSON value could not be read as one of our records, and where. Readers of stored
// documents (the profile catalog, the connection library) catch it and report
// `what()` in their own terms; it is never a MorvantaCoreError by itself.
//
// The coding path names the value that failed from the outside in: keys joined by ".",
// array positions as "[n]" ("profiles[2].proxy"). A record's reader fills the part it
// knows; whoever decodes the containing document adds its prefix with `prefixed`.
class DecodingError : public std::exception {
public:
    enum class Kind : std::uint8_t {
        typeMismatch,   // a value of the wrong JSON type
        valueNotFound,  // null where a value is required
        keyNotFound,    // a required key is missing
        dataCorrupted,  // the right type holding a value the record refuses
    };

    DecodingError(Kind kind, std::string codingPath, std::string debugDescription);

    static DecodingError typeMismatch(std::string_view expected, std::string codingPath = {});
    static DecodingError valueNotFound(std::string_view expected, std::string codingPath = {});
    static DecodingError keyNotFound(std::string_view key, std::string codingPath = {});
    static DecodingError dataCorrupted(std::string debugDescription, std::string codingPath = {});

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    [[nodiscard]] const std::string& codingPath() const noexcept { return codingPath_; }
    [[nodiscard]] const std::string& debugDescription() const noexcept { return debugDescription_; }
    // The description, followed by " (at <path>)" when the path is not empty.
    [[nodiscard]] const char* what() const noexcept override { return message_.c_str(); }

    // The same error one level further out: `component` is a key ("proxy") or an array
    // position ("[0]").
    [[nodiscard]] DecodingError prefixed(std::string_view component) const;

    friend bool operator==(const DecodingError& a, const DecodingError& b) noexcept {
        return a.kind_ == b.kind_ && a.codingPath_ == b.codingPath_ &&
               a.debugDescription_ == b.debugDescription_;
    }

private:
    Kind kind_;
    std::string codingPath_;
    std::string debugDescription_;
    std::string message_;
};

// Small readers for keyed JSON objects that throw DecodingError with the key in the path.
namespace JsonDecoding {

// The value must be an object.
void requireObject(const nlohmann::json& value);
// A required member: missing is keyNotFound, null is valueNotFound.
const nlohmann::json& required(const nlohmann::json& object, std::string_view key);
// An optional member: missing or null gives nullptr.
const nlohmann::json* optional(const nlohmann::json& object, std::string_view key);

// Typed reads of a member value; `key` only names it in a failure.
std::string string(const nlohmann::json& value, std::string_view key);
bool boolean(const nlohmann::json& value, std::string_view key);
Uuid uuid(const nlohmann::json& value, std::string_view key);
// "YYYY-MM-DDTHH:MM:SSZ" (see Iso8601.h).
std::chrono::system_clock::time_point iso8601Date(const nlohmann::json& value, std::string_view key);

// Runs `read` and adds `component` in front of the path of any DecodingError it throws.
template <typename Read>
auto within(std::string_view component, Read&& read) -> decltype(read()) {
    try {
        return read();
    } catch (const DecodingError& error) {
        throw error.prefixed(component);
    }
}

}  // namespace JsonDecoding

}  // namespace morvanta
