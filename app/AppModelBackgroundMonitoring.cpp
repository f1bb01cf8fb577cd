#include <chrono>
#include <utility>

#include "app/AppModel.h"
#include "app/PreferenceKeys.h"

// The model's periodic work and the two notification switches of the usage settings.

namespace morvanta {
namespace {

// Measured from the end of one refresh, so the loop's own refreshes never overlap.
constexpr std::chrono::seconds kStatusRefreshInterval{2};

}  // namespace

Task<> AppModel::runBackgroundMonitoring(CancellationToken cancellation) {
    assertMainThread();
    // Only a catalog never loaded; a failed load waits for the user's own refresh.
    if (catalogState().kind() == CatalogViewState::Case::idle) {
        co_await load();
    }
    syncUsageMonitors();
    co_await refreshTrafficObservations();
    while (!cancellation.isCancelled()) {
        // A timer on the main executor that the cancellation cuts short; whether it ran
        // out or was cut, the check below decides.
        co_await sleepFor(kStatusRefreshInterval, cancellation);
        if (cancellation.isCancelled()) {
            co_return;
        }
        co_await refreshLifecycleStates();
    }
}

void AppModel::startBackgroundMonitoring(CancellationToken cancellation) {
    assertMainThread();
    startWorkflow(runBackgroundMonitoring(std::move(cancellation)));
}

void AppModel::setUsageResetNotificationsEnabled(bool enabled) {
    assertMainThread();
    if (enabled == usageResetNotificationsEnabled()) {
        return;
    }
    usageResetNotificationsEnabled.set(enabled);
    if (services_.usageResetDefaults) {
        // A failed write keeps the value for this run; nothing here reports it.
        services_.usageResetDefaults->set(PreferenceKeys::usageResetNotificationsEnabled, enabled);
    }
    // The next snapshot of every profile only sets a baseline, so switching alerts back on
    // never announces a reset that happened while they were off.
    usageResetDetector_.invalidateBaselines();
    usageResetNotice.set(std::nullopt);
    if (!enabled) {
        services_.usageResetNotifier->cancel();
    }
}

void AppModel::setDoNotDisturbEnabled(bool enabled) {
    assertMainThread();
    if (enabled == doNotDisturbEnabled()) {
        return;
    }
    doNotDisturbEnabled.set(enabled);
    if (services_.usageResetDefaults) {
        services_.usageResetDefaults->set(PreferenceKeys::doNotDisturbEnabled, enabled);
    }
    // Turning it off raises nothing that was held back meanwhile.
    if (enabled) {
        proxyIncident.set(std::nullopt);
        usageResetNotice.set(std::nullopt);
        services_.usageResetNotifier->cancel();
        services_.proxyIncidentNotifier->cancel();
    }
}

void AppModel::dismissUsageResetNotice() {
    assertMainThread();
    usageResetNotice.set(std::nullopt);
}

void AppModel::testUsageResetNotification() {
    assertMainThread();
    if (!usageResetNotificationsEnabled() || doNotDisturbEnabled()) {
        return;
    }
    UsageResetNotice notice = UsageResetNotice::test();
    notice.id = freshIdentifier();
    usageResetNotice.set(notice);
    services_.usageResetNotifier->notify(notice);
}

}  // namespace morvanta
