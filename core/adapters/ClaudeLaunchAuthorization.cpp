/*
 * Keeps the process's in-memory record of single-use Claude launch authorisations. issue checks
 * the installation's identity, captures the issuing process and stores an authorisation that
 * expires after the TTL; consumeForManagedLaunch and evaluate each mark it used in a second map
 * under the same token, one for the adapter's check of the suspended process, one for an
 * enforcement component's observation of an exec. One mutex guards both maps, and expired entries
 * are dropped only when the next issue runs. The JSON functions at the end turn authorisations
 * into objects and back.
 */
#include "core/adapters/ClaudeLaunchAuthorization.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/foundation/MorvantaCoreError.h"
#include "core/supervision/JournalTime.h"

namespace morvanta {

namespace {

constexpr std::string_view kClaudeBundleIdentifier = "com.anthropic.claudefordesktop";
constexpr std::string_view kClaudeTeamIdentifier = "Q6L2SF6YDW";

}  // namespace

ClaudeExecutableIdentity ClaudeExecutableIdentity::from(const CodexInstallation& installation) {
    // Normalised lexically, so .../MacOS/./Claude is stored as .../MacOS/Claude, the form evaluate
    // compares exec paths against.
    const std::string path = installation.executableURL.lexically_normal().string();
    if (installation.bundleIdentifier != kClaudeBundleIdentifier ||
        installation.signingTeamIdentifier != kClaudeTeamIdentifier ||
        installation.codeDirectoryHash.empty() || installation.executableURL.empty()) {
        throw MorvantaCoreError::claudeLaunchNotAuthorized("not an authorized Claude identity");
    }
    return {installation.bundleIdentifier, installation.signingTeamIdentifier,
            installation.codeDirectoryHash, path};
}

ClaudeLaunchAuthorizationService::ClaudeLaunchAuthorizationService()
    : ClaudeLaunchAuthorizationService([] { return std::chrono::system_clock::now(); }) {}

ClaudeLaunchAuthorizationService::ClaudeLaunchAuthorizationService(Clock now)
    : now_(std::move(now)) {}

ClaudeLaunchAuthorizationService& ClaudeLaunchAuthorizationService::shared() {
    static ClaudeLaunchAuthorizationService service;
    return service;
}

ClaudeLaunchAuthorization ClaudeLaunchAuthorizationService::issue(
    const Uuid& profileID, const CodexInstallation& installation) {
    ClaudeExecutableIdentity identity = ClaudeExecutableIdentity::from(installation);
    // Captured so evaluate can require the exec's parent to be exactly this process, by pid and
    // start time.
    std::optional<LiveProcessIdentity> issuer = LiveProcessIdentity::capture(::getpid());
    if (!issuer) {
        throw MorvantaCoreError::claudeLaunchNotAuthorized("could not capture issuer identity");
    }
    // The clock is read once, so expiresAt is exactly issuedAt plus ttl_: issued at t, it expires
    // at t+15s by default.
    const auto issuedAt = now_();
    ClaudeLaunchAuthorization authorization{Uuid::random(), profileID, std::move(identity),
                                            std::move(*issuer), issuedAt,
                                            issuedAt + ttl_};
    const std::lock_guard guard(lock_);
    // Purges with the new issue time; an entry expiring exactly at that time is kept.
    purgeExpiredLocked(issuedAt);
    authorizations_.insert_or_assign(authorization.token, authorization);
    return authorization;
}

void ClaudeLaunchAuthorizationService::consumeForManagedLaunch(
    const ClaudeLaunchAuthorization& authorization) {
    const std::lock_guard guard(lock_);
    // The checks run unknown, mismatch, replay, expiry, and each failure throws before
    // consumptions_ is written, so a failed call leaves the state unchanged.
    const auto stored = authorizations_.find(authorization.token);
    if (stored == authorizations_.end()) {
        throw MorvantaCoreError::claudeLaunchNotAuthorized("unknown authorization");
    }
    // The whole stored value must equal the presented copy, so a copy with a later expiry, another
    // profile or another issuer is refused.
    if (!(stored->second == authorization)) {
        throw MorvantaCoreError::claudeLaunchNotAuthorized("authorization mismatch");
    }
    const auto expiresAt = stored->second.expiresAt;
    // A second managed consumption is a replay, but after an allowing evaluation in time it
    // succeeds any number of times and leaves the evaluateKernel record as it is.
    if (const auto consumed = consumptions_.find(authorization.token);
        consumed != consumptions_.end()) {
        // An evaluation in time already let this very process run.
        if (consumed->second.kind == AuthorizationConsumptionKind::evaluateKernel &&
            consumed->second.at <= expiresAt) {
            return;
        }
        throw MorvantaCoreError::claudeLaunchNotAuthorized("authorization replayed");
    }
    // Expiry is inclusive here: consuming at exactly expiresAt succeeds, one millisecond later
    // fails.
    const auto now = now_();
    if (now > expiresAt) {
        throw MorvantaCoreError::claudeLaunchNotAuthorized("authorization expired");
    }
    // A managedLaunch record makes any later evaluate of this token a replay.
    consumptions_.insert_or_assign(authorization.token,
                                   Consumption{AuthorizationConsumptionKind::managedLaunch, now});
}

ClaudeLaunchDecision ClaudeLaunchAuthorizationService::evaluate(
    const ClaudeExecFacts& facts, ClaudeLaunchAuthorization::Time now) noexcept {
    const std::lock_guard guard(lock_);
    // With enforcement off every exec is denied before any lookup and nothing is consumed.
    if (!enforcementActive_) {
        return ClaudeLaunchDenial::enforcementUnavailable;
    }
    bool pathKnown = false;
    const ClaudeLaunchAuthorization* candidate = nullptr;
    // Takes the first authorisation on the same path whose team and hash also match; pathKnown
    // separates an unknown executable from a known path with another signature.
    for (const auto& [token, authorization] : authorizations_) {
        if (authorization.identity.executablePath != facts.executablePath) {
            continue;
        }
        pathKnown = true;
        if (authorization.identity.teamIdentifier == facts.teamIdentifier &&
            authorization.identity.codeDirectoryHash == facts.codeDirectoryHash) {
            candidate = &authorization;
            break;
        }
    }
    if (!pathKnown) {
        return ClaudeLaunchDenial::unauthorizedExecutable;
    }
    if (candidate == nullptr) {
        return ClaudeLaunchDenial::executableIdentityMismatch;
    }
    // Exclusive, unlike consumeForManagedLaunch: an exec at exactly expiresAt is denied.
    if (!(now < candidate->expiresAt)) {
        return ClaudeLaunchDenial::authorizationExpired;
    }
    if (consumptions_.contains(candidate->token)) {
        return ClaudeLaunchDenial::authorizationReplayed;
    }
    if (facts.parentPID != candidate->issuer.pid ||
        facts.parentStartSeconds != candidate->issuer.startSeconds ||
        facts.parentStartMicroseconds != candidate->issuer.startMicroseconds) {
        return ClaudeLaunchDenial::foreignAncestry;
    }
    // Only an allowing evaluation consumes; every denial above returns without writing.
    consumptions_.insert_or_assign(candidate->token,
                                   Consumption{AuthorizationConsumptionKind::evaluateKernel, now});
    return *candidate;
}

void ClaudeLaunchAuthorizationService::setEnforcementActive(bool active) {
    const std::lock_guard guard(lock_);
    enforcementActive_ = active;
}

// Runs with lock_ held; drops authorisations that expired strictly before at, together with their
// consumption records.
void ClaudeLaunchAuthorizationService::purgeExpiredLocked(ClaudeLaunchAuthorization::Time at) {
    std::erase_if(authorizations_, [&](const auto& entry) {
        if (entry.second.expiresAt < at) {
            consumptions_.erase(entry.first);
            return true;
        }
        return false;
    });
}

void to_json(nlohmann::json& json, const ClaudeExecutableIdentity& identity) {
    json = nlohmann::json{{"bundleIdentifier", identity.bundleIdentifier},
                          {"teamIdentifier", identity.teamIdentifier},
                          {"codeDirectoryHash", identity.codeDirectoryHash},
                          {"executablePath", identity.executablePath}};
}

void from_json(const nlohmann::json& json, ClaudeExecutableIdentity& identity) {
    identity.bundleIdentifier = json.at("bundleIdentifier").get<std::string>();
    identity.teamIdentifier = json.at("teamIdentifier").get<std::string>();
    identity.codeDirectoryHash = json.at("codeDirectoryHash").get<std::string>();
    identity.executablePath = json.at("executablePath").get<std::string>();
}

namespace {

Uuid uuidAt(const nlohmann::json& json, const char* key) {
    // get_ref throws a type_error for a non-string, and unparsable text becomes an other_error, so
    // every failure is a nlohmann::json::exception.
    const auto& text = json.at(key).get_ref<const std::string&>();
    if (auto uuid = Uuid::parse(text)) {
        return *uuid;
    }
    throw nlohmann::json::other_error::create(
        501, std::string("\"") + key + "\" is not a UUID", &json);
}

ClaudeLaunchAuthorization::Time timeAt(const nlohmann::json& json, const char* key) {
    const nlohmann::json& value = json.at(key);
    // Non-numbers are refused first; a number too large for the clock, such as 1e300, yields no
    // time and is reported as out of range.
    if (!value.is_number()) {
        throw nlohmann::json::type_error::create(
            302, std::string("\"") + key + "\" is not a number", &json);
    }
    if (auto time = JournalTime::fromSecondsSince2001(value.get<double>())) {
        return *time;
    }
    throw nlohmann::json::out_of_range::create(
        406, std::string("\"") + key + "\" is not a representable time", &json);
}

}  // namespace

void to_json(nlohmann::json& json, const ClaudeLaunchAuthorization& authorization) {
    json = nlohmann::json{{"token", authorization.token.upperString()},
                          {"profileID", authorization.profileID.upperString()},
                          {"identity", authorization.identity},
                          {"issuer", authorization.issuer},
                          {"issuedAt", JournalTime::secondsSince2001(authorization.issuedAt)},
                          {"expiresAt", JournalTime::secondsSince2001(authorization.expiresAt)}};
}

void from_json(const nlohmann::json& json, ClaudeLaunchAuthorization& authorization) {
    authorization.token = uuidAt(json, "token");
    authorization.profileID = uuidAt(json, "profileID");
    authorization.identity = json.at("identity").get<ClaudeExecutableIdentity>();
    authorization.issuer = json.at("issuer").get<LiveProcessIdentity>();
    authorization.issuedAt = timeAt(json, "issuedAt");
    authorization.expiresAt = timeAt(json, "expiresAt");
}

}  // namespace morvanta
