#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/foundation/CodexInstallation.h"
#include "core/foundation/EnumTable.h"
#include "core/foundation/ManagedApplicationSupport.h"
#include "core/foundation/Uuid.h"
#include "core/profiles/ProfileEnvironment.h"
#include "core/profiles/ProfileProxyConfiguration.h"

namespace morvanta {

// The colour tag shown with a profile.
enum class ProfileColorToken : std::uint8_t { violet, blue, teal, yellow, orange, red, pink, gray };

// In the order of the colour picker.
inline constexpr auto kProfileColorTokenTable = makeEnumTable<ProfileColorToken>(
    "ProfileColorToken", {
        {ProfileColorToken::violet, "violet"},
        {ProfileColorToken::blue, "blue"},
        {ProfileColorToken::teal, "teal"},
        {ProfileColorToken::yellow, "yellow"},
        {ProfileColorToken::orange, "orange"},
        {ProfileColorToken::red, "red"},
        {ProfileColorToken::pink, "pink"},
        {ProfileColorToken::gray, "gray"},
    });
inline constexpr auto kProfileColorTokenAllCases = kProfileColorTokenTable.allCases();

// The raw value is the case name ("violet" ... "gray").
[[nodiscard]] std::string_view toRaw(ProfileColorToken color) noexcept;
// Exact, case-sensitive match of a raw value; anything else (also "GRAY") gives none.
[[nodiscard]] std::optional<ProfileColorToken> profileColorTokenFromRaw(std::string_view raw) noexcept;

void to_json(nlohmann::json& json, ProfileColorToken color);
// Throws DecodingError for a non-string or an unknown colour.
void from_json(const nlohmann::json& json, ProfileColorToken& color);

// The application bundle a profile runs, as captured when the profile was created or its
// application changed.
struct ProfileApplicationReference {
    std::string displayName;
    std::string bundleIdentifier;
    std::string bundlePath;  // file-system path of the bundle, no trailing slash
    std::string marketingVersion;
    std::string buildVersion;

    // From a verified installation: the four texts copied, `bundlePath` the bundle's path
    // as it stands (never percent-escaped) without a trailing slash.
    [[nodiscard]] static ProfileApplicationReference fromInstallation(const CodexInstallation& installation);

    // The five texts pairwise, by Unicode canonical equivalence.
    friend bool operator==(const ProfileApplicationReference& a, const ProfileApplicationReference& b);
};

// JSON form: the five keys, each a required string. Reading throws DecodingError.
void to_json(nlohmann::json& json, const ProfileApplicationReference& application);
void from_json(const nlohmann::json& json, ProfileApplicationReference& application);

// One isolated way of running one managed application. A plain value: it checks nothing
// itself; the catalog applies the name, route, environment and argument rules when it
// loads, creates and updates profiles. A profile with neither `proxy` nor
// `proxyConnectionID` uses the system route.
struct AppProfile {
    Uuid id;                        // also names the profile's directory tree
    std::string name;
    ProfileColorToken color = ProfileColorToken::violet;
    ProfileApplicationReference application;
    std::string adapterIdentifier;  // one of ManagedApplicationSupport's identifiers
    std::optional<ProfileProxyConfiguration> proxy;  // manual proxy route
    std::optional<Uuid> proxyConnectionID;           // saved VLESS connection
    bool allowSystemRouteFallback = false;
    std::vector<ProfileEnvironmentVariable> environmentVariables;  // in the user's order
    std::vector<std::string> launchArguments;                      // in the user's order
    std::chrono::system_clock::time_point createdAt;

    // Every field in order; texts by Unicode canonical equivalence, lists element by
    // element in order, `createdAt` as an exact time point.
    friend bool operator==(const AppProfile& a, const AppProfile& b);
};

// JSON object form, keys named as the fields. Writing: "proxy", "proxyConnectionID",
// "environmentVariables" and "launchArguments" only when set or not empty;
// "allowSystemRouteFallback" always; identifiers in upper case; "createdAt" as
// "YYYY-MM-DDTHH:MM:SSZ" (throws std::out_of_range outside the years 0000-9999). The
// object is an ordinary (key-sorted) nlohmann::json, ready for a sorted, pretty writer.
// Reading takes the keys in a fixed order and stops at the first failure with a
// DecodingError whose coding path names the key ("proxy", "application.bundlePath"); an
// absent or null optional key is the empty value; unknown keys are ignored here (the
// catalog's shape check refuses them); no environment or argument rule is applied.
void to_json(nlohmann::json& json, const AppProfile& profile);
void from_json(const nlohmann::json& json, AppProfile& profile);

namespace ManagedApplicationSupport {
// Whether the profile names a kind that exists: its adapter identifier together with the
// bundle identifier of its application reference.
[[nodiscard]] bool isSupported(const AppProfile& profile) noexcept;
}  // namespace ManagedApplicationSupport

}  // namespace morvanta
