/*
 * Implements JSON conversion and equality for profile colour tokens, application references and
 * app profiles. Every colour conversion is handed to kProfileColorTokenTable. Equality compares
 * texts with UnicodeText::canonicallyEqual, so a composed and a decomposed spelling of the same
 * text match. Decoding a profile fills a fresh local AppProfile, reads the keys in a fixed order,
 * and wraps nested reads in within() so a DecodingError carries its key path. The caller's profile
 * is assigned only after every key has been read.
 */
#include "core/profiles/AppProfile.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/foundation/DecodingError.h"
#include "core/foundation/Iso8601.h"
#include "core/foundation/UnicodeText.h"

namespace morvanta {
namespace {

using UnicodeText::canonicallyEqual;

// The four-iterator std::equal returns false when the lengths differ, so {"a"} and {"a", "b"} are
// unequal. Otherwise it compares element by element in order, so the same texts in another order
// also differ.
bool canonicallyEqualLists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const std::string& x, const std::string& y) { return canonicallyEqual(x, y); });
}

// Returns the same reference so the caller can index into it. The typeMismatch it throws has no
// path of its own; the enclosing within() adds the key, for example "environmentVariables".
const nlohmann::json& requireArray(const nlohmann::json& value) {
    if (!value.is_array()) {
        throw DecodingError::typeMismatch("an array");
    }
    return value;
}

// Builds the coding-path segment for one array element. Position 1 gives "[1]", which nests into
// paths such as "launchArguments[1]" or "environmentVariables[1].value".
std::string index(std::size_t position) { return "[" + std::to_string(position) + "]"; }

}  // namespace

std::string_view toRaw(ProfileColorToken color) noexcept {
    return kProfileColorTokenTable.toRaw(color);
}

std::optional<ProfileColorToken> profileColorTokenFromRaw(std::string_view raw) noexcept {
    return kProfileColorTokenTable.fromRaw(raw);
}

void to_json(nlohmann::json& json, ProfileColorToken color) {
    kProfileColorTokenTable.toJson(json, color);
}

void from_json(const nlohmann::json& json, ProfileColorToken& color) {
    color = kProfileColorTokenTable.fromJson(json);
}

ProfileApplicationReference ProfileApplicationReference::fromInstallation(
    const CodexInstallation& installation) {
    // The loop stops at size 1, so a bare "/" is kept. "/Applications/My Codex.app/" becomes
    // "/Applications/My Codex.app". Percent sequences such as "%25" stay as they are, because the
    // native path text is used without unescaping.
    std::string path = installation.bundleURL.native();
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return ProfileApplicationReference{
        .displayName = installation.displayName,
        .bundleIdentifier = installation.bundleIdentifier,
        .bundlePath = std::move(path),
        .marketingVersion = installation.marketingVersion,
        .buildVersion = installation.buildVersion,
    };
}

bool operator==(const ProfileApplicationReference& a, const ProfileApplicationReference& b) {
    return canonicallyEqual(a.displayName, b.displayName) &&
           canonicallyEqual(a.bundleIdentifier, b.bundleIdentifier) &&
           canonicallyEqual(a.bundlePath, b.bundlePath) &&
           canonicallyEqual(a.marketingVersion, b.marketingVersion) &&
           canonicallyEqual(a.buildVersion, b.buildVersion);
}

void to_json(nlohmann::json& json, const ProfileApplicationReference& application) {
    json = nlohmann::json{
        {"displayName", application.displayName},
        {"bundleIdentifier", application.bundleIdentifier},
        {"bundlePath", application.bundlePath},
        {"marketingVersion", application.marketingVersion},
        {"buildVersion", application.buildVersion},
    };
}

void from_json(const nlohmann::json& json, ProfileApplicationReference& application) {
    using namespace JsonDecoding;
    requireObject(json);
    application.displayName = string(required(json, "displayName"), "displayName");
    application.bundleIdentifier = string(required(json, "bundleIdentifier"), "bundleIdentifier");
    application.bundlePath = string(required(json, "bundlePath"), "bundlePath");
    application.marketingVersion = string(required(json, "marketingVersion"), "marketingVersion");
    application.buildVersion = string(required(json, "buildVersion"), "buildVersion");
}

// Plain == is used for the identifiers, colour, proxy, flag and time point. Environment variables
// use vector ==, so their order counts. Launch arguments use the canonical list comparison.
bool operator==(const AppProfile& a, const AppProfile& b) {
    return a.id == b.id && canonicallyEqual(a.name, b.name) && a.color == b.color &&
           a.application == b.application &&
           canonicallyEqual(a.adapterIdentifier, b.adapterIdentifier) && a.proxy == b.proxy &&
           a.proxyConnectionID == b.proxyConnectionID &&
           a.allowSystemRouteFallback == b.allowSystemRouteFallback &&
           a.environmentVariables == b.environmentVariables &&
           canonicallyEqualLists(a.launchArguments, b.launchArguments) &&
           a.createdAt == b.createdAt;
}

void to_json(nlohmann::json& json, const AppProfile& profile) {
    // Starting from an empty object discards anything already in json. The written keys come out
    // in nlohmann's sorted order, not in the order of these assignments.
    json = nlohmann::json::object();
    json["id"] = profile.id.upperString();
    json["name"] = profile.name;
    json["color"] = profile.color;
    json["application"] = profile.application;
    json["adapterIdentifier"] = profile.adapterIdentifier;
    // The four optional keys are left out when unset or empty. allowSystemRouteFallback is written
    // even when it is false.
    if (profile.proxy) {
        json["proxy"] = profile.proxy->toJson();
    }
    if (profile.proxyConnectionID) {
        json["proxyConnectionID"] = profile.proxyConnectionID->upperString();
    }
    json["allowSystemRouteFallback"] = profile.allowSystemRouteFallback;
    if (!profile.environmentVariables.empty()) {
        json["environmentVariables"] = profile.environmentVariables;
    }
    json["createdAt"] = Iso8601::format(profile.createdAt);
    if (!profile.launchArguments.empty()) {
        json["launchArguments"] = profile.launchArguments;
    }
}

void from_json(const nlohmann::json& json, AppProfile& profile) {
    using namespace JsonDecoding;
    requireObject(json);
    // Every field is decoded into this local copy, so if a throw happens part-way, the caller's
    // profile is not changed.
    AppProfile decoded;
    decoded.id = uuid(required(json, "id"), "id");
    decoded.name = string(required(json, "name"), "name");
    // The colour table reports a bad value without a path; within() prefixes it with "color". An
    // upper-case "GRAY" therefore fails at path "color".
    within("color", [&] { from_json(required(json, "color"), decoded.color); });
    within("application", [&] { from_json(required(json, "application"), decoded.application); });
    decoded.adapterIdentifier = string(required(json, "adapterIdentifier"), "adapterIdentifier");
    // optional() gives a null pointer for an absent or null key, so both leave the field at its
    // default value.
    if (const auto* proxy = optional(json, "proxy")) {
        decoded.proxy = within("proxy", [&] { return ProfileProxyConfiguration::fromJson(*proxy); });
    }
    if (const auto* connection = optional(json, "proxyConnectionID")) {
        decoded.proxyConnectionID = uuid(*connection, "proxyConnectionID");
    }
    if (const auto* fallback = optional(json, "allowSystemRouteFallback")) {
        decoded.allowSystemRouteFallback = boolean(*fallback, "allowSystemRouteFallback");
    }
    if (const auto* variables = optional(json, "environmentVariables")) {
        within("environmentVariables", [&] {
            const auto& array = requireArray(*variables);
            for (std::size_t i = 0; i < array.size(); ++i) {
                ProfileEnvironmentVariable variable;
                // Each element is decoded inside its own "[i]" segment, under
                // "environmentVariables". A bad value in the second entry is reported at
                // "environmentVariables[1].value".
                within(index(i), [&] { from_json(array[i], variable); });
                decoded.environmentVariables.push_back(std::move(variable));
            }
        });
    }
    // createdAt is read after environmentVariables and before launchArguments. When both the date
    // and one of those lists are broken, this order decides which error is reported.
    decoded.createdAt = iso8601Date(required(json, "createdAt"), "createdAt");
    if (const auto* arguments = optional(json, "launchArguments")) {
        within("launchArguments", [&] {
            const auto& array = requireArray(*arguments);
            for (std::size_t i = 0; i < array.size(); ++i) {
                decoded.launchArguments.push_back(string(array[i], index(i)));
            }
        });
    }
    // The profile is moved in only after all keys have decoded successfully.
    profile = std::move(decoded);
}

namespace ManagedApplicationSupport {
// Passes the adapter identifier and the application's bundle identifier as a pair to the
// two-argument check.
bool isSupported(const AppProfile& profile) noexcept {
    return isSupported(profile.adapterIdentifier, profile.application.bundleIdentifier);
}
}  // namespace ManagedApplicationSupport

}  // namespace morvanta
