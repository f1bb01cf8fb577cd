/*
 * Checks ProfileDraft's validation and loading against concrete inputs, and the order in which a
 * ReducedProfileStore refuses what it cannot hold. Helpers build a draft on the proxy route and
 * reduce its validation to either "port N" or the error text. This lets one table cover canonical,
 * malformed and out-of-range ports, with messages compared word for word. Row identifiers come
 * from SequentialUuidSource, so loaded rows can be compared whole. A store subclass that counts
 * its createReduced calls shows that every refusal happens before any creation.
 */
#include "app/ProfileDraft.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ReducedProfileStore.h"
#include "core/foundation/ManagedApplicationSupport.h"
#include "core/foundation/MorvantaCoreError.h"
#include "testing/app/SequentialUuidSource.h"

namespace morvanta {
namespace {

using testing::SequentialUuidSource;

const Uuid kDraftID = SequentialUuidSource::nth(100);
const Uuid kConnectionID = SequentialUuidSource::nth(200);

constexpr char kWholeNumber[] = "Proxy port must be a whole number between 1 and 65535.";
constexpr char kRange[] = "Proxy port must be between 1 and 65535.";
constexpr char kHost[] = "Proxy host must be a valid ASCII hostname or IP address.";

ProfileDraft proxyDraft(std::string host, std::string port) {
    ProfileDraft draft(kDraftID, "Work", ProfileColorToken::blue);
    draft.networkRoute = ProfileDraft::NetworkRoute::proxy;
    draft.proxyHost = std::move(host);
    draft.proxyPort = std::move(port);
    return draft;
}

// The error the proxy validation gives, or "port N" when it passes.
std::string proxyOutcome(const ProfileDraft& draft) {
    try {
        const auto proxy = draft.validatedProxy();
        return proxy ? "port " + std::to_string(proxy->port()) : "none";
    } catch (const MorvantaCoreError& error) {
        EXPECT_EQ(error.kind(), MorvantaCoreError::Case::invalidProxyConfiguration);
        return error.errorDescription();
    }
}

TEST(ProfileDraftTest, OnlyTheCanonicalSpellingOfAPortInRangePasses) {
    struct Case {
        std::string port;
        std::string expected;
    };
    // Two kinds of failure are told apart. Text that is not canonical decimal gets the
    // whole-number message. Text that parses canonically but lies outside 1 to 65535 gets the
    // range message, even at the int64 extremes.
    const std::vector<Case> cases{
        {"8080", "port 8080"},
        {"1", "port 1"},
        {"65535", "port 65535"},
        {"08080", kWholeNumber},
        {"+8080", kWholeNumber},
        {" 8080", kWholeNumber},
        {"8080 ", kWholeNumber},
        {"-0", kWholeNumber},
        {"", kWholeNumber},
        {"+", kWholeNumber},
        {"80a", kWholeNumber},
        {"８０８０", kWholeNumber},  // full-width digits
        {"12345678901234567890", kWholeNumber},  // beyond 64 bits
        {"-9223372036854775809", kWholeNumber},
        {"0", kRange},
        {"-1", kRange},
        {"65536", kRange},
        {"-9223372036854775808", kRange},
        {"9223372036854775807", kRange},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(proxyOutcome(proxyDraft("proxy.example", c.port)), c.expected) << "\"" << c.port << "\"";
        // The route is valid exactly when the expected outcome starts with "port". rfind with
        // position 0 is a prefix test.
        EXPECT_EQ(proxyDraft("proxy.example", c.port).isNetworkRouteValid(), c.expected.rfind("port", 0) == 0);
    }
}

// The port is judged first: "bad host" is reported only when the port is fine. A passing host
// comes back trimmed and lower-cased, so " Proxy.Example " becomes "proxy.example".
TEST(ProfileDraftTest, TheHostIsJudgedAfterThePortAndNormalised) {
    EXPECT_EQ(proxyOutcome(proxyDraft("bad host", "8080")), kHost);
    EXPECT_EQ(proxyOutcome(proxyDraft("bad host", "0")), kRange);
    EXPECT_EQ(proxyOutcome(proxyDraft("bad host", "08080")), kWholeNumber);
    EXPECT_EQ(proxyDraft(" Proxy.Example ", "8080").validatedProxy()->host(), "proxy.example");
}

// Only the selected route's fields count.
TEST(ProfileDraftTest, TheRouteDecidesWhichFieldsAreJudged) {
    // The proxy fields stay invalid throughout. Only the chosen route decides whether they are
    // looked at.
    ProfileDraft draft = proxyDraft("bad host", "nonsense");
    draft.networkRoute = ProfileDraft::NetworkRoute::system;
    EXPECT_EQ(draft.validatedProxy(), std::nullopt);
    EXPECT_TRUE(draft.isProfileSettingsValid());

    draft.networkRoute = ProfileDraft::NetworkRoute::vless;
    EXPECT_EQ(draft.validatedProxy(), std::nullopt);
    EXPECT_FALSE(draft.isNetworkRouteValid());
    draft.proxyConnectionID = kConnectionID;  // whether it still exists is not asked here
    EXPECT_TRUE(draft.isProfileSettingsValid());

    draft.networkRoute = ProfileDraft::NetworkRoute::proxy;
    // Back on the proxy route, the "nonsense" port fails again.
    EXPECT_FALSE(draft.isProfileSettingsValid());
}

// Sixty thumbs-up emoji with a skin tone are 480 bytes and 120 scalars, yet they pass. The
// sixty-first fails, as does the sixty-first ASCII letter. Surrounding spaces, tabs and newlines
// are trimmed before counting, so a blank name counts as empty.
TEST(ProfileDraftTest, TheNameCountsUserPerceivedCharactersAfterTrimming) {
    std::string sixty;
    for (int i = 0; i < 60; ++i) {
        sixty += "👍🏽";  // one character of two scalars, eight bytes
    }
    struct Case {
        std::string name;
        bool valid;
    };
    const std::vector<Case> cases{
        {sixty, true},
        {sixty + "👍🏽", false},
        {"  \n" + std::string(60, 'a') + " \t", true},
        {std::string(61, 'a'), false},
        {"x", true},
        {" \n\t ", false},
        {"", false},
    };
    for (const Case& c : cases) {
        ProfileDraft draft(kDraftID, c.name, ProfileColorToken::violet);
        EXPECT_EQ(draft.isProfileSettingsValid(), c.valid) << c.name;
    }
}

// A Claude profile with one environment variable and one argument, and with neither a proxy nor a
// connection, so it loads on the system route.
AppProfile savedProfile() {
    AppProfile profile;
    profile.id = kDraftID;
    profile.name = "Saved";
    profile.color = ProfileColorToken::teal;
    profile.adapterIdentifier = std::string(ManagedApplicationSupport::claudeAdapterIdentifier);
    profile.environmentVariables = {{"API_KEY", "secret"}};
    profile.launchArguments = {"--flag"};
    return profile;
}

TEST(ProfileDraftTest, ASavedProfileFillsTheFormWithoutShowingStoredValues) {
    AppProfile manual = savedProfile();
    manual.proxy = ProfileProxyConfiguration(ProfileProxyScheme::socks5, "proxy.example", 1080);
    manual.proxyConnectionID = kConnectionID;  // copied whatever the route
    SequentialUuidSource rows;
    // The sequence starts at 1, so the environment row gets nth(1) and the argument row gets
    // nth(2).
    const ProfileDraft draft(manual, [&rows] { return rows.next(); });
    EXPECT_EQ(draft.application, ProfileDraft::Application::claude);
    EXPECT_EQ(draft.networkRoute, ProfileDraft::NetworkRoute::proxy);
    EXPECT_EQ(draft.proxyScheme, ProfileProxyScheme::socks5);
    EXPECT_EQ(draft.proxyHost, "proxy.example");
    EXPECT_EQ(draft.proxyPort, "1080");
    EXPECT_EQ(draft.proxyConnectionID, kConnectionID);
    EXPECT_EQ(draft.step, 1);
    ASSERT_EQ(draft.environmentVariables.size(), 1u);
    EXPECT_EQ(draft.environmentVariables[0],
              (ProfileEnvironmentVariableDraft{SequentialUuidSource::nth(1), "API_KEY", "", "secret"}));
    EXPECT_EQ(draft.launchArguments,
              (std::vector<ProfileLaunchArgumentDraft>{{SequentialUuidSource::nth(2), "--flag"}}));
    EXPECT_EQ(draft.validatedEnvironmentVariables(),
              (std::vector<ProfileEnvironmentVariable>{{"API_KEY", "secret"}}));

    // A preserved value wins over whatever was typed into the row.
    ProfileDraft typed = draft;
    typed.environmentVariables[0].value = "typed";
    EXPECT_EQ(typed.validatedEnvironmentVariables()[0].value, "secret");

    AppProfile vless = savedProfile();
    vless.proxyConnectionID = kConnectionID;
    // The default freshID is used here, since only the route and the untouched proxy defaults are
    // compared.
    const ProfileDraft vlessDraft(vless);
    EXPECT_EQ(vlessDraft.networkRoute, ProfileDraft::NetworkRoute::vless);
    // Loading a VLESS profile leaves the proxy fields at their fresh-form defaults.
    EXPECT_EQ(vlessDraft.proxyScheme, ProfileProxyScheme::http);
    EXPECT_EQ(vlessDraft.proxyHost, "");
    EXPECT_EQ(vlessDraft.proxyPort, "8080");

    EXPECT_EQ(ProfileDraft(savedProfile()).networkRoute, ProfileDraft::NetworkRoute::system);
}

// Names and values reach the environment and argument rules exactly as typed. A leading space in a
// name is refused, while spaces around a value are kept. An empty argument is refused with the
// message below.
TEST(ProfileDraftTest, RowsArePassedToTheProfileRulesUntrimmed) {
    ProfileDraft draft(kDraftID, "Work", ProfileColorToken::violet);
    draft.environmentVariables = {{SequentialUuidSource::nth(1), " NAME", "v", std::nullopt}};
    EXPECT_FALSE(draft.isEnvironmentValid());
    EXPECT_FALSE(draft.isProfileSettingsValid());
    draft.environmentVariables = {{SequentialUuidSource::nth(1), "NAME", " v ", std::nullopt}};
    EXPECT_EQ(draft.validatedEnvironmentVariables()[0].value, " v ");
    draft.launchArguments = {{SequentialUuidSource::nth(2), ""}};
    EXPECT_FALSE(draft.areLaunchArgumentsValid());
    try {
        (void)draft.validatedLaunchArguments();
        ADD_FAILURE() << "an empty argument passed";
    } catch (const MorvantaCoreError& error) {
        EXPECT_EQ(error.errorDescription(), "Arguments cannot be empty or contain a null byte.");
    }
}

TEST(ProfileDraftTest, AdapterIdentifiersMapToApplicationsWithCodexForTheRest) {
    using App = ProfileDraft::Application;
    EXPECT_EQ(ProfileDraft::applicationFor(ManagedApplicationSupport::claudeAdapterIdentifier), App::claude);
    EXPECT_EQ(ProfileDraft::applicationFor(ManagedApplicationSupport::zcodeAdapterIdentifier), App::zcode);
    EXPECT_EQ(ProfileDraft::applicationFor(ManagedApplicationSupport::chromeAdapterIdentifier), App::chrome);
    EXPECT_EQ(ProfileDraft::applicationFor(ManagedApplicationSupport::codexAdapterIdentifier), App::codex);
    // The match is case-sensitive, so this identifier falls through to codex. fromRaw is also
    // case-sensitive, as "VLESS" shows below.
    EXPECT_EQ(ProfileDraft::applicationFor("com.morvanta.adapter.CLAUDE"), App::codex);
    EXPECT_EQ(kProfileDraftApplicationTable.fromRaw("zcode"), App::zcode);
    EXPECT_EQ(kProfileDraftNetworkRouteTable.fromRaw("VLESS"), std::nullopt);
}

// The defaulted equality covers the wizard step and fields of routes that are not selected.
TEST(ProfileDraftTest, EveryFieldTakesPartInEquality) {
    const ProfileDraft draft(kDraftID, "Work", ProfileColorToken::violet);
    ProfileDraft next = draft;
    next.step = 2;
    EXPECT_NE(draft, next);
    next = draft;
    next.proxyPort = "8081";  // an unused route's field too
    EXPECT_NE(draft, next);
}

// Refuses every update, and only counts calls to createReduced, returning a profile that carries
// nothing but the draft identifier.
class RecordingReducedStore final : public ReducedProfileStore {
public:
    mutable int reducedCreations = 0;

    [[nodiscard]] const std::filesystem::path& baseDirectory() const override { return base_; }
    [[nodiscard]] ProfileCatalogSnapshot load() const override { return {}; }
    AppProfile update(const Uuid& profileID, std::string_view, ProfileColorToken,
                      const std::optional<ProfileProxyConfiguration>&, const std::optional<Uuid>&,
                      bool, const std::vector<ProfileEnvironmentVariable>&,
                      const std::vector<std::string>&) const override {
        throw MorvantaCoreError::profileUpdateBlocked(profileID);
    }
    void deleteProfile(const Uuid&, bool) const override {}

protected:
    AppProfile createReduced(const Uuid& draftID, std::string_view, ProfileColorToken,
                             const CodexInstallation&,
                             const std::optional<ProfileProxyConfiguration>&) const override {
        ++reducedCreations;
        AppProfile profile;
        profile.id = draftID;
        return profile;
    }

private:
    std::filesystem::path base_ = "/nonexistent";
};

TEST(ReducedProfileStoreTest, RefusesWhatItCannotStoreInOrder) {
    const RecordingReducedStore store;
    const CodexInstallation installation{};
    struct Case {
        std::vector<std::string> arguments;
        std::vector<ProfileEnvironmentVariable> variables;
        std::optional<Uuid> connection;
        bool fallback;
        std::string expected;
    };
    // The refusals come in a fixed order: arguments first, then environment variables, then VLESS.
    // The last two cases show that either a connection or the system-route fallback alone triggers
    // the VLESS refusal.
    const std::vector<Case> cases{
        {{"--a"}, {{"A", "1"}}, kConnectionID, true, "Arguments are unavailable in this profile store."},
        {{}, {{"A", "1"}}, kConnectionID, true, "Environment variables are unavailable in this profile store."},
        {{}, {}, kConnectionID, false, "Invalid profile catalog: VLESS profiles are unavailable in this store."},
        {{}, {}, std::nullopt, true, "Invalid profile catalog: VLESS profiles are unavailable in this store."},
    };
    for (const Case& c : cases) {
        try {
            (void)store.create(kDraftID, "Work", ProfileColorToken::violet, installation, std::nullopt,
                               c.connection, c.fallback, c.variables, c.arguments);
            ADD_FAILURE() << "accepted: " << c.expected;
        } catch (const MorvantaCoreError& error) {
            EXPECT_EQ(error.errorDescription(), c.expected);
        }
    }
    // None of the refused calls reached createReduced.
    EXPECT_EQ(store.reducedCreations, 0);
    // The overload without connection, fallback, variables or arguments is accepted, and it
    // reaches createReduced exactly once.
    EXPECT_EQ(store.create(kDraftID, "Work", ProfileColorToken::violet, installation, std::nullopt).id,
              kDraftID);
    EXPECT_EQ(store.reducedCreations, 1);
}

}  // namespace
}  // namespace morvanta
