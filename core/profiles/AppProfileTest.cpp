/*
 * Google Test checks for AppProfile's JSON form, its equality, and related profile rules.
 * minimalProfile and fullProfile build the fixtures. decodeEdited writes the minimal profile to
 * JSON, applies an edit, and reads it back. decodingFailure returns the DecodingError that such an
 * edit causes. The tests cover which keys are written, a round trip through sorted pretty text,
 * optional keys that are absent or null, and the error kind and path for each bad input. They also
 * cover equality, including canonical text equivalence and catalog snapshots, the raw colour and
 * durability values, building a reference from an installation, adapter and bundle pairing, and
 * the name rule.
 */
#include "core/profiles/AppProfile.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/foundation/DecodingError.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/profiles/ProfileCatalogSnapshot.h"
#include "core/profiles/ProfileNameRule.h"

namespace morvanta {
namespace {

using namespace std::chrono;
using nlohmann::json;

const Uuid kId = *Uuid::parse("0a1b2c3d-4e5f-4a7b-8c9d-aabbccddeeff");
const Uuid kConnection = *Uuid::parse("11111111-2222-4333-8444-555555555555");
// The fixed time 2024-03-05 06:07:08 UTC, in whole seconds. It formats as "2024-03-05T06:07:08Z"
// and reads back exactly, since a fractional second would be refused on reading.
const system_clock::time_point kCreated = sys_days{2024y / March / 5} + 6h + 7min + 8s;

AppProfile minimalProfile() {
    AppProfile profile;
    profile.id = kId;
    profile.name = "Work";
    profile.color = ProfileColorToken::teal;
    // The aggregate order is displayName, bundleIdentifier, bundlePath, marketingVersion,
    // buildVersion.
    profile.application = {"Codex", "com.openai.codex", "/Applications/Codex.app", "1.2.3", "456"};
    profile.adapterIdentifier = "com.morvanta.adapter.codex";
    profile.createdAt = kCreated;
    return profile;
}

AppProfile fullProfile() {
    auto profile = minimalProfile();
    profile.proxy = ProfileProxyConfiguration(ProfileProxyScheme::socks5, "proxy.example", 1080);
    profile.proxyConnectionID = kConnection;
    profile.allowSystemRouteFallback = true;
    // B is placed before A on purpose, so the tests can see that the user's order is kept rather
    // than sorted.
    profile.environmentVariables = {{"B", "2"}, {"A", "1"}};
    profile.launchArguments = {"--b", "/tmp/a"};
    return profile;
}

// The JSON of the minimal profile with `edit` applied, read back.
AppProfile decodeEdited(const std::function<void(json&)>& edit) {
    // Converting to json calls AppProfile's to_json.
    json object = minimalProfile();
    edit(object);
    return object.get<AppProfile>();
}

// If decoding succeeds, no error exists: the test records a failure and returns a placeholder so
// the calling loop can go on checking.
DecodingError decodingFailure(const std::function<void(json&)>& edit) {
    try {
        (void)decodeEdited(edit);
    } catch (const DecodingError& error) {
        return error;
    }
    ADD_FAILURE() << "decoded";
    return DecodingError::dataCorrupted("none");
}

TEST(AppProfileTest, MinimalProfileWritesOnlyTheRequiredKeys) {
    const json object = minimalProfile();
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) {
        keys.push_back(key);
    }
    // Only the seven required keys appear, in sorted order. The minimal profile has no proxy, no
    // connection, and empty lists.
    EXPECT_EQ(keys, (std::vector<std::string>{"adapterIdentifier", "allowSystemRouteFallback",
                                              "application", "color", "createdAt", "id", "name"}));
    EXPECT_EQ(object.at("allowSystemRouteFallback"), false);
    // The lower-case kId is written in upper case.
    EXPECT_EQ(object.at("id"), "0A1B2C3D-4E5F-4A7B-8C9D-AABBCCDDEEFF");
    EXPECT_EQ(object.at("createdAt"), "2024-03-05T06:07:08Z");
    EXPECT_EQ(object.at("color"), "teal");
    EXPECT_EQ(object.at("application").size(), 5U);
}

TEST(AppProfileTest, FullProfileRoundTripsThroughSortedPrettyText) {
    const auto profile = fullProfile();
    const json object = profile;
    // kConnection has no letters, so writing it in upper case leaves it as it is.
    EXPECT_EQ(object.at("proxyConnectionID"), "11111111-2222-4333-8444-555555555555");
    EXPECT_EQ(object.at("proxy"), json::parse(R"({"host":"proxy.example","port":1080,"scheme":"socks5"})"));
    EXPECT_EQ(object.at("environmentVariables"),
              json::parse(R"([{"name":"B","value":"2"},{"name":"A","value":"1"}])"));
    EXPECT_EQ(object.at("launchArguments"), json::parse(R"(["--b","/tmp/a"])"));

    const std::string text = object.dump(2);
    // In sorted output, "adapterIdentifier" comes before "application".
    EXPECT_LT(text.find("\"adapterIdentifier\""), text.find("\"application\""));  // keys sorted
    EXPECT_NE(text.find("\"/tmp/a\""), std::string::npos);                      // "/" not escaped
    // Reading the pretty-printed text back gives a profile equal to the one written.
    EXPECT_EQ(json::parse(text).get<AppProfile>(), profile);
}

TEST(AppProfileTest, AbsentOrNullOptionalKeysReadAsEmpty) {
    // The first pass erases the optional keys and the second sets them to null. Both must decode
    // to the minimal profile.
    for (const bool asNull : {false, true}) {
        const auto profile = decodeEdited([&](json& object) {
            for (const char* key : {"allowSystemRouteFallback", "environmentVariables", "launchArguments",
                                    "proxy", "proxyConnectionID"}) {
                if (asNull) {
                    object[key] = nullptr;
                } else {
                    object.erase(key);
                }
            }
        });
        EXPECT_EQ(profile, minimalProfile()) << asNull;
        EXPECT_FALSE(profile.allowSystemRouteFallback);
        EXPECT_FALSE(profile.proxy);
        EXPECT_TRUE(profile.environmentVariables.empty());
        EXPECT_TRUE(profile.launchArguments.empty());
    }
    // Keys the record does not know are left to the catalog's shape check.
    EXPECT_EQ(decodeEdited([](json& object) { object["extra"] = 1; }), minimalProfile());
    // A stored upper-case proxy host comes back in lower case.
    const auto proxied = decodeEdited([](json& object) {
        // The host is stored in mixed case. The test expects it to come back lower-cased once the
        // proxy is read.
        object["proxy"] = json::parse(R"({"scheme":"http","host":"PROXY.Example","port":3128})");
    });
    EXPECT_EQ(proxied.proxy->host(), "proxy.example");
}

TEST(AppProfileTest, DecodingFailuresNameTheirKey) {
    using Kind = DecodingError::Kind;
    struct Case {
        const char* label;
        std::function<void(json&)> edit;
        Kind kind;
        std::string path;
        std::string description;  // empty: not checked
    };
    // A missing top-level key has an empty path and names the key in its description. "bundlePath"
    // missing inside application has path "application". A mistyped buildVersion has the deeper
    // path "application.buildVersion".
    const std::vector<Case> cases = {
        {"unknown colour", [](json& o) { o["color"] = "purple"; }, Kind::dataCorrupted, "color", ""},
        {"upper-case colour", [](json& o) { o["color"] = "GRAY"; }, Kind::dataCorrupted, "color", ""},
        {"colour of the wrong type", [](json& o) { o["color"] = 3; }, Kind::typeMismatch, "color", ""},
        {"missing name", [](json& o) { o.erase("name"); }, Kind::keyNotFound, "", "No value for key \"name\"."},
        {"null id", [](json& o) { o["id"] = nullptr; }, Kind::valueNotFound, "id", ""},
        {"malformed id", [](json& o) { o["id"] = "0A1B2C3D"; }, Kind::dataCorrupted, "id", ""},
        {"malformed connection id", [](json& o) { o["proxyConnectionID"] = "x"; }, Kind::dataCorrupted,
         "proxyConnectionID", ""},
        {"application field missing", [](json& o) { o["application"].erase("bundlePath"); }, Kind::keyNotFound,
         "application", "No value for key \"bundlePath\"."},
        {"application field mistyped", [](json& o) { o["application"]["buildVersion"] = 456; },
         Kind::typeMismatch, "application.buildVersion", ""},
        {"proxy with port 0", [](json& o) { o["proxy"] = {{"scheme", "http"}, {"host", "p.example"}, {"port", 0}}; },
         Kind::dataCorrupted, "proxy", "Invalid proxy configuration."},
        {"proxy with a refused host",
         [](json& o) { o["proxy"] = {{"scheme", "http"}, {"host", "my_proxy"}, {"port", 8080}}; },
         Kind::dataCorrupted, "proxy", "Invalid proxy configuration."},
        {"proxy port as a string",
         [](json& o) { o["proxy"] = {{"scheme", "socks5"}, {"host", "p.example"}, {"port", "1080"}}; },
         Kind::dataCorrupted, "proxy", "Invalid proxy configuration."},
        {"fallback as a string", [](json& o) { o["allowSystemRouteFallback"] = "true"; }, Kind::typeMismatch,
         "allowSystemRouteFallback", ""},
        {"variable value mistyped",
         [](json& o) { o["environmentVariables"] = json::parse(R"([{"name":"A","value":"1"},{"name":"B","value":2}])"); },
         Kind::typeMismatch, "environmentVariables[1].value", ""},
        {"variables not an array", [](json& o) { o["environmentVariables"] = "A=1"; }, Kind::typeMismatch,
         "environmentVariables", ""},
        {"argument mistyped", [](json& o) { o["launchArguments"] = json::parse(R"(["a", 1])"); },
         Kind::typeMismatch, "launchArguments[1]", ""},
        {"date with fraction", [](json& o) { o["createdAt"] = "2024-03-05T06:07:08.5Z"; }, Kind::dataCorrupted,
         "createdAt", "Expected date string to be ISO8601-formatted."},
        {"date as seconds", [](json& o) { o["createdAt"] = 1700000000; }, Kind::typeMismatch, "createdAt", ""},
        // Keys are read in a fixed order and the first failure is reported.
        {"colour before proxy",
         [](json& o) {
             // colour is read before proxy, so the colour error is the one reported.
             o["color"] = "GRAY";
             o["proxy"] = 1;
         },
         Kind::dataCorrupted, "color", ""},
        {"variables before date",
         [](json& o) {
             // environmentVariables is read before createdAt, so the list error wins over the bad
             // date.
             o["createdAt"] = "yesterday";
             o["environmentVariables"] = 1;
         },
         Kind::typeMismatch, "environmentVariables", ""},
        {"date before arguments",
         [](json& o) {
             // createdAt is read before launchArguments, so the date error wins.
             o["createdAt"] = "yesterday";
             o["launchArguments"] = 1;
         },
         Kind::dataCorrupted, "createdAt", ""},
        {"not an object", [](json& o) { o = json::array(); }, Kind::typeMismatch, "", ""},
    };
    // Each case is checked for kind and path. The description is checked only where one is given.
    for (const auto& c : cases) {
        const auto error = decodingFailure(c.edit);
        EXPECT_EQ(error.kind(), c.kind) << c.label;
        EXPECT_EQ(error.codingPath(), c.path) << c.label;
        if (!c.description.empty()) {
            EXPECT_EQ(error.debugDescription(), c.description) << c.label;
        }
    }
    // The path reads well inside a containing document.
    const auto nested = decodingFailure([](json& o) { o["application"]["buildVersion"] = 1; });
    // prefixed() adds segments in front of the path: "[0]" joins without a dot and "profiles"
    // joins with one. This gives "profiles[0].application.buildVersion" in what().
    EXPECT_STREQ(nested.prefixed("[0]").prefixed("profiles").what(),
                 "Expected a string. (at profiles[0].application.buildVersion)");
}

TEST(AppProfileTest, Equality) {
    const auto base = fullProfile();
    EXPECT_EQ(base, fullProfile());

    auto reorderedArguments = base;
    // Swapping the two arguments makes the profiles unequal, so list order is part of equality.
    std::swap(reorderedArguments.launchArguments[0], reorderedArguments.launchArguments[1]);
    EXPECT_NE(reorderedArguments, base);

    auto reorderedVariables = base;
    std::swap(reorderedVariables.environmentVariables[0], reorderedVariables.environmentVariables[1]);
    EXPECT_NE(reorderedVariables, base);

    auto noProxy = base;
    noProxy.proxy.reset();
    EXPECT_NE(noProxy, base);

    auto otherPort = base;
    otherPort.proxy = ProfileProxyConfiguration(ProfileProxyScheme::socks5, "proxy.example", 1081);
    EXPECT_NE(otherPort, base);

    auto later = base;
    // One nanosecond of difference is enough, because time points are compared exactly.
    later.createdAt += 1ns;  // exact time points
    EXPECT_NE(later, base);

    // Texts compare by canonical equivalence.
    auto composed = base;
    // U+00E9 and "e" followed by U+0301 are canonically equivalent, so the composed and decomposed
    // profiles below compare equal.
    composed.name = "\u00e9";
    composed.launchArguments = {"caf\u00e9"};
    composed.application.displayName = "Caf\u00e9";
    auto decomposed = base;
    decomposed.name = "e\u0301";
    decomposed.launchArguments = {"cafe\u0301"};
    decomposed.application.displayName = "Cafe\u0301";
    EXPECT_EQ(composed, decomposed);
    // A bare "e" is not equivalent to U+00E9, so the profiles differ again.
    decomposed.name = "e";
    EXPECT_NE(composed, decomposed);

    const auto other = minimalProfile();
    // Snapshot equality depends on the order of the profiles and on the durability value.
    EXPECT_EQ((ProfileCatalogSnapshot{{base, other}, ProfileCatalogDurability::confirmed}),
              (ProfileCatalogSnapshot{{base, other}, ProfileCatalogDurability::confirmed}));
    EXPECT_NE((ProfileCatalogSnapshot{{base, other}, ProfileCatalogDurability::confirmed}),
              (ProfileCatalogSnapshot{{other, base}, ProfileCatalogDurability::confirmed}));
    EXPECT_NE((ProfileCatalogSnapshot{{base}, ProfileCatalogDurability::confirmed}),
              (ProfileCatalogSnapshot{{base}, ProfileCatalogDurability::unconfirmed}));
}

TEST(AppProfileTest, ColourAndDurabilityRawValues) {
    std::vector<std::string> raw;
    // kProfileColorTokenAllCases follows the table's order, and each raw value must parse back to
    // its own case.
    for (const auto color : kProfileColorTokenAllCases) {
        raw.emplace_back(toRaw(color));
        EXPECT_EQ(profileColorTokenFromRaw(raw.back()), color);
    }
    EXPECT_EQ(raw, (std::vector<std::string>{"violet", "blue", "teal", "yellow", "orange", "red", "pink", "gray"}));
    // Raw matching is case-sensitive, so "Gray" is refused.
    EXPECT_FALSE(profileColorTokenFromRaw("Gray"));
    EXPECT_EQ(profileCatalogDurabilityFromRaw("unconfirmed"), ProfileCatalogDurability::unconfirmed);
    EXPECT_FALSE(profileCatalogDurabilityFromRaw("Confirmed"));
    EXPECT_EQ(json(ProfileCatalogDurability::confirmed), "confirmed");
    // A durability text that is not known throws DecodingError when read from JSON.
    EXPECT_THROW((void)json("maybe").get<ProfileCatalogDurability>(), DecodingError);
}

TEST(AppProfileTest, ApplicationReferenceFromAnInstallation) {
    CodexInstallation installation;
    // The trailing slash is removed in the reference, and the space in the name is kept.
    installation.bundleURL = "/Applications/My Codex.app/";
    installation.displayName = "Codex";
    installation.bundleIdentifier = "com.openai.codex";
    installation.marketingVersion = "1.2.3";
    installation.buildVersion = "456";
    installation.executableURL = "/Applications/My Codex.app/Contents/MacOS/Codex";
    const auto reference = ProfileApplicationReference::fromInstallation(installation);
    EXPECT_EQ(reference, (ProfileApplicationReference{"Codex", "com.openai.codex", "/Applications/My Codex.app",
                                                      "1.2.3", "456"}));
    // "%25" is part of the file name and is not decoded to "%".
    installation.bundleURL = "/Applications/100%25.app";  // a real name, kept as it is
    EXPECT_EQ(ProfileApplicationReference::fromInstallation(installation).bundlePath, "/Applications/100%25.app");
}

TEST(AppProfileTest, SupportedProfilesPairAdapterAndBundle) {
    auto profile = fullProfile();
    profile.adapterIdentifier = "com.morvanta.adapter.claude";
    profile.application.bundleIdentifier = "com.google.Chrome";
    // The claude adapter paired with the Chrome bundle is unsupported. The chrome adapter with
    // "com.google.Chrome" is supported, but the lower-case "com.google.chrome" is not, so bundle
    // identifiers are compared case-sensitively.
    EXPECT_FALSE(ManagedApplicationSupport::isSupported(profile));
    profile.adapterIdentifier = "com.morvanta.adapter.chrome";
    EXPECT_TRUE(ManagedApplicationSupport::isSupported(profile));
    profile.application.bundleIdentifier = "com.google.chrome";
    EXPECT_FALSE(ManagedApplicationSupport::isSupported(profile));
}

TEST(AppProfileTest, NameRuleCountsCharactersAfterTrimming) {
    std::string sixty;
    for (int i = 0; i < 60; ++i) {
        sixty += "\U0001F469\U0001F3FD\u200D\U0001F4BB";  // woman technologist, skin tone: 15 bytes, 1 character
    }
    // The leading space and newline and the trailing U+3000 are trimmed. The remaining sixty
    // characters (900 bytes) are accepted unchanged.
    EXPECT_EQ(ProfileNameRule::validated(" \n" + sixty + "\u3000"), sixty);
    const auto refused = [](const std::string& name) {
        try {
            (void)ProfileNameRule::validated(name);
        } catch (const MorvantaCoreError& error) {
            return error == MorvantaCoreError::invalidProfileName();
        }
        return false;
    };
    // One more character makes 61 after trimming, which is refused.
    EXPECT_TRUE(refused(sixty + "\U0001F600"));
    EXPECT_TRUE(refused(std::string(61, 'a')));
    EXPECT_FALSE(refused(std::string(60, 'a')));
    // An empty name is refused, and so is one made only of whitespace such as tab and U+2028.
    EXPECT_TRUE(refused(""));
    EXPECT_TRUE(refused(" \t\u2028 "));
    EXPECT_FALSE(refused(std::string(59, 'e') + "e\u0301"));  // 60 characters, 62 bytes
}

}  // namespace
}  // namespace morvanta
