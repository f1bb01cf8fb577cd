/*
 * Keeps one background usage monitor for each active Codex profile and folds what the monitors
 * report into the published per-profile usage rows. `syncUsageMonitors` decides which active
 * profiles get a monitor context and which get an unavailable reason. It then cancels monitors
 * whose context vanished or changed, rebuilds the rows, and starts monitors for profiles that have
 * no task. Each started monitor gets a fresh token, and `runUsageMonitor` loops: it opens a
 * channel whose producer runs `readUsageStream` on the background executor, applies each event on
 * the main thread, and pauses before reopening. `applyUsageEvent` and `markUsageStale` drop
 * anything whose token is no longer current or whose profile is no longer active, so events from
 * cancelled monitors change nothing. The token, task and context maps and the reset detector are
 * all read and written on the main thread, which each method asserts.
 */
#include <utility>

#include "app/AppModel.h"
#include "app/EventChannel.h"
#include "app/KeySnapshot.h"
#include "core/adapters/CodexLaunchAdapter.h"
#include "core/foundation/MorvantaCoreError.h"

namespace morvanta {
namespace {

using namespace std::chrono_literals;
using Availability = CodexProfileUsageAvailability;
using UsageEvents = EventChannel<CodexUsageMonitorEvent>;

// After a stream ends, the next one opens this much later: a backend that cannot start
// is not restarted in a tight loop.
constexpr std::chrono::steady_clock::duration kUsageReconnectDelay = 5s;

// Takes the map by value and returns it with one entry set or replaced, so callers pass the
// current published map and store the result through `set`, never editing the published value in
// place.
AppModel::Map<Availability> withUsage(AppModel::Map<Availability> states, const Uuid& profileID,
                                      Availability availability) {
    states.insert_or_assign(profileID, std::move(availability));
    return states;
}

// Only Codex has a usage monitor; other applications run without one.
bool reportsUsage(const AppProfile& profile) {
    return profile.adapterIdentifier == CodexLaunchAdapter::adapterIdentifier;
}

// The last snapshot shown goes stale; without one the row shows `otherwise`.
Availability staleOr(const AppModel::Map<Availability>& states, const Uuid& profileID,
                     CodexUsageUnavailableReason otherwise) {
    // A row with no snapshot, or no row at all, falls back to `otherwise`.
    const auto current = states.find(profileID);
    if (current != states.end() && current->second.snapshot()) {
        return Availability::stale(*current->second.snapshot());
    }
    return Availability::unavailable(otherwise);
}

// The monitor's producer, on a background job: one stream of the usage client, passed on
// event by event. Cancelling the channel stops the stream (and its backend child) through
// the client's own stop.
void readUsageStream(const CodexUsageStreaming& client, const CodexUsageSource& source,
                     EventSink<CodexUsageMonitorEvent>& sink) {
    // Checked before opening, so a monitor cancelled before this job ran never starts a backend.
    if (sink.cancellation().isCancelled()) {
        return;
    }
    std::unique_ptr<CodexUsageEventStream> stream;
    try {
        stream = client.events(source);
    } catch (const std::exception&) {
        // Reads as a stream that ended at once: the row shows the failure and the monitor
        // tries again after its pause.
        return;
    }
    // A null stream is treated like one that ended at once: the producer returns, the channel
    // ends, and the monitor pauses and retries.
    if (!stream) {
        return;
    }
    CodexUsageEventStream& open = *stream;
    // Dropped before the stream it stops.
    const CancellationRegistration stop = sink.cancellation().onCancel([&open] { open.stop(); });
    // `next()` yields events until the stream ends; a cancel calls `stop()`, which ends it and so
    // this loop. A failed `send` means nobody consumes any more, so reading stops as well.
    while (std::optional<CodexUsageMonitorEvent> event = open.next()) {
        if (!sink.send(std::move(*event))) {
            break;
        }
    }
}

}  // namespace

// Active means running, restoredRunning or descendantsRunning; every other case, and a profile
// with no lifecycle entry, is inactive. The event gates use this too, so a profile that moves to
// stopping drops events even before the next reconciliation.
bool AppModel::isUsageActive(const Uuid& profileID) const {
    assertMainThread();
    const auto state = profileLifecycleStates().find(profileID);
    if (state == profileLifecycleStates().end()) {
        return false;
    }
    using Case = ProfileLifecycleViewState::Case;
    const Case kind = state->second.kind();
    return kind == Case::running || kind == Case::restoredRunning || kind == Case::descendantsRunning;
}

// No context means the profile cannot be monitored safely. `syncUsageMonitors` shows that as
// routeUnverified, including for non-Codex profiles that are running.
std::optional<AppModel::UsageMonitorContext> AppModel::usageContext(const AppProfile& profile,
                                                                    const CodexInstallation& installation) const {
    assertMainThread();
    if (!reportsUsage(profile)) {
        return std::nullopt;
    }
    const auto state = profileLifecycleStates().find(profile.id);
    if (state == profileLifecycleStates().end()) {
        return std::nullopt;
    }
    using Case = ProfileLifecycleViewState::Case;
    const ProfileLifecycleViewState& lifecycle = state->second;
    bool restored = false;
    switch (lifecycle.kind()) {
    case Case::running:
    case Case::descendantsRunning:
        break;
    case Case::restoredRunning: {
        const auto& found = std::get<ProfileLifecycleViewState::RestoredRunning>(lifecycle.value());
        // Only profiles bound to a proxy connection need the restored proxy confirmed as
        // available; other restored runs pass this check.
        if (profile.proxyConnectionID && found.proxy != RestoredProxyStatus::available) {
            return std::nullopt;
        }
        restored = true;
        break;
    }
    default:
        return std::nullopt;
    }
    const ProfileRunMetadata& run = *lifecycle.run();
    // A lifecycle entry carrying another profile's run gives no context.
    if (run.profileID != profile.id) {
        return std::nullopt;
    }
    // A run that carries VLESS health must report it available; runs without health information
    // pass.
    if (run.vlessHealth && !run.vlessHealth->isAvailable()) {
        return std::nullopt;
    }
    // Route choice: a restored run must match its recorded route; a connection-bound profile uses
    // the run's route only if it is a proxy route with a generation; a manual proxy uses the
    // profile's own configuration; otherwise the system route is used.
    ProfileUsageRoute route = ProfileUsageRoute::unavailable();
    if (restored) {
        route = run.usageRoute.matchingRestoredProfile(profile, run.usageRoute);
    } else if (profile.proxyConnectionID) {
        const ProfileUsageRoute::Proxy* proxy = run.usageRoute.proxyRoute();
        if (proxy && proxy->generation) {
            route = run.usageRoute;
        }
    } else if (profile.proxy) {
        route = ProfileUsageRoute::proxy(*profile.proxy);
    } else {
        route = ProfileUsageRoute::system();
    }
    if (route.isUnavailable()) {
        return std::nullopt;
    }
    // The context holds the run's identity. Reconciliation compares contexts with ==, so a new
    // runID, PID or route restarts the monitor.
    return UsageMonitorContext{.runID = run.runID,
                               .rootPID = run.rootPID,
                               .startedAt = run.startedAt,
                               .restored = restored,
                               .installation = installation,
                               .route = std::move(route),
                               .legacyProxyIdentity = run.legacyProxyIdentity,
                               .observedRootIdentity = run.observedRootIdentity,
                               .xrayIdentity = run.xrayIdentity};
}

void AppModel::syncUsageMonitors() {
    assertMainThread();
    // Computed first because it decides both which profiles are considered and which existing rows
    // survive below.
    std::set<Uuid> active;
    for (const AppProfile& profile : profiles()) {
        if (isUsageActive(profile.id)) {
            active.insert(profile.id);
        }
    }

    Map<UsageMonitorContext> desired;
    Map<CodexUsageUnavailableReason> reasons;
    for (const AppProfile& profile : profiles()) {
        if (!active.contains(profile.id)) {
            continue;
        }
        // A missing or unapproved installation gives unsupportedProtocol; an approved one with no
        // usable context gives routeUnverified.
        const auto stored = profileInstallationStates().find(profile.id);
        const CodexInstallation* installation =
            stored == profileInstallationStates().end() ? nullptr : stored->second.installation();
        if (installation && isLaunchApproved(installation->compatibilityStatus)) {
            if (std::optional<UsageMonitorContext> context = usageContext(profile, *installation)) {
                desired.insert_or_assign(profile.id, std::move(*context));
            } else {
                reasons.insert_or_assign(profile.id, CodexUsageUnavailableReason::routeUnverified);
            }
        } else {
            reasons.insert_or_assign(profile.id, CodexUsageUnavailableReason::unsupportedProtocol);
        }
    }

    // Runs before the start loop. A monitor whose context changed is cancelled here, which removes
    // its task, and it is restarted below in the same pass.
    for (const Uuid& profileID : keysOf(usageContexts_)) {
        const auto stored = usageContexts_.find(profileID);
        const auto wanted = desired.find(profileID);
        if (stored != usageContexts_.end() && (wanted == desired.end() || !(wanted->second == stored->second))) {
            cancelUsageMonitor(profileID);
        }
    }

    std::set<Uuid> monitored;
    for (const auto& entry : desired) {
        monitored.insert(entry.first);
    }
    // The reset detector keeps baselines only for profiles that will have a monitor.
    usageResetDetector_.retainProfiles(monitored);

    // Rows of inactive profiles are dropped. Rows of monitored profiles keep their last value, and
    // unmonitored active profiles get their reason.
    Map<Availability> states;
    for (const auto& [profileID, availability] : profileUsageStates()) {
        if (active.contains(profileID)) {
            states.insert_or_assign(profileID, availability);
        }
    }
    for (const auto& [profileID, reason] : reasons) {
        states.insert_or_assign(profileID, Availability::unavailable(reason));
    }
    // Every two seconds with nothing changed: no store, so no view redraws.
    if (states != profileUsageStates()) {
        profileUsageStates.set(std::move(states));
    }

    // Walks the profile catalog, so monitors start in catalog order; profiles that already have a
    // task are left running.
    for (const AppProfile& profile : profiles()) {
        if (usageTasks_.contains(profile.id)) {
            continue;
        }
        const auto wanted = desired.find(profile.id);
        if (wanted != desired.end()) {
            startUsageMonitor(profile, wanted->second);
        }
    }
}

// Only a proxy or system route can be read; any other route returns before anything is recorded.
void AppModel::startUsageMonitor(const AppProfile& profile, const UsageMonitorContext& context) {
    assertMainThread();
    std::optional<ProfileProxyConfiguration> proxy;
    if (const ProfileUsageRoute::Proxy* route = context.route.proxyRoute()) {
        proxy = route->configuration;
    } else if (!context.route.isSystem()) {
        return;
    }
    // Clears the reset baseline so the new monitor's first snapshot is not compared with the old
    // monitor's last one.
    usageResetDetector_.invalidate(profile.id);
    // Events still queued from an earlier monitor carry the old token and are dropped by the
    // gates.
    const Uuid token = freshIdentifier();
    usageTokens_.insert_or_assign(profile.id, token);
    usageContexts_.insert_or_assign(profile.id, context);
    // A new row shows connectionFailed until the first event; an existing row, as after
    // `refreshUsage`, is kept.
    if (!profileUsageStates().contains(profile.id)) {
        profileUsageStates.set(withUsage(profileUsageStates(), profile.id,
                                         Availability::unavailable(CodexUsageUnavailableReason::connectionFailed)));
    }

    // The client runs this on its own thread just before it starts the backend: a bundle
    // replaced or no longer approved since it was verified is not started.
    auto checkInstallation = [inspector = services_.inspector, installation = context.installation] {
        const CodexInstallation current = inspector->inspect(installation.bundleURL);
        if (!(current == installation) || !isLaunchApproved(current.compatibilityStatus)) {
            throw MorvantaCoreError::installationChanged();
        }
    };
    CodexUsageSource source{.backendExecutable = context.installation.backendURL,
                            .paths = ProfilePaths(profile.id, baseDirectory_),
                            .proxy = std::move(proxy),
                            .checkInstallation = std::move(checkInstallation)};
    CancellationSource cancellation;
    // The cancellation source stays in `usageTasks_`; cancelling it stops both this coroutine and
    // its stream.
    startWorkflow(runUsageMonitor(std::move(source), profile.id, token, cancellation.token()));
    usageTasks_.insert_or_assign(profile.id, std::move(cancellation));
}

Task<> AppModel::runUsageMonitor(CodexUsageSource source, Uuid profileID, Uuid token,
                                 CancellationToken cancellation) {
    // A member coroutine resumes only while the model lives (its Lifetime): a released
    // model ends the monitor at its next wake-up, and the channel in this frame goes with
    // it, stopping the stream.
    while (!cancellation.isCancelled()) {
        // The producer captures the client and a copy of the source, so the background job does
        // not depend on this frame's locals.
        UsageEvents::Producer producer = [client = services_.usageClient,
                                          source](EventSink<CodexUsageMonitorEvent>& sink) {
            readUsageStream(*client, source, sink);
        };
        UsageEvents channel = UsageEvents::open(*environment_.background, std::move(producer), cancellation);
        for (;;) {
            std::optional<CodexUsageMonitorEvent> event = co_await channel.next();
            // Checked after every resumption, so an event that was queued before a cancel is never
            // applied.
            if (cancellation.isCancelled()) {
                co_return;
            }
            if (!event) {
                break;
            }
            applyUsageEvent(*event, profileID, token);
        }
        // A stream that ended, for whatever reason, marks the row stale under the same token
        // before the pause.
        markUsageStale(profileID, token);
        co_await sleepFor(kUsageReconnectDelay, cancellation);
    }
}

void AppModel::cancelUsageMonitor(const Uuid& profileID) {
    assertMainThread();
    // The token goes first, so any event still in flight for this profile fails the gate.
    usageTokens_.erase(profileID);
    if (const auto task = usageTasks_.find(profileID); task != usageTasks_.end()) {
        task->second.cancel();
        usageTasks_.erase(task);
    }
    usageContexts_.erase(profileID);
    // The row is removed only when present, which avoids a store and a redraw.
    if (profileUsageStates().contains(profileID)) {
        Map<Availability> states = profileUsageStates();
        states.erase(profileID);
        profileUsageStates.set(std::move(states));
    }
    usageResetDetector_.invalidate(profileID);
}

void AppModel::applyUsageEvent(const CodexUsageMonitorEvent& event, const Uuid& profileID, const Uuid& token) {
    assertMainThread();
    const auto current = usageTokens_.find(profileID);
    // Drops events from superseded monitors (token mismatch) and from profiles that have stopped
    // being active.
    if (current == usageTokens_.end() || current->second != token || !isUsageActive(profileID)) {
        return;
    }
    switch (event.kind()) {
    case CodexUsageMonitorEvent::Kind::snapshot: {
        const CodexUsageSnapshot& snapshot = *event.snapshot();
        profileUsageStates.set(withUsage(profileUsageStates(), profileID, Availability::available(snapshot)));
        // The baseline moves whatever the switches say, so a reset seen while alerts are
        // off is not announced later.
        std::vector<CodexUsageResetWindow> windows = usageResetDetector_.observe(snapshot, profileID);
        if (usageResetNotificationsEnabled() && !doNotDisturbEnabled() && !windows.empty()) {
            UsageResetNotice notice(profileName(profileID), std::move(windows));
            usageResetNotice.set(notice);
            services_.usageResetNotifier->notify(notice);
        }
        return;
    }
    case CodexUsageMonitorEvent::Kind::unavailable:
        // The baseline is cleared so the next snapshot is not compared across the failure. The row
        // goes stale if it had a snapshot; otherwise it shows the event's reason.
        usageResetDetector_.invalidate(profileID);
        profileUsageStates.set(withUsage(profileUsageStates(), profileID,
                                         staleOr(profileUsageStates(), profileID, *event.reason())));
        return;
    case CodexUsageMonitorEvent::Kind::disconnected:
        // Handled exactly like the stream ending.
        markUsageStale(profileID, token);
        return;
    }
}

void AppModel::markUsageStale(const Uuid& profileID, const Uuid& token) {
    assertMainThread();
    const auto current = usageTokens_.find(profileID);
    if (current == usageTokens_.end() || current->second != token || !isUsageActive(profileID)) {
        return;
    }
    usageResetDetector_.invalidate(profileID);
    // For example, a stream that ends before any snapshot leaves the row as connectionFailed; one
    // that ends after a snapshot leaves that snapshot stale.
    profileUsageStates.set(withUsage(profileUsageStates(), profileID,
                                     staleOr(profileUsageStates(), profileID,
                                             CodexUsageUnavailableReason::connectionFailed)));
}

void AppModel::refreshUsage() {
    assertMainThread();
    // Events still in flight from the old monitors are dropped; contexts and rows stay, so
    // each row shows its last state until its new monitor reports.
    usageTokens_.clear();
    for (auto& entry : usageTasks_) {
        entry.second.cancel();
    }
    // With every task gone and every context unchanged, the following reconciliation cancels
    // nothing and starts a fresh monitor for every profile that can be monitored.
    usageTasks_.clear();
    syncUsageMonitors();
}

std::vector<ProfileMenuUsage> AppModel::menuBarProfiles() const {
    assertMainThread();
    std::vector<ProfileMenuUsage> rows;
    for (const AppProfile& profile : profiles()) {
        const auto usage = profileUsageStates().find(profile.id);
        // Only active profiles that have a row are listed, in catalog order. Non-Codex profiles
        // appear with `usageApplies` false and their routeUnverified row.
        if (usage != profileUsageStates().end() && isUsageActive(profile.id)) {
            rows.push_back(ProfileMenuUsage{.id = profile.id,
                                            .fullName = profile.name,
                                            .color = profile.color,
                                            .availability = usage->second,
                                            .usageApplies = reportsUsage(profile)});
        }
    }
    return rows;
}

std::set<Uuid> AppModel::sharedUsageAccountProfileIDs() const {
    // Derived from the menu rows, so only active profiles that have a usage row can be marked.
    return sharedAccountProfileIDs(menuBarProfiles());
}

}  // namespace morvanta
