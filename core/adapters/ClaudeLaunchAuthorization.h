#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <variant>

#include "core/foundation/CodexInstallation.h"
#include "core/foundation/LiveProcessIdentity.h"
#include "core/foundation/Uuid.h"

#include <nlohmann/json_fwd.hpp>

namespace morvanta {

// The exact Claude desktop executable an authorisation lets run.
struct ClaudeExecutableIdentity {
    std::string bundleIdentifier;
    std::string teamIdentifier;
    std::string codeDirectoryHash;
    std::string executablePath;

    // Throws claudeLaunchNotAuthorized "not an authorized Claude identity" unless the
    // installation is Claude desktop of its signing team with a hash and an executable path.
    static ClaudeExecutableIdentity from(const CodexInstallation& installation);

    bool operator==(const ClaudeExecutableIdentity&) const = default;
};

// A short-lived, single-use permission for one launch of Claude desktop.
struct ClaudeLaunchAuthorization {
    using Time = std::chrono::system_clock::time_point;

    Uuid token;
    Uuid profileID;
    ClaudeExecutableIdentity identity;
    LiveProcessIdentity issuer;
    Time issuedAt;
    Time expiresAt;

    bool operator==(const ClaudeLaunchAuthorization&) const = default;
};

// JSON forms (nothing in the program writes or reads them yet; they let an authorisation
// cross a process boundary unchanged). The identity's keys are its field names; the
// authorisation's are "token", "profileID", "identity", "issuer", "issuedAt" and
// "expiresAt", with identifiers as upper-case UUID texts and times as seconds since
// 2001-01-01, the reference date of the activity journal. Decoding requires every key and
// throws nlohmann::json::exception for anything else.
void to_json(nlohmann::json& json, const ClaudeExecutableIdentity& identity);
void from_json(const nlohmann::json& json, ClaudeExecutableIdentity& identity);
void to_json(nlohmann::json& json, const ClaudeLaunchAuthorization& authorization);
void from_json(const nlohmann::json& json, ClaudeLaunchAuthorization& authorization);

// What an enforcement component observed starting.
struct ClaudeExecFacts {
    std::string executablePath;
    std::string teamIdentifier;
    std::string codeDirectoryHash;
    std::int32_t parentPID = 0;
    std::uint64_t parentStartSeconds = 0;
    std::uint64_t parentStartMicroseconds = 0;

    bool operator==(const ClaudeExecFacts&) const = default;
};

enum class ClaudeLaunchDenial : std::uint8_t {
    enforcementUnavailable,
    unauthorizedExecutable,
    executableIdentityMismatch,
    authorizationExpired,
    authorizationReplayed,
    foreignAncestry,
};

// Allowed with the matching authorisation, or denied.
using ClaudeLaunchDecision = std::variant<ClaudeLaunchAuthorization, ClaudeLaunchDenial>;

enum class AuthorizationConsumptionKind : std::uint8_t {
    managedLaunch,   // the launch adapter's check of the suspended process
    evaluateKernel,  // an allowing evaluation
};

class ClaudeLaunchAuthorizing {
public:
    virtual ~ClaudeLaunchAuthorizing() = default;
    virtual ClaudeLaunchAuthorization issue(const Uuid& profileID,
                                            const CodexInstallation& installation) = 0;
    virtual void consumeForManagedLaunch(const ClaudeLaunchAuthorization& authorization) = 0;
    virtual ClaudeLaunchDecision evaluate(const ClaudeExecFacts& facts,
                                          ClaudeLaunchAuthorization::Time now) noexcept = 0;
    virtual void setEnforcementActive(bool active) = 0;
};

// The in-memory authority of this process. Every failure of issue and consumption is
// claudeLaunchNotAuthorized with a short reason; a failure changes nothing.
class ClaudeLaunchAuthorizationService final : public ClaudeLaunchAuthorizing {
public:
    using Clock = std::function<ClaudeLaunchAuthorization::Time()>;
    static constexpr std::chrono::seconds defaultTTL{15};

    ClaudeLaunchAuthorizationService();
    // For tests: a clock of their own. The clock must be safe to call from any thread.
    explicit ClaudeLaunchAuthorizationService(Clock now);

    // The one instance of the process, built on first use.
    static ClaudeLaunchAuthorizationService& shared();

    ClaudeLaunchAuthorization issue(const Uuid& profileID,
                                    const CodexInstallation& installation) override;
    // In time up to and including expiresAt; once only, unless an evaluation in time
    // already consumed it.
    void consumeForManagedLaunch(const ClaudeLaunchAuthorization& authorization) override;
    ClaudeLaunchDecision evaluate(const ClaudeExecFacts& facts,
                                  ClaudeLaunchAuthorization::Time now) noexcept override;
    void setEnforcementActive(bool active) override;

private:
    struct Consumption {
        AuthorizationConsumptionKind kind;
        ClaudeLaunchAuthorization::Time at;
    };

    void purgeExpiredLocked(ClaudeLaunchAuthorization::Time at);

    std::mutex lock_;
    Clock now_;
    std::chrono::milliseconds ttl_ = defaultTTL;
    bool enforcementActive_ = false;
    std::unordered_map<Uuid, ClaudeLaunchAuthorization> authorizations_;
    std::unordered_map<Uuid, Consumption> consumptions_;
};

}  // namespace morvanta
