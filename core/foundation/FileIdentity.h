#pragma once

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

namespace morvanta {

// What identifies one validated file: device, inode, size and whole seconds of the last
// modification. Two identities are equal only when all four fields are.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedAtSeconds = 0;

    bool operator==(const FileIdentity&) const = default;
};

// JSON form: an object with exactly the four keys, each a JSON integer in its field's
// range. Decoding throws nlohmann::json::exception on a missing or mistyped key.
void to_json(nlohmann::json& json, const FileIdentity& identity);
void from_json(const nlohmann::json& json, FileIdentity& identity);

}  // namespace morvanta
