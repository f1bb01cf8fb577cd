#include "app/AppUpdateFeed.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/foundation/Base64.h"
#include "core/foundation/DecodingError.h"
#include "testing/adapters/FixtureBundle.h"
#include "testing/app/UpdateControllerDoubles.h"

namespace morvanta {
namespace {

using testing::sampleUpdateRelease;
using testing::TestSigningKey;
using testing::updateEnvelope;
using testing::updateManifestJson;

constexpr double kNow = 1'767'225'600 + 3'600;  // an hour after the sample's publication
constexpr char kSystem[] = "14.0.0";
constexpr char kFeed[] = "https://updates.example.test/morvanta/feed.json";

TEST(AppUpdateConfiguration, ReadsBothKeysOrNeitherAndRefusesEverythingElse) {
    const std::string key = Base64::encode(std::string(32, '\x01'));
    const std::string keyWithBreak = key.substr(0, 20) + "\n" + key.substr(20);
    struct Case {
        const char* name;
        AppBundleInfo info;
        bool configured;  // else: none when `valid`, invalidConfiguration otherwise
        bool valid;
    };
    const std::vector<Case> cases{
        {"neither key", {{"CFBundleVersion", std::string("7")}}, false, true},
        {"a port", {{kAppUpdateFeedURLKey, std::string("https://updates.example.test:8443/feed.json")}, {kAppUpdatePublicKeyKey, key}}, true, true},
        {"no path", {{kAppUpdateFeedURLKey, std::string("https://updates.example.test")}, {kAppUpdatePublicKeyKey, key}}, true, true},
        {"an @ in the path", {{kAppUpdateFeedURLKey, std::string("https://updates.example.test/@morvanta/feed.json")}, {kAppUpdatePublicKeyKey, key}}, true, true},
        {"a deep path", {{kAppUpdateFeedURLKey, std::string("https://updates.example.test/a/b/c.json")}, {kAppUpdatePublicKeyKey, key}}, true, true},
        {"the feed alone", {{kAppUpdateFeedURLKey, std::string(kFeed)}}, false, false},
        {"the key alone", {{kAppUpdatePublicKeyKey, key}}, false, false},
        {"http", {{kAppUpdateFeedURLKey, std::string("http://updates.example.test/feed.json")}, {kAppUpdatePublicKeyKey, key}}, false, false},
        {"HTTPS in capitals", {{kAppUpdateFeedURLKey, std::string("HTTPS://updates.example.test/feed.json")}, {kAppUpdatePublicKeyKey, key}}, false, false},
        {"a query", {{kAppUpdateFeedURLKey, std::string(kFeed) + "?channel=stable"}, {kAppUpdatePublicKeyKey, key}}, false, false},
        {"an empty query", {{kAppUpdateFeedURLKey, std::string(kFeed) + "?"}, {kAppUpdatePublicKeyKey, key}}, false, false},
        {"a fragment", {{kAppUpdateFeedURLKey, std::string(kFeed) + "#top"}, {kAppUpdatePublicKeyKey, key}}, false, false},
        {"an empty fragment", {{kAppUpdateFeedURLKey, std::string(kFeed) + "#"}, {kAppUpdatePublicKeyKey, key}}, false, false},
        {"user credentials", {{kAppUpdateFeedURLKey, std::string("https://user:secret@updates.example.test/feed.json")}, {kAppUpdatePublicKeyKey, key}}, false, false},
        {"no host", {{kAppUpdateFeedURLKey, std::string("https:///feed.json")}, {kAppUpdatePublicKeyKey, key}}, false, false},
        {"not a URL", {{kAppUpdateFeedURLKey, std::string("https://updates example/feed")}, {kAppUpdatePublicKeyKey, key}}, false, false},
        {"a 31-byte key", {{kAppUpdateFeedURLKey, std::string(kFeed)}, {kAppUpdatePublicKeyKey, Base64::encode(std::string(31, '\x01'))}}, false, false},
        {"a 33-byte key", {{kAppUpdateFeedURLKey, std::string(kFeed)}, {kAppUpdatePublicKeyKey, Base64::encode(std::string(33, '\x01'))}}, false, false},
        {"a key with a line break", {{kAppUpdateFeedURLKey, std::string(kFeed)}, {kAppUpdatePublicKeyKey, keyWithBreak}}, false, false},
        {"a feed that is not a string", {{kAppUpdateFeedURLKey, std::monostate()}, {kAppUpdatePublicKeyKey, key}}, false, false},
        {"a key that is not a string", {{kAppUpdateFeedURLKey, std::string(kFeed)}, {kAppUpdatePublicKeyKey, std::monostate()}}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<AppUpdateConfiguration> configuration;
        const auto failure = testing::updateFailureOf([&] { configuration = AppUpdateConfiguration::from(c.info); });
        if (!c.valid) {
            EXPECT_EQ(failure, AppUpdateError::invalidConfiguration);
            continue;
        }
        EXPECT_EQ(failure, std::nullopt);
        EXPECT_EQ(configuration.has_value(), c.configured);
        if (configuration) {
            EXPECT_EQ(configuration->feedURL, std::get<std::string>(c.info.at(kAppUpdateFeedURLKey)));
            EXPECT_EQ(configuration->publicKey, std::string(32, '\x01'));
        }
    }
}

// User information is refused before the host only; every refusal says why.
TEST(AppUpdateConfiguration, TheSafeAddressRuleRefusesUserInformationNotAnAtInThePath) {
    constexpr const char* userInformation = "it names user information before the host";
    const struct {
        const char* address;
        const char* reason;  // none: safe
    } cases[] = {
        {"https://updates.example.test/@morvanta/feed.json", nullptr},
        {"https://updates.example.test/a/b@c.json", nullptr},
        {"https://updates.example.test:8443/@/feed.json", nullptr},
        {"https://user@updates.example.test/feed.json", userInformation},
        {"https://user:secret@updates.example.test/feed.json", userInformation},
        {"https://@updates.example.test/feed.json", userInformation},
        {"https://updates.example.test@elsewhere.test/feed.json", userInformation},
        {"https://updates.example.test:8443@elsewhere.test/@/feed.json", userInformation},
        {"http://updates.example.test/@feed.json", "it is not an https address"},
        {"https://updates.example.test/feed.json?@x", "it has a query"},
        {"https://updates.example.test/feed.json#@x", "it has a fragment"},
        {"https:///@feed.json", "it has no host"},
        {"https://updates example.test/@feed.json", "it is not a valid address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const std::optional<std::string_view> reason = AppUpdateConfiguration::unsafeReason(c.address);
        EXPECT_EQ(reason, c.reason == nullptr ? std::nullopt : std::optional<std::string_view>(c.reason));
        EXPECT_EQ(AppUpdateConfiguration::isSafeURL(c.address), c.reason == nullptr);
    }
}

TEST(AppUpdateConfiguration, NumericVersionsAreOneToFourGroupsOfOneToSixDigits) {
    const std::vector<std::pair<const char*, bool>> cases{
        {"1", true},       {"1.2.3.4", true},  {"123456.0", true}, {"0.0.0", true},  {"1.2.3.4.5", false},
        {"1234567", false}, {"1..2", false},    {"v1.2", false},    {"1.2.", false},  {".1", false},
        {"", false},        {"1.2-beta", false}, {" 1.2", false},   {"1,2", false},
    };
    for (const auto& [text, numeric] : cases) {
        EXPECT_EQ(AppUpdateConfiguration::numericVersion(text), numeric) << text;
    }
}

class AppUpdateReleaseTest : public ::testing::Test {
protected:
    std::string envelopeOf(const AppUpdateRelease& release) const {
        const std::string payload = updateManifestJson(release);
        return updateEnvelope(payload, key_.sign(payload));
    }
    AppUpdateRelease authenticate(std::string_view envelope, std::string_view system = kSystem) const {
        return AppUpdateRelease::authenticate(envelope, configuration_, kNow, system, AppUpdateSystemVersion{});
    }

    TestSigningKey key_ = TestSigningKey::generate();
    AppUpdateConfiguration configuration_ = AppUpdateConfiguration::make(kFeed, key_.publicKey);
};

// One field changed at a time, at the edges of its rule; the rest of the sample passes.
TEST_F(AppUpdateReleaseTest, FieldRulesAtTheirBoundaries) {
    using Change = std::function<void(AppUpdateRelease&)>;
    const double published = sampleUpdateRelease().publishedAt;
    struct Case {
        const char* name;
        Change change;
        bool accepted;
    };
    const std::vector<Case> cases{
        {"the sample", [](AppUpdateRelease&) {}, true},
        {"expiry exactly 30 days after publication", [=](AppUpdateRelease& r) { r.expiresAt = published + 2'592'000; }, true},
        {"expiry later than 30 days", [=](AppUpdateRelease& r) { r.expiresAt = published + 2'592'000.5; }, false},
        {"expiry before publication", [=](AppUpdateRelease& r) { r.expiresAt = published - 1; }, false},
        {"publication at now + 300", [](AppUpdateRelease& r) { r.publishedAt = kNow + 300; r.expiresAt = kNow + 86'400; }, true},
        {"publication after now + 300", [](AppUpdateRelease& r) { r.publishedAt = kNow + 300.5; r.expiresAt = kNow + 86'400; }, false},
        {"publication at 0", [](AppUpdateRelease& r) { r.publishedAt = 0; r.expiresAt = kNow + 60; }, false},
        {"now equal to expiry", [](AppUpdateRelease& r) { r.expiresAt = kNow; }, false},
        {"notes of 8000 bytes", [](AppUpdateRelease& r) { r.notes = std::string(8000, 'a'); }, true},
        {"notes of 2700 three-byte characters", [](AppUpdateRelease& r) {
             r.notes.clear();
             for (int i = 0; i < 2700; ++i) r.notes += "\xE8\xAA\x9E";
         }, false},
        {"size 0", [](AppUpdateRelease& r) { r.size = 0; }, false},
        {"size 1", [](AppUpdateRelease& r) { r.size = 1; }, true},
        {"size 2^30", [](AppUpdateRelease& r) { r.size = 1'073'741'824; }, true},
        {"size 2^30 + 1", [](AppUpdateRelease& r) { r.size = 1'073'741'825; }, false},
        {"minimum system 13.6", [](AppUpdateRelease& r) { r.minimumSystemVersion = "13.6"; }, true},
        {"minimum system 14", [](AppUpdateRelease& r) { r.minimumSystemVersion = "14"; }, true},
        {"minimum system 14.0.0", [](AppUpdateRelease& r) { r.minimumSystemVersion = "14.0.0"; }, true},
        {"minimum system 14.0.1", [](AppUpdateRelease& r) { r.minimumSystemVersion = "14.0.1"; }, false},
        {"minimum system 14.0.0.0", [](AppUpdateRelease& r) { r.minimumSystemVersion = "14.0.0.0"; }, false},
        {"minimum system 9.9 (digits by value)", [](AppUpdateRelease& r) { r.minimumSystemVersion = "9.9"; }, true},
        {"minimum system not numeric", [](AppUpdateRelease& r) { r.minimumSystemVersion = "14.x"; }, false},
        {"version 1.2.3.4", [](AppUpdateRelease& r) { r.version = "1.2.3.4"; }, true},
        {"version 1.2.3.4.5", [](AppUpdateRelease& r) { r.version = "1.2.3.4.5"; }, false},
        {"version 1234567", [](AppUpdateRelease& r) { r.version = "1234567"; }, false},
        {"version 1..2", [](AppUpdateRelease& r) { r.version = "1..2"; }, false},
        {"version v1.2", [](AppUpdateRelease& r) { r.version = "v1.2"; }, false},
        {"build 0", [](AppUpdateRelease& r) { r.build = 0; }, false},
        {"the largest build", [](AppUpdateRelease& r) { r.build = UINT64_MAX; }, true},
        {"schema 2", [](AppUpdateRelease& r) { r.schemaVersion = 2; }, false},
        {"another bundle in other letter case", [](AppUpdateRelease& r) { r.bundleIdentifier = "io.github.lumenfold.Morvanta"; }, false},
        {"channel beta", [](AppUpdateRelease& r) { r.channel = "beta"; }, false},
        {"a download ending in .DEB", [](AppUpdateRelease& r) { r.downloadURL = "https://updates.example.test/Morvanta.DEB"; }, true},
        {"a download ending in .dmg", [](AppUpdateRelease& r) { r.downloadURL = "https://updates.example.test/Morvanta.dmg"; }, false},
        {"a download with a query", [](AppUpdateRelease& r) { r.downloadURL = "https://updates.example.test/Morvanta.deb?x=1"; }, false},
        {"a download over http", [](AppUpdateRelease& r) { r.downloadURL = "http://updates.example.test/Morvanta.deb"; }, false},
        {"a download named only .deb", [](AppUpdateRelease& r) { r.downloadURL = "https://updates.example.test/.deb"; }, false},
        {"a digest in capitals", [](AppUpdateRelease& r) { r.sha256 = std::string(64, 'F'); }, true},
        {"a digest of 63 digits", [](AppUpdateRelease& r) { r.sha256 = std::string(63, 'a'); }, false},
        {"a digest of 65 digits", [](AppUpdateRelease& r) { r.sha256 = std::string(65, 'a'); }, false},
        {"a digest with a g", [](AppUpdateRelease& r) { r.sha256 = std::string(63, 'a') + "g"; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppUpdateRelease release = sampleUpdateRelease();
        c.change(release);
        const std::string envelope = envelopeOf(release);
        std::optional<AppUpdateRelease> authenticated;
        const auto failure = testing::updateFailureOf([&] { authenticated = authenticate(envelope); });
        if (c.accepted) {
            EXPECT_EQ(failure, std::nullopt);
            EXPECT_EQ(authenticated, release);
        } else {
            EXPECT_EQ(failure, AppUpdateError::invalidManifest);
        }
    }
}

TEST_F(AppUpdateReleaseTest, TheSignatureIsCheckedOverThePayloadBeforeAnythingElse) {
    const std::string payload = updateManifestJson(sampleUpdateRelease());
    const std::string signature = key_.sign(payload);
    std::string changed = payload;
    changed[changed.find("1.4.0")] = '2';
    // A payload that is not even a manifest fails on its signature, not on its content.
    const std::string garbage = "not JSON at all";
    const TestSigningKey other = TestSigningKey::generate();
    struct Case {
        const char* name;
        std::string envelope;
    };
    const std::vector<Case> cases{
        {"a payload changed after signing", updateEnvelope(changed, signature)},
        {"a 63-byte signature", updateEnvelope(payload, signature.substr(0, 63))},
        {"a 65-byte signature", updateEnvelope(payload, signature + "x")},
        {"another key's signature", updateEnvelope(payload, other.sign(payload))},
        {"an unsigned payload that is no manifest", updateEnvelope(garbage, signature)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(testing::updateFailureOf([&] { (void)authenticate(c.envelope); }), AppUpdateError::invalidSignature) << c.name;
    }
}

// The cap holds whatever the signature says: padding that JSON ignores makes the envelope
// exactly 131072 bytes (accepted) or one more (refused).
TEST_F(AppUpdateReleaseTest, AnEnvelopeOverTheCapIsRefusedEvenWithAValidSignature) {
    const std::string envelope = envelopeOf(sampleUpdateRelease());
    const std::string atCap = envelope + std::string(kAppUpdateEnvelopeMaximumBytes - envelope.size(), ' ');
    EXPECT_EQ(authenticate(atCap), sampleUpdateRelease());
    EXPECT_EQ(testing::updateFailureOf([&] { (void)authenticate(atCap + " "); }), AppUpdateError::invalidManifest);
}

// Numbers are read as written: a build above 2^53 keeps every digit; a fraction, a
// negative or a text where a number belongs is a decoding error, as is a missing key.
TEST_F(AppUpdateReleaseTest, SignedPayloadsThatAreNotManifestsFailToDecode) {
    const std::string good = updateManifestJson(sampleUpdateRelease());
    const auto replaced = [&good](std::string_view from, std::string_view to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const std::string exact = replaced("\"build\":42", "\"build\":9007199254740993");
    EXPECT_EQ(authenticate(updateEnvelope(exact, key_.sign(exact))).build, 9'007'199'254'740'993U);

    for (const std::string& payload : {replaced("\"build\":42", "\"build\":42.5"), replaced("\"build\":42", "\"build\":-42"),
                                        replaced("\"size\":48000000", "\"size\":\"48000000\""),
                                        replaced("\"channel\":\"stable\",", ""),
                                        replaced("\"build\":42", "\"build\":18446744073709551616")}) {
        SCOPED_TRACE(payload);
        EXPECT_THROW((void)authenticate(updateEnvelope(payload, key_.sign(payload))), DecodingError);
    }
    const std::string notJson = "{\"payload\": ";
    EXPECT_THROW((void)authenticate(notJson), nlohmann::json::parse_error);
    const std::string noSignature = R"({"payload":"e30="})";
    EXPECT_THROW((void)authenticate(noSignature), DecodingError);
    const std::string notBase64 = R"({"payload":"e30","signature":"AAAA"})";
    EXPECT_THROW((void)authenticate(notBase64), DecodingError);
}

// The system's descriptive text stands for its numeric version; without a numeric
// version (no VERSION_ID) nothing passes.
TEST_F(AppUpdateReleaseTest, TheSystemsDescriptiveTextIsComparedAsItsNumericVersion) {
    const AppUpdateSystemVersion bookworm{"Debian GNU/Linux 12 (bookworm)", "12.0.0"};
    const AppUpdateSystemVersion unversioned{"Debian GNU/Linux trixie/sid", std::nullopt};
    AppUpdateRelease release = sampleUpdateRelease();
    const auto outcome = [&](const AppUpdateSystemVersion& system, std::string_view text) {
        return testing::updateFailureOf([&] {
            (void)AppUpdateRelease::authenticate(envelopeOf(release), configuration_, kNow, text, system);
        });
    };
    release.minimumSystemVersion = "12";
    EXPECT_EQ(outcome(bookworm, bookworm.descriptive), std::nullopt);
    release.minimumSystemVersion = "12.1";
    EXPECT_EQ(outcome(bookworm, bookworm.descriptive), AppUpdateError::invalidManifest);
    EXPECT_EQ(outcome(bookworm, "12.1"), std::nullopt);  // another text is taken as it is
    release.minimumSystemVersion = "1";
    EXPECT_EQ(outcome(unversioned, unversioned.descriptive), AppUpdateError::invalidManifest);
    EXPECT_EQ(outcome(AppUpdateSystemVersion{}, ""), AppUpdateError::invalidManifest);
}

TEST(AppUpdateSystemVersion, ReadsPrettyNameAndPadsVersionID) {
    struct Case {
        const char* text;
        AppUpdateSystemVersion expected;
    };
    const std::vector<Case> cases{
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
         {"Debian GNU/Linux 12 (bookworm)", "12.0.0"}},
        {"# comment\nVERSION_ID=22.04\nPRETTY_NAME='Ubuntu 22.04.4 LTS'", {"Ubuntu 22.04.4 LTS", "22.4.0"}},
        {"PRETTY_NAME=\"Fedora \\\"Forty\\\"\"\nVERSION_ID=40.1.2\n", {"Fedora \"Forty\"", "40.1.2"}},
        {"PRETTY_NAME=\"Debian GNU/Linux trixie/sid\"\n", {"Debian GNU/Linux trixie/sid", std::nullopt}},
        {"PRETTY_NAME=Arch\nVERSION_ID=rolling\n", {"Arch", std::nullopt}},
        {"PRETTY_NAME=Odd\nVERSION_ID=1.2.3.4\n", {"Odd", std::nullopt}},
        {"", {"", std::nullopt}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AppUpdateSystemVersion::parseOsRelease(c.text), c.expected) << c.text;
    }
}

}  // namespace
}  // namespace morvanta
