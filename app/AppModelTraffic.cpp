/*
 * Tracks, for each catalog profile, whether traffic through its proxy sidecar has been seen.
 * trafficContext builds an observation context from a running profile's run metadata.
 * refreshTrafficObservations records those contexts in trafficContexts_, resets the state of
 * profiles whose context changed, observes the unobserved ones on a background executor, and
 * publishes each result only if trafficRefreshToken_ is unchanged and the profile's context still
 * matches. invalidateTrafficObservation replaces the token and forgets one profile. trafficState
 * combines the recorded context with the published state for display. Each member function asserts
 * it is on the main thread.
 */
#include <utility>

#include "app/AppModel.h"

namespace morvanta {
namespace {

using TrafficContext = ProfileTrafficObservationContext;

// One profile's observation: the context it was made for, and what the observer said
// (none when it could not tell).
struct TrafficResult {
    Uuid profileID;
    TrafficContext context;
    // This is empty when the observer threw, and it is later shown as unavailable.
    std::optional<bool> seen;
};

// A background pass: every selected profile in turn; a failure of one does not stop the
// others.
std::vector<TrafficResult> observeTraffic(const ProfileTrafficObserving& observer,
                                          const std::vector<std::pair<Uuid, TrafficContext>>& selected) {
    std::vector<TrafficResult> results;
    results.reserve(selected.size());
    for (const auto& [profileID, context] : selected) {
        std::optional<bool> seen;
        try {
            seen = observer.observe(context);
        } catch (const std::exception&) {
            seen.reset();
        }
        results.push_back(TrafficResult{profileID, context, seen});
    }
    return results;
}

}  // namespace

// A context exists only when the profile has a proxy connection, its lifecycle state is running or
// restoredRunning, the run belongs to this profile, both process identities are known, and the
// route is a proxy route with a generation. Any other case, including descendantsRunning, yields
// none.
std::optional<ProfileTrafficObservationContext> AppModel::trafficContext(const AppProfile& profile) const {
    assertMainThread();
    if (!profile.proxyConnectionID) {
        return std::nullopt;
    }
    const auto state = profileLifecycleStates().find(profile.id);
    if (state == profileLifecycleStates().end()) {
        return std::nullopt;
    }
    using Case = ProfileLifecycleViewState::Case;
    if (state->second.kind() != Case::running && state->second.kind() != Case::restoredRunning) {
        return std::nullopt;
    }
    const ProfileRunMetadata& run = *state->second.run();
    // Run metadata naming a different profile gives no context, so one profile's run is never
    // observed under another's id.
    if (run.profileID != profile.id || !run.observedRootIdentity || !run.xrayIdentity) {
        return std::nullopt;
    }
    const ProfileUsageRoute::Proxy* route = run.usageRoute.proxyRoute();
    // A proxy route without a generation cannot identify its sidecar, so it gives no context.
    if (!route || !route->generation) {
        return std::nullopt;
    }
    return TrafficContext{.runID = run.runID,
                          .root = *run.observedRootIdentity,
                          .xray = *run.xrayIdentity,
                          .proxy = route->configuration,
                          .generation = *route->generation};
}

// When usage is not active, a proxy profile reads notObserved and a profile without a connection
// reads unavailable. When usage is active, the current context must equal the one a pass recorded,
// otherwise the result is unavailable. A recorded context with no published entry reads
// notObserved.
ProfileTrafficState AppModel::trafficState(const AppProfile& profile) const {
    assertMainThread();
    if (!isUsageActive(profile.id)) {
        return profile.proxyConnectionID ? ProfileTrafficState::notObserved() : ProfileTrafficState::unavailable();
    }
    const std::optional<TrafficContext> context = trafficContext(profile);
    if (!context) {
        return ProfileTrafficState::unavailable();
    }
    const auto recorded = trafficContexts_.find(profile.id);
    if (recorded == trafficContexts_.end() || !(recorded->second == *context)) {
        // Computed but not recorded by a pass yet: nothing is known about it.
        return ProfileTrafficState::unavailable();
    }
    const auto state = profileTrafficStates().find(profile.id);
    return state == profileTrafficStates().end() ? ProfileTrafficState::notObserved() : state->second;
}

// Replacing the token makes any pass in flight drop all of its results, not only this profile's.
void AppModel::invalidateTrafficObservation(const Uuid& profileID) {
    assertMainThread();
    trafficRefreshToken_ = freshIdentifier();
    trafficContexts_.erase(profileID);
    // The state is republished only when an entry existed, so a profile without one causes no
    // change announcement.
    if (profileTrafficStates().contains(profileID)) {
        Map<ProfileTrafficState> states = profileTrafficStates();
        states.erase(profileID);
        profileTrafficStates.set(std::move(states));
    }
}

// Nothing happens unless the catalog is loaded. In that case even the token stays unchanged.
Task<> AppModel::refreshTrafficObservations() {
    assertMainThread();
    if (catalogState().kind() != CatalogViewState::Case::loaded) {
        co_return;
    }
    // The token is set before the offload. Any later refresh or invalidation replaces it, and that
    // is what the check after the await looks for.
    const Uuid token = freshIdentifier();
    trafficRefreshToken_ = token;

    // next is rebuilt from scratch on each pass, so a profile that left the list or lost its
    // context drops out of trafficContexts_.
    Map<TrafficContext> next;
    Map<ProfileTrafficState> states = profileTrafficStates();
    for (const AppProfile& profile : profiles()) {
        std::optional<TrafficContext> context = trafficContext(profile);
        if (!context) {
            // No connection, or active usage without a context, gives unavailable. An idle proxy
            // profile gives notObserved, matching trafficState.
            const bool fallbackUnavailable = !profile.proxyConnectionID || isUsageActive(profile.id);
            states.insert_or_assign(profile.id, fallbackUnavailable ? ProfileTrafficState::unavailable()
                                                                    : ProfileTrafficState::notObserved());
            continue;
        }
        const auto recorded = trafficContexts_.find(profile.id);
        if (recorded == trafficContexts_.end() || !(recorded->second == *context)) {
            // A new run, sidecar or identity starts again from the beginning.
            states.insert_or_assign(profile.id, ProfileTrafficState::notObserved());
        }
        next.insert_or_assign(profile.id, std::move(*context));
    }
    trafficContexts_ = std::move(next);
    // The state is published only when it differs, so a pass that changes nothing announces
    // nothing.
    if (states != profileTrafficStates()) {
        profileTrafficStates.set(states);
    }

    // Once seen, a context is not looked at again until it changes.
    std::vector<std::pair<Uuid, TrafficContext>> selected;
    // Only contexts not yet observed are selected. An observed profile is skipped until its
    // context changes and its state is reset.
    for (const auto& [profileID, context] : trafficContexts_) {
        const auto state = states.find(profileID);
        if (state == states.end() || !state->second.isObserved()) {
            selected.emplace_back(profileID, context);
        }
    }
    if (selected.empty()) {
        co_return;
    }

    // The job receives the observer's shared pointer and its own copy of the selection, and never
    // touches the model.
    auto work = [observer = services_.trafficObserver, selected = std::move(selected)] {
        return observeTraffic(*observer, selected);
    };
    const std::vector<TrafficResult> results = co_await offload(std::move(work));
    // A different token means every result from this pass is discarded.
    if (trafficRefreshToken_ != token) {
        // A newer pass began, or a lifecycle operation did.
        co_return;
    }

    Map<ProfileTrafficState> published = profileTrafficStates();
    bool changed = false;
    for (const TrafficResult& result : results) {
        const auto recorded = trafficContexts_.find(result.profileID);
        // A result is published only if the recorded context and the profile's current context
        // both still equal the one observed. A new run published during the pass, or a profile
        // removed from the list, makes only that profile's result stale.
        if (recorded == trafficContexts_.end() || !(recorded->second == result.context)) {
            continue;
        }
        const AppProfile* listed = nullptr;
        for (const AppProfile& profile : profiles()) {
            if (profile.id == result.profileID) {
                listed = &profile;
                break;
            }
        }
        if (!listed || trafficContext(*listed) != std::optional(result.context)) {
            continue;
        }
        // An empty answer becomes unavailable, true becomes observed at the current clock time,
        // and false becomes notObserved.
        const ProfileTrafficState state = !result.seen ? ProfileTrafficState::unavailable()
                                          : *result.seen ? ProfileTrafficState::observed(environment_.clock->now())
                                                         : ProfileTrafficState::notObserved();
        published.insert_or_assign(result.profileID, state);
        changed = true;
    }
    if (changed) {
        profileTrafficStates.set(std::move(published));
    }
}

}  // namespace morvanta
