#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "app/AppModel.h"
#include "app/ErrorDescription.h"
#include "core/foundation/MorvantaCoreError.h"

// The periodic status refresh: every idle profile is observed off the main thread, and a
// result applies only against the revision it was taken at, so a lifecycle operation or a
// newer refresh always wins over it.

namespace morvanta {
namespace {

using Case = ProfileLifecycleViewState::Case;

// The state a plain status query shows for a run whose restored route was lost. Its route
// and identities were never re-established, so usage and traffic must not trust them.
ProfileLifecycleViewState stateWithoutIdentities(const std::optional<ProcessSnapshot>& snapshot) {
    ProfileLifecycleViewState state = makeLifecycleState(snapshot);
    if (ProfileRunMetadata* run = state.run()) {
        run->usageRoute = ProfileUsageRoute::unavailable();
        run->legacyProxyIdentity.reset();
        run->observedRootIdentity.reset();
        run->xrayIdentity.reset();
    }
    return state;
}

}  // namespace

AppModel::LifecycleStatusResolution AppModel::resolveObservedStatus(ProfileLifecycleServicing& lifecycle,
                                                                    const AppProfile& profile,
                                                                    const ProfilePaths& paths) {
    // A lost route is shown, not acted on: the run keeps going until the user stops it.
    return resolveStatusQuery(
        [&] { return lifecycle.observe(profile, paths); },
        [&]() -> std::optional<ProfileLifecycleViewState> {
            if (const std::optional<ProcessSnapshot> run = lifecycle.status(profile.id, paths)) {
                return stateWithoutIdentities(run);
            }
            return std::nullopt;
        });
}

Task<> AppModel::refreshLifecycleStates() {
    assertMainThread();
    if (catalogState().kind() != CatalogViewState::Case::loaded) {
        co_return;
    }

    struct Candidate {
        AppProfile profile;
        ProfilePaths paths;
        std::uint64_t revision = 0;
    };
    std::vector<Candidate> candidates;
    for (const AppProfile& profile : profiles()) {
        // An operation in flight owns the profile; a pin is the review's; a failure stays
        // on screen with its retry until the user acts.
        if (lifecycleTokens_.contains(profile.id) || qaLifecycleOverrides_.contains(profile.id) ||
            lifecycleState(profile).kind() == Case::failed) {
            continue;
        }
        const auto revision = lifecycleRevisions_.find(profile.id);
        candidates.push_back({profile, ProfilePaths(profile.id, baseDirectory_),
                              revision == lifecycleRevisions_.end() ? 0 : revision->second});
    }

    // Nothing to read: no hop to a worker, so an idle window wakes only for the timer.
    std::vector<StatusRefreshResult> results;
    if (!candidates.empty()) {
        auto resolve = [lifecycle = services_.lifecycle, candidates = std::move(candidates)] {
            std::vector<StatusRefreshResult> resolved;
            resolved.reserve(candidates.size());
            for (const Candidate& candidate : candidates) {
                resolved.push_back({candidate.profile.id, candidate.revision,
                                    resolveObservedStatus(*lifecycle, candidate.profile, candidate.paths)});
            }
            return resolved;
        };
        results = co_await offload(std::move(resolve));
    }

    for (const StatusRefreshResult& result : results) {
        if (lifecycleTokens_.contains(result.profileID)) {
            continue;
        }
        const auto stored = lifecycleRevisions_.find(result.profileID);
        const std::uint64_t current = stored == lifecycleRevisions_.end() ? 0 : stored->second;
        if (current != result.revision) {
            continue;
        }
        // Every result taken before this one applied (a load's second step, an older
        // refresh) is stale from here on. Unsigned arithmetic wraps, as the revision must.
        lifecycleRevisions_.insert_or_assign(result.profileID, result.revision + 1);
        applyStatusResolution(result.resolution, result.profileID, /*clearMessage=*/true);
    }

    co_await refreshTrafficObservations();
    syncUsageMonitors();
}

void AppModel::applyStatusResolution(const LifecycleStatusResolution& resolution, const Uuid& profileID,
                                     bool clearMessage) {
    assertMainThread();
    const auto publishState = [this, &profileID](ProfileLifecycleViewState state) {
        profileLifecycleStates.modify([&](Map<ProfileLifecycleViewState>& states) {
            states.insert_or_assign(profileID, std::move(state));
        });
    };
    const auto settleMessage = [this, &profileID, clearMessage] {
        if (clearMessage) {
            profileLifecycleMessages.modify([&](Map<std::string>& messages) { messages.erase(profileID); });
        }
    };

    using Resolution = LifecycleStatusResolution::Case;
    switch (resolution.kind) {
        case Resolution::state:
            publishState(resolution.state);
            settleMessage();
            break;
        case Resolution::recovery:
            publishState(ProfileLifecycleViewState::recoveryRequired(resolution.message));
            settleMessage();
            break;
        case Resolution::unavailable:
            publishState(ProfileLifecycleViewState::statusUnavailable(resolution.message));
            settleMessage();
            break;
        case Resolution::proxyDisconnected: {
            publishState(resolution.state);
            // The disconnect is news the user must see, whatever the caller wanted cleared.
            profileLifecycleMessages.modify([&](Map<std::string>& messages) {
                messages.insert_or_assign(profileID, resolution.message);
            });
            const std::vector<AppProfile>& listed = profiles();
            const auto found = std::find_if(listed.begin(), listed.end(),
                                            [&profileID](const AppProfile& each) { return each.id == profileID; });
            if (found != listed.end()) {
                // A copy: the incident's publications may replace the list.
                const AppProfile profile = *found;
                markProxyUnavailable(profile, /*runtimeDisconnect=*/true);
            }
            break;
        }
    }
    applyRuntimeProxyHealth(profileID);
}

}  // namespace morvanta
