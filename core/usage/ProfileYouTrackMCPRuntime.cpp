/*
 * Carries one profile's integration through prepare, then activate or rollback, then stop. prepare
 * takes a launch ticket from the coordinator and marks the profile in `preparing_` under `lock_`.
 * It then, unlocked, reconciles leftover config, reads the token, starts a gateway and installs
 * the managed block. activate moves the result into `active_` and hands the ticket over to the
 * run; rollback and stop undo the work in reverse and release the hold. `lock_` only guards the
 * two containers, so the provisioner, gateway and coordinator always run with it released.
 */
#include "core/usage/ProfileYouTrackMCPRuntime.h"

#include <exception>
#include <string>
#include <utility>

namespace morvanta {
namespace {

// The user changed config.toml while the run held its block.
bool isEditedBlock(const MorvantaCoreError& error) {
    // `get_if` gives null when the payload holds another alternative, so only a string detail is
    // compared against the edited-block text.
    const auto* detail = std::get_if<std::string>(&error.payload());
    return error.kind() == MorvantaCoreError::Case::youTrackMCPConfigurationFailed && detail != nullptr &&
           *detail == CodexMCPConfigDetail::managedConfigChangedDuringRun;
}

}  // namespace

ProfileYouTrackMCPRuntime::ProfileYouTrackMCPRuntime(std::shared_ptr<YouTrackCredentialStoring> credentials,
                                                     std::shared_ptr<YouTrackMCPGatewaySupervisor> gateway,
                                                     std::shared_ptr<CodexMCPConfigProvisioner> provisioner,
                                                     YouTrackCredentialMutationCoordinator& coordinator)
    : credentials_(std::move(credentials)),
      gateway_(std::move(gateway)),
      provisioner_(std::move(provisioner)),
      coordinator_(coordinator) {}

// Called on every path that gives up a preparation, so a failed or finished launch never blocks
// the next prepare of the same profile.
void ProfileYouTrackMCPRuntime::leavePreparing(const Uuid& profileID) {
    const std::lock_guard guard(lock_);
    preparing_.erase(profileID);
}

ProfileYouTrackMCPRuntime::Prepared ProfileYouTrackMCPRuntime::prepare(
    const Uuid& profileID, const ProfilePaths& paths, const std::optional<ProfileProxyConfiguration>& proxy) {
    // The ticket is taken before any state changes. If a token change is running, beginLaunch
    // throws here and nothing else is touched. Every later failure must return this ticket.
    const Uuid ticket = coordinator_.beginLaunch();
    {
        std::unique_lock guard(lock_);
        // The lock is dropped before calling the coordinator, keeping the rule that no
        // collaborator runs under `lock_`.
        if (active_.contains(profileID) || preparing_.contains(profileID)) {
            guard.unlock();
            coordinator_.finishLaunch(ticket, std::nullopt);
            throw MorvantaCoreError::alreadyRunning(profileID);
        }
        // Keeps a second launch of the profile out while the collaborators work unlocked.
        preparing_.insert(profileID);
    }
    try {
        // Runs even without a token, so a block left by an earlier run is removed whether or not
        // the integration is used this time.
        provisioner_->reconcile(paths);  // a block a crashed run left behind
        // Without a token, the result has neither handle nor receipt. The profile stays in
        // `preparing_` and the ticket stays held until activate or rollback.
        if (credentials_->status() == YouTrackCredentialStatus::notConfigured) {
            return Prepared{profileID, ticket, std::nullopt, std::nullopt};
        }
        const std::string token = credentials_->readToken();
        const YouTrackGatewayHandle handle = gateway_->start(profileID, token, proxy);
        std::optional<CodexMCPConfigReceipt> receipt;
        // If install fails, the gateway just started is stopped here. The outer catch then clears
        // the preparing mark and returns the ticket, so the failure leaves nothing running.
        try {
            receipt = provisioner_->install(paths, handle.generation, handle.port, handle.capability);
        } catch (...) {
            gateway_->stop(handle);
            throw;
        }
        return Prepared{profileID, ticket, handle, std::move(receipt)};
    } catch (...) {
        leavePreparing(profileID);
        coordinator_.finishLaunch(ticket, std::nullopt);
        throw;
    }
}

// A prepare without a token records nothing, so only its preparing mark and ticket are released.
// The tests show this leaves the token free to change.
void ProfileYouTrackMCPRuntime::activate(const Prepared& prepared, const Uuid& runID) noexcept {
    if (!prepared.handle || !prepared.receipt) {
        leavePreparing(prepared.profileID);
        coordinator_.finishLaunch(prepared.launchTicket, std::nullopt);
        return;
    }
    std::optional<Active> replaced;
    {
        const std::lock_guard guard(lock_);
        preparing_.erase(prepared.profileID);
        // Any entry already stored for the profile is replaced. Its gateway is stopped only after
        // the lock is released.
        const auto found = active_.find(prepared.profileID);
        if (found != active_.end()) {
            replaced = std::move(found->second);
            active_.erase(found);
        }
        active_.emplace(prepared.profileID, Active{*prepared.handle, *prepared.receipt, runID});
    }
    // Passing the profile id turns the launch's hold on the token into the run's hold, which lasts
    // until finishRun. The tests show the token stays locked across activate.
    coordinator_.finishLaunch(prepared.launchTicket, prepared.profileID);
    if (replaced) {
        gateway_->stop(replaced->handle);
    }
}

// A removal error is held back so that the gateway stop, the preparing release and the ticket
// return all still happen; it is rethrown last.
void ProfileYouTrackMCPRuntime::rollback(const Prepared& prepared, const ProfilePaths& paths) {
    std::exception_ptr removal;
    if (prepared.receipt) {
        try {
            provisioner_->remove(paths, *prepared.receipt);
        } catch (...) {
            removal = std::current_exception();
        }
    }
    if (prepared.handle) {
        gateway_->stop(*prepared.handle);
    }
    leavePreparing(prepared.profileID);
    coordinator_.finishLaunch(prepared.launchTicket, std::nullopt);
    if (removal) {
        std::rethrow_exception(removal);
    }
}

void ProfileYouTrackMCPRuntime::stop(const Uuid& profileID, const ProfilePaths& paths,
                                     const std::optional<Uuid>& runID) {
    std::optional<Active> entry;
    {
        const std::lock_guard guard(lock_);
        if (const auto found = active_.find(profileID); found != active_.end()) {
            // The entry is copied so the removal can run unlocked. Another thread may change
            // `active_` meanwhile, which is why release checks again.
            entry = found->second;
        }
    }
    if (!entry) {
        // With no active run, only a leftover block is stripped. The tests show a missing config
        // directory is not created.
        provisioner_->reconcile(paths);
        return;
    }
    if (!runID || *runID != entry->runID) {
        return;  // a stop for another run never tears down the current one
    }
    const auto release = [&] {
        {
            const std::lock_guard guard(lock_);
            const auto found = active_.find(profileID);
            // The entry is erased only if it still holds the same gateway generation, so an
            // activation made for a newer run during the removal is kept.
            if (found != active_.end() && found->second.handle.generation == entry->handle.generation) {
                active_.erase(found);
            }
        }
        coordinator_.finishRun(profileID);
    };
    try {
        provisioner_->remove(paths, entry->receipt);
    } catch (const MorvantaCoreError& error) {
        gateway_->stop(entry->handle);
        if (isEditedBlock(error)) {
            // The run is over whatever the user did to the file: a retry could never
            // succeed, and holding the entry would lock the token until the program ends.
            // An intact block is stripped now; a damaged one stops the next launch's
            // reconcile with its own error.
            try {
                provisioner_->reconcile(paths);
            } catch (const std::exception&) {
            }
            release();
        }
        // For any error other than the edited block, the entry stays in `active_` and the run
        // keeps its hold on the token, but the gateway is stopped either way.
        throw;
    } catch (...) {
        // Kept: a later stop for this run retries the removal.
        gateway_->stop(entry->handle);
        throw;
    }
    // Success: the gateway is stopped after the block is removed, then the entry and the run's
    // token hold are released.
    gateway_->stop(entry->handle);
    release();
}

}  // namespace morvanta
