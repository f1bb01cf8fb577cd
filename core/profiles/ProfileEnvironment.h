#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace morvanta {

// One extra environment variable of a profile. The constructor checks nothing; the
// rules below decide what is acceptable.
struct ProfileEnvironmentVariable {
    std::string name;
    std::string value;

    // Name and value, each by Unicode canonical equivalence.
    friend bool operator==(const ProfileEnvironmentVariable& a, const ProfileEnvironmentVariable& b);
};

// JSON form {"name", "value"}, both strings, both required. Reading throws DecodingError.
void to_json(nlohmann::json& json, const ProfileEnvironmentVariable& variable);
void from_json(const nlohmann::json& json, ProfileEnvironmentVariable& variable);

// The rules for a profile's extra environment. The launch adapters own a fixed set of
// names, so a user's variable must never override one of them, never smuggle a NUL into
// the process environment, and never be ambiguous. Every failure is one
// MorvantaCoreError::invalidEnvironmentVariables carrying the whole user-facing message;
// nothing is partially applied.
namespace ProfileEnvironment {

// The eighteen names the launch adapters set themselves; exact, case-sensitive.
[[nodiscard]] const std::set<std::string, std::less<>>& reservedNames();

// [A-Za-z_][A-Za-z0-9_]*, ASCII only.
[[nodiscard]] bool isValidName(std::string_view name) noexcept;

// Checks each variable in order (name rule, reserved name, duplicate of an earlier name,
// NUL in the value) and throws at the first failure.
void validate(const std::vector<ProfileEnvironmentVariable>& variables);

// validate, then one entry per variable.
[[nodiscard]] std::map<std::string, std::string> dictionary(
    const std::vector<ProfileEnvironmentVariable>& variables);

// Reads `.env`-style text: the variables in file order, validated. Lines are numbered
// from 1 at every line-break scalar (so CR LF counts as two), blank and "#" lines
// included; an optional "export " prefix and one matching pair of quotes around a value
// are removed, nothing is unescaped.
[[nodiscard]] std::vector<ProfileEnvironmentVariable> parseDotEnv(std::string_view text);

// Largest `.env` file importFile reads.
inline constexpr std::size_t maximumImportBytes = 1'048'576;

// Reads a `.env` file the user picked and parses it. A symbolic link is followed; a FIFO,
// device or directory is refused without being read, and at most maximumImportBytes + 1
// bytes are ever read. A leading byte-order mark is dropped. Failures: "The imported
// environment file exceeds 1 MiB.", "The imported environment file must be UTF-8 text.",
// "The environment file could not be read." (anything that is not a readable regular
// file), or a message of parseDotEnv.
[[nodiscard]] std::vector<ProfileEnvironmentVariable> importFile(const std::filesystem::path& path);

}  // namespace ProfileEnvironment
}  // namespace morvanta
