/*
 * Tests the authorisation service through its public calls, with a clock the test sets by hand so
 * expiry boundaries are hit to the millisecond. They cover what issue records and refuses, the
 * inclusive expiry and single use of managed consumption, refusal of altered copies, purging only
 * on the next issue, the ordered rules of evaluate with their exclusive expiry, how the two kinds
 * of consumption interact, and the JSON round trip.
 */
#include "core/adapters/ClaudeLaunchAuthorization.h"

#include <unistd.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/foundation/MorvantaCoreError.h"

namespace morvanta {
namespace {

using namespace std::chrono_literals;
using Time = ClaudeLaunchAuthorization::Time;

// A fixed instant after the clock's epoch; authorisations are issued at it unless the clock is
// moved first.
const Time kStart = Time{} + std::chrono::hours(24 * 20000);

CodexInstallation claudeInstallation() {
    CodexInstallation installation;
    installation.bundleURL = "/Applications/Claude.app";
    installation.bundleIdentifier = "com.anthropic.claudefordesktop";
    installation.signingTeamIdentifier = "Q6L2SF6YDW";
    installation.codeDirectoryHash = "0123456789abcdef0123456789abcdef01234567";
    // The "." segment checks that issue stores the normalised path.
    installation.executableURL = "/Applications/Claude.app/Contents/MacOS/./Claude";
    return installation;
}

// A service whose clock the test moves by hand.
struct Authority {
    // Atomic because the service's clock must be callable from any thread; declared before service
    // so it is initialised before the clock, whose lambda captures this, can read it.
    std::atomic<Time::rep> ticks{kStart.time_since_epoch().count()};
    ClaudeLaunchAuthorizationService service{
        [this] { return Time{Time::duration{ticks.load()}}; }};

    void at(Time time) { ticks = time.time_since_epoch().count(); }
};

// Returns nullopt on success, otherwise the error description, checking on the way that the kind
// is claudeLaunchNotAuthorized.
std::optional<std::string> consumeReason(ClaudeLaunchAuthorizing& service,
                                         const ClaudeLaunchAuthorization& authorization) {
    try {
        service.consumeForManagedLaunch(authorization);
        return std::nullopt;
    } catch (const MorvantaCoreError& error) {
        EXPECT_EQ(error.kind(), MorvantaCoreError::Case::claudeLaunchNotAuthorized);
        return error.errorDescription();
    }
}

std::string message(std::string_view reason) {
    // The full description that wraps each short reason.
    return "Claude launch is not authorized: " + std::string(reason) + ".";
}

TEST(ClaudeLaunchAuthorizationTest, IssueRecordsTheExecutableTheIssuerAndFifteenSeconds) {
    Authority authority;
    const Uuid profile = Uuid::random();
    const auto authorization = authority.service.issue(profile, claudeInstallation());
    EXPECT_EQ(authorization.profileID, profile);
    EXPECT_EQ(authorization.identity.executablePath, "/Applications/Claude.app/Contents/MacOS/Claude");
    EXPECT_EQ(authorization.identity.teamIdentifier, "Q6L2SF6YDW");
    // The issuer is this test process itself.
    EXPECT_EQ(authorization.issuer, LiveProcessIdentity::capture(::getpid()));
    EXPECT_EQ(authorization.issuedAt, kStart);
    EXPECT_EQ(authorization.expiresAt, kStart + 15s);
    // Each issue gets a fresh token, even for the same profile and installation.
    EXPECT_NE(authority.service.issue(profile, claudeInstallation()).token, authorization.token);
}

TEST(ClaudeLaunchAuthorizationTest, IssueRefusesEverythingButClaudeOfItsTeam) {
    struct Case {
        const char* name;
        void (*change)(CodexInstallation&);
    };
    // Each case changes one field of a valid installation; all five fail with the same reason.
    const Case cases[] = {
        {"codex", [](CodexInstallation& i) { i.bundleIdentifier = "com.openai.codex"; }},
        {"chrome", [](CodexInstallation& i) { i.bundleIdentifier = "com.google.Chrome"; }},
        {"other team", [](CodexInstallation& i) { i.signingTeamIdentifier = "EQHXZ8M8AV"; }},
        {"no hash", [](CodexInstallation& i) { i.codeDirectoryHash.clear(); }},
        {"no executable", [](CodexInstallation& i) { i.executableURL.clear(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Authority authority;
        auto installation = claudeInstallation();
        c.change(installation);
        try {
            (void)authority.service.issue(Uuid::random(), installation);
            ADD_FAILURE() << "issued";
        } catch (const MorvantaCoreError& error) {
            EXPECT_EQ(error.errorDescription(), message("not an authorized Claude identity"));
        }
    }
}

TEST(ClaudeLaunchAuthorizationTest, ManagedConsumptionFollowsTheClockAndIsSingleUse) {
    struct Case {
        const char* name;
        std::chrono::milliseconds consumeAfter;
        std::optional<std::string> first;
    };
    // Issued at kStart, consumption at kStart+15000ms passes and at kStart+15001ms fails.
    const Case cases[] = {
        {"at once", 0ms, std::nullopt},
        {"exactly at expiry", 15000ms, std::nullopt},
        {"a millisecond late", 15001ms, "authorization expired"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Authority authority;
        const auto authorization = authority.service.issue(Uuid::random(), claudeInstallation());
        authority.at(kStart + c.consumeAfter);
        const auto first = consumeReason(authority.service, authorization);
        EXPECT_EQ(first, c.first ? std::optional(message(*c.first)) : std::nullopt);
        // A failure changes nothing; a success cannot be repeated.
        EXPECT_EQ(consumeReason(authority.service, authorization),
                  message(c.first ? *c.first : "authorization replayed"));
    }
}

TEST(ClaudeLaunchAuthorizationTest, ConsumptionOfAChangedCopyIsAMismatch) {
    struct Case {
        const char* name;
        void (*change)(ClaudeLaunchAuthorization&);
    };
    // Every field takes part in the defaulted equality, so a change to any one, down to one
    // microsecond of the issuer's start, makes the copy a mismatch.
    const Case cases[] = {
        {"later expiry", [](ClaudeLaunchAuthorization& a) { a.expiresAt += 60s; }},
        {"issued at", [](ClaudeLaunchAuthorization& a) { a.issuedAt -= 1ms; }},
        {"profile", [](ClaudeLaunchAuthorization& a) { a.profileID = Uuid::random(); }},
        {"hash", [](ClaudeLaunchAuthorization& a) { a.identity.codeDirectoryHash += "0"; }},
        {"path", [](ClaudeLaunchAuthorization& a) { a.identity.executablePath += "x"; }},
        {"issuer start", [](ClaudeLaunchAuthorization& a) { ++a.issuer.startMicroseconds; }},
        {"issuer boot", [](ClaudeLaunchAuthorization& a) { a.issuer.bootSessionID.clear(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Authority authority;
        const auto authorization = authority.service.issue(Uuid::random(), claudeInstallation());
        auto copy = authorization;
        c.change(copy);
        EXPECT_EQ(consumeReason(authority.service, copy), message("authorization mismatch"));
        // The original still consumes afterwards, so the mismatch consumed nothing.
        EXPECT_EQ(consumeReason(authority.service, authorization), std::nullopt);
    }
    Authority authority;
    auto stranger = authority.service.issue(Uuid::random(), claudeInstallation());
    // A token the service never issued is unknown, not a mismatch.
    stranger.token = Uuid::random();
    EXPECT_EQ(consumeReason(authority.service, stranger), message("unknown authorization"));
}

TEST(ClaudeLaunchAuthorizationTest, OnlyTheNextIssuePurgesAnExpiredAuthorization) {
    Authority authority;
    const auto old = authority.service.issue(Uuid::random(), claudeInstallation());
    authority.at(kStart + 15001ms);
    // The expired entry stays stored, so the same reason comes twice; the issue at kStart+15001ms
    // removes it because its expiry, kStart+15s, is strictly earlier.
    EXPECT_EQ(consumeReason(authority.service, old), message("authorization expired"));
    EXPECT_EQ(consumeReason(authority.service, old), message("authorization expired"));
    const auto fresh = authority.service.issue(Uuid::random(), claudeInstallation());
    EXPECT_EQ(consumeReason(authority.service, old), message("unknown authorization"));
    EXPECT_EQ(consumeReason(authority.service, fresh), std::nullopt);
}

TEST(ClaudeLaunchAuthorizationTest, IssueAtExactlyTheExpiryKeepsTheOlderOne) {
    Authority authority;
    const auto old = authority.service.issue(Uuid::random(), claudeInstallation());
    // This issue purges at kStart+15s, equal to the old expiry, so the old one survives and
    // consuming it at that instant is still in time.
    authority.at(kStart + 15s);
    (void)authority.service.issue(Uuid::random(), claudeInstallation());
    EXPECT_EQ(consumeReason(authority.service, old), std::nullopt);
}

// Facts matching the authorisation on every compared field; a case changes one field to reach one
// rule.
ClaudeExecFacts factsFor(const ClaudeLaunchAuthorization& authorization) {
    return {authorization.identity.executablePath, authorization.identity.teamIdentifier,
            authorization.identity.codeDirectoryHash, authorization.issuer.pid,
            authorization.issuer.startSeconds, authorization.issuer.startMicroseconds};
}

TEST(ClaudeLaunchAuthorizationTest, EvaluationWithEnforcementOffAlwaysDenies) {
    Authority authority;
    // A new service starts with enforcement off.
    const auto authorization = authority.service.issue(Uuid::random(), claudeInstallation());
    const ClaudeLaunchDecision decision = authority.service.evaluate(factsFor(authorization), kStart);
    EXPECT_EQ(decision, ClaudeLaunchDecision(ClaudeLaunchDenial::enforcementUnavailable));
    // A denial consumed nothing.
    EXPECT_EQ(consumeReason(authority.service, authorization), std::nullopt);
}

TEST(ClaudeLaunchAuthorizationTest, EvaluationWithEnforcementOnAppliesItsRulesInOrder) {
    struct Case {
        const char* name;
        void (*change)(ClaudeExecFacts&);
        std::chrono::milliseconds at;
        std::optional<ClaudeLaunchDenial> denial;
    };
    // Rules apply in the order path, signature, expiry, replay, ancestry. Expiry is exclusive
    // here: 14999ms is allowed, 15000ms denied. A right path with another hash or team is a
    // mismatch, not an unknown executable.
    const Case cases[] = {
        {"allowed", [](ClaudeExecFacts&) {}, 14999ms, std::nullopt},
        {"unknown path", [](ClaudeExecFacts& f) { f.executablePath = "/usr/bin/true"; }, 0ms,
         ClaudeLaunchDenial::unauthorizedExecutable},
        {"other hash", [](ClaudeExecFacts& f) { f.codeDirectoryHash = "ff"; }, 0ms,
         ClaudeLaunchDenial::executableIdentityMismatch},
        {"other team", [](ClaudeExecFacts& f) { f.teamIdentifier = "EQHXZ8M8AV"; }, 0ms,
         ClaudeLaunchDenial::executableIdentityMismatch},
        {"exactly at expiry", [](ClaudeExecFacts&) {}, 15000ms,
         ClaudeLaunchDenial::authorizationExpired},
        {"parent started later", [](ClaudeExecFacts& f) { ++f.parentStartMicroseconds; }, 0ms,
         ClaudeLaunchDenial::foreignAncestry},
        {"other parent", [](ClaudeExecFacts& f) { ++f.parentPID; }, 0ms,
         ClaudeLaunchDenial::foreignAncestry},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Authority authority;
        authority.service.setEnforcementActive(true);
        const auto authorization = authority.service.issue(Uuid::random(), claudeInstallation());
        auto facts = factsFor(authorization);
        c.change(facts);
        const auto decision = authority.service.evaluate(facts, kStart + c.at);
        if (c.denial) {
            EXPECT_EQ(decision, ClaudeLaunchDecision(*c.denial));
            // Each denial leaves the authorisation free for the adapter to consume.
            EXPECT_EQ(consumeReason(authority.service, authorization), std::nullopt);
        } else {
            EXPECT_EQ(decision, ClaudeLaunchDecision(authorization));
            // The allowing evaluation consumed the token, so the same facts again are a replay.
            EXPECT_EQ(authority.service.evaluate(facts, kStart + c.at),
                      ClaudeLaunchDecision(ClaudeLaunchDenial::authorizationReplayed));
            // The launch it allowed may still be consumed by the adapter, more than once.
            EXPECT_EQ(consumeReason(authority.service, authorization), std::nullopt);
            EXPECT_EQ(consumeReason(authority.service, authorization), std::nullopt);
        }
    }
}

TEST(ClaudeLaunchAuthorizationTest, AManagedLaunchMakesALaterEvaluationAReplay) {
    Authority authority;
    authority.service.setEnforcementActive(true);
    const auto authorization = authority.service.issue(Uuid::random(), claudeInstallation());
    // The reverse order of the previous test: a managed consumption first turns the later
    // evaluation into a replay.
    EXPECT_EQ(consumeReason(authority.service, authorization), std::nullopt);
    EXPECT_EQ(authority.service.evaluate(factsFor(authorization), kStart),
              ClaudeLaunchDecision(ClaudeLaunchDenial::authorizationReplayed));
    // The enforcement check precedes every other rule, so the same facts now get
    // enforcementUnavailable.
    authority.service.setEnforcementActive(false);
    EXPECT_EQ(authority.service.evaluate(factsFor(authorization), kStart),
              ClaudeLaunchDecision(ClaudeLaunchDenial::enforcementUnavailable));
}

// The JSON form carries an authorisation across unchanged, and refuses anything partial.
TEST(ClaudeLaunchAuthorizationJson, RoundTripsAndRefusesWhatIsMissingOrMalformed) {
    const auto issuer = LiveProcessIdentity::capture(::getpid());
    ASSERT_TRUE(issuer);
    // Fixed identifiers and times with a fraction of a second, so equality after the round trip
    // shows the seconds form keeps them exactly.
    const ClaudeLaunchAuthorization authorization{
        *Uuid::parse("A1B2C3D4-E5F6-4789-8ABC-DEF012345678"),
        *Uuid::parse("3F2504E0-4F89-11D3-9A0C-0305E82C3301"),
        ClaudeExecutableIdentity::from(claudeInstallation()),
        *issuer,
        kStart + 250ms,
        kStart + 15250ms};
    const nlohmann::json json = authorization;
    EXPECT_EQ(json.at("token"), "A1B2C3D4-E5F6-4789-8ABC-DEF012345678");
    EXPECT_EQ(json.at("identity").size(), 4U);
    // One identity key per field; the issuer's own JSON form has seven keys.
    EXPECT_EQ(json.at("issuer").size(), 7U);
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) {
        keys.push_back(key);
    }
    // Keys come back sorted because nlohmann::json keeps objects in a std::map by default, not in
    // insertion order.
    EXPECT_EQ(keys, (std::vector<std::string>{"expiresAt", "identity", "issuedAt", "issuer",
                                              "profileID", "token"}));
    EXPECT_EQ(json.get<ClaudeLaunchAuthorization>(), authorization);
    // Dumping to text and parsing back also restores an equal value, so these times survive as
    // doubles.
    EXPECT_EQ(nlohmann::json::parse(json.dump()).get<ClaudeLaunchAuthorization>(), authorization);

    // Each case breaks one thing: a missing key at the top or nested, a token that is not a UUID,
    // a time given as text, and a number beyond representable times; every one must throw a
    // nlohmann::json::exception.
    const std::vector<std::pair<std::string, std::function<void(nlohmann::json&)>>> broken = {
        {"no token", [](nlohmann::json& j) { j.erase("token"); }},
        {"token not a UUID", [](nlohmann::json& j) { j["token"] = "token"; }},
        {"no identity hash", [](nlohmann::json& j) { j["identity"].erase("codeDirectoryHash"); }},
        {"issuer without pid", [](nlohmann::json& j) { j["issuer"].erase("pid"); }},
        {"time as text", [](nlohmann::json& j) { j["issuedAt"] = "now"; }},
        {"time beyond the clock", [](nlohmann::json& j) { j["expiresAt"] = 1e300; }},
    };
    for (const auto& [name, breakIt] : broken) {
        nlohmann::json copy = json;
        breakIt(copy);
        EXPECT_THROW((void)copy.get<ClaudeLaunchAuthorization>(), nlohmann::json::exception)
            << name;
    }
}

}  // namespace
}  // namespace morvanta
