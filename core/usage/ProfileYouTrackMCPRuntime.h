#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/foundation/ProfilePaths.h"
#include "core/foundation/Uuid.h"
#include "core/profiles/ProfileProxyConfiguration.h"
#include "core/usage/CodexMCPConfigProvisioner.h"
#include "core/usage/KeychainCredentialStores.h"
#include "core/usage/YouTrackCredentialMutationCoordinator.h"
#include "core/usage/YouTrackMCPGateway.h"

namespace morvanta {

// Ties the YouTrack integration to the life of one Codex run per profile: before the
// launch it takes a launch ticket, reads the token, starts the profile's gateway and
// writes the managed MCP block; when the run ends, or the launch fails, it undoes all of
// it and lets the token be changed again. Without a stored token a launch goes ahead
// without the integration. Calls for different profiles may overlap; the lock is never
// held while a collaborator works.
class ProfileYouTrackMCPRuntime {
public:
    // What prepare hands back to activate or rollback.
    struct Prepared {
        Uuid profileID;
        Uuid launchTicket;
        std::optional<YouTrackGatewayHandle> handle;    // absent without a token
        std::optional<CodexMCPConfigReceipt> receipt;   // absent without a token

        bool operator==(const Prepared&) const = default;
    };

    ProfileYouTrackMCPRuntime(std::shared_ptr<YouTrackCredentialStoring> credentials,
                              std::shared_ptr<YouTrackMCPGatewaySupervisor> gateway,
                              std::shared_ptr<CodexMCPConfigProvisioner> provisioner,
                              YouTrackCredentialMutationCoordinator& coordinator);
    ProfileYouTrackMCPRuntime(const ProfileYouTrackMCPRuntime&) = delete;
    ProfileYouTrackMCPRuntime& operator=(const ProfileYouTrackMCPRuntime&) = delete;

    // Everything needed before a launch. Throws youTrackCredentialMutationBlocked while a
    // token change runs, alreadyRunning while the profile is preparing or active, and the
    // errors of reconcile, the token store, the gateway and install unchanged; a failure
    // leaves no gateway, no block written by this call, and no ticket held.
    Prepared prepare(const Uuid& profileID, const ProfilePaths& paths,
                     const std::optional<ProfileProxyConfiguration>& proxy);
    // The launch succeeded as run `runID`.
    void activate(const Prepared& prepared, const Uuid& runID) noexcept;
    // The launch failed: removes the block, stops the gateway and returns the ticket, then
    // throws the removal's error, if any.
    void rollback(const Prepared& prepared, const ProfilePaths& paths);
    // The run `runID` ended, or (no run identifier) the lifecycle found no run. A stop for
    // another run than the active one does nothing.
    void stop(const Uuid& profileID, const ProfilePaths& paths, const std::optional<Uuid>& runID);

private:
    struct Active {
        YouTrackGatewayHandle handle;
        CodexMCPConfigReceipt receipt;
        Uuid runID;
    };

    void leavePreparing(const Uuid& profileID);

    std::mutex lock_;
    std::shared_ptr<YouTrackCredentialStoring> credentials_;
    std::shared_ptr<YouTrackMCPGatewaySupervisor> gateway_;
    std::shared_ptr<CodexMCPConfigProvisioner> provisioner_;
    YouTrackCredentialMutationCoordinator& coordinator_;
    std::unordered_map<Uuid, Active> active_;
    std::unordered_set<Uuid> preparing_;
};

}  // namespace morvanta
