#include "core/adapters/ClaudeLaunchAuthorization.h"

#include <unistd.h>

#include "core/foundation/MorvantaCoreError.h"

namespace morvanta {

namespace {

constexpr std::string_view kClaudeBundleIdentifier = "com.anthropic.claudefordesktop";
constexpr std::string_view kClaudeTeamIdentifier = "Q6L2SF6YDW";

}  // namespace

ClaudeExecutableIdentity ClaudeExecutableIdentity::from(const CodexInstallation& installation) {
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
    std::optional<LiveProcessIdentity> issuer = LiveProcessIdentity::capture(::getpid());
    if (!issuer) {
        throw MorvantaCoreError::claudeLaunchNotAuthorized("could not capture issuer identity");
    }
    const auto issuedAt = now_();
    ClaudeLaunchAuthorization authorization{Uuid::random(), profileID, std::move(identity),
                                            std::move(*issuer), issuedAt,
                                            issuedAt + ttl_};
    const std::lock_guard guard(lock_);
    purgeExpiredLocked(issuedAt);
    authorizations_.insert_or_assign(authorization.token, authorization);
    return authorization;
}

void ClaudeLaunchAuthorizationService::consumeForManagedLaunch(
    const ClaudeLaunchAuthorization& authorization) {
    const std::lock_guard guard(lock_);
    const auto stored = authorizations_.find(authorization.token);
    if (stored == authorizations_.end()) {
        throw MorvantaCoreError::claudeLaunchNotAuthorized("unknown authorization");
    }
    if (!(stored->second == authorization)) {
        throw MorvantaCoreError::claudeLaunchNotAuthorized("authorization mismatch");
    }
    const auto expiresAt = stored->second.expiresAt;
    if (const auto consumed = consumptions_.find(authorization.token);
        consumed != consumptions_.end()) {
        // An evaluation in time already let this very process run.
        if (consumed->second.kind == AuthorizationConsumptionKind::evaluateKernel &&
            consumed->second.at <= expiresAt) {
            return;
        }
        throw MorvantaCoreError::claudeLaunchNotAuthorized("authorization replayed");
    }
    const auto now = now_();
    if (now > expiresAt) {
        throw MorvantaCoreError::claudeLaunchNotAuthorized("authorization expired");
    }
    consumptions_.insert_or_assign(authorization.token,
                                   Consumption{AuthorizationConsumptionKind::managedLaunch, now});
}

ClaudeLaunchDecision ClaudeLaunchAuthorizationService::evaluate(
    const ClaudeExecFacts& facts, ClaudeLaunchAuthorization::Time now) noexcept {
    const std::lock_guard guard(lock_);
    if (!enforcementActive_) {
        return ClaudeLaunchDenial::enforcementUnavailable;
    }
    bool pathKnown = false;
    const ClaudeLaunchAuthorization* candidate = nullptr;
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
    consumptions_.insert_or_assign(candidate->token,
                                   Consumption{AuthorizationConsumptionKind::evaluateKernel, now});
    return *candidate;
}

void ClaudeLaunchAuthorizationService::setEnforcementActive(bool active) {
    const std::lock_guard guard(lock_);
    enforcementActive_ = active;
}

void ClaudeLaunchAuthorizationService::purgeExpiredLocked(ClaudeLaunchAuthorization::Time at) {
    std::erase_if(authorizations_, [&](const auto& entry) {
        if (entry.second.expiresAt < at) {
            consumptions_.erase(entry.first);
            return true;
        }
        return false;
    });
}

}  // namespace morvanta
