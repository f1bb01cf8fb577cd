/*
 * Builds the English title and message of a proxy incident and posts incidents as desktop
 * notifications. notify starts a detached announce coroutine bound to the notifier's lifetime.
 * announce checks the generation and the application's activity on the main thread before and
 * after each bus call, which it offloads to the background executor. cancel replaces the
 * generation and closes every numbered notification submitted since; withdraw closes one whose
 * number arrived after a cancel.
 */
#include "app/ProxyIncident.h"

#include <utility>
#include <vector>

#include "core/foundation/AppLocalization.h"

namespace morvanta {

AppLocalizedString ProxyIncident::titleText() const {
    // Only a failed launch is titled unavailable; the other three contexts share the disconnected
    // title.
    const char* pattern = context == Context::launchFailed ? "Proxy \u201C{0}\u201D unavailable"
                                                           : "Proxy \u201C{0}\u201D disconnected";
    if (connectionMissing) {
        // A missing connection goes through the catalog entry rather than as a plain value, so
        // other languages can word it as a state; in English it reads the same as a connection so
        // named.
        return AppLocalization::format(pattern, {kMissingConnectionName}, AppLanguage::english);
    }
    return {pattern, {proxyName}};
}

std::string ProxyIncident::title() const {
    return AppLocalization::text(titleText(), AppLanguage::english);
}

std::string ProxyIncident::message() const {
    const char* ending = "";
    switch (context) {
        case Context::stopped:
            ending = "\u201D was stopped to prevent a direct connection.";
            break;
        case Context::launchFailed:
            ending = "\u201D was not launched because the proxy could not be verified.";
            break;
        case Context::runtimeUnavailable:
            ending =
                "\u201D remains open. The proxy connection is unavailable and will be checked "
                "again automatically.";
            break;
        case Context::runtimeRecoveryRequired:
            ending =
                "\u201D remains open. The local proxy needs attention. Stop and relaunch the "
                "profile when you are ready to reconnect.";
            break;
    }
    // Each ending starts with the closing quote, so profile Dev in the stopped context yields
    // Profile “Dev” was stopped to prevent a direct connection.
    return "Profile \u201C" + profileName + ending;
}

SystemProxyIncidentNotifier::SystemProxyIncidentNotifier(
    std::shared_ptr<MainExecutor> main, std::shared_ptr<BackgroundExecutor> background,
    std::shared_ptr<DesktopNotifications> notifications,
    std::shared_ptr<const ApplicationActivity> activity,
    std::shared_ptr<const LanguagePreferenceReading> language)
    : main_(std::move(main)),
      background_(std::move(background)),
      notifications_(std::move(notifications)),
      activity_(std::move(activity)),
      language_(std::move(language)) {}

void SystemProxyIncidentNotifier::notify(const ProxyIncident& incident) {
    // The current generation is captured now, so a cancel() before the task first runs already
    // makes it stale.
    startDetached(TaskContext{main_, background_, lifetime_.observer()},
                  announce(incident, generation_));
}

Task<> SystemProxyIncidentNotifier::announce(ProxyIncident incident, Uuid generation) {
    // In the foreground the window's alert is enough, now and later.
    if (generation != generation_ || activity_->isActive()) {
        co_return;
    }
    // Captures the shared pointer, not this, so the background job never touches the notifier.
    auto authorise = [notifications = notifications_] { return notifications->serverAnswers(); };
    const bool allowed = co_await offload(std::move(authorise));
    // Re-checked after resuming: a cancel() or an activation may have come while the server was
    // asked.
    if (!allowed || generation != generation_ || activity_->isActive()) {
        co_return;
    }
    const AppLanguage language = currentAppLanguage(*language_);
    const std::string id = incident.id.upperString();
    // Recorded before the show, so a cancel() during it clears the id; the number arriving
    // afterwards is then closed through withdraw.
    submittedIDs_.insert(id);
    auto show = [notifications = notifications_,
                 title = AppLocalization::text(incident.titleText(), language),
                 body = AppLocalization::render(incident.message(), language)] {
        return notifications->show(title, body, NotificationSound::serverDefault);
    };
    const std::optional<std::uint32_t> serverID = co_await offload(std::move(show));
    // Without a number the notification can never be closed, but its id stays submitted until the
    // next cancel().
    if (serverID) {
        serverIDs_[id] = *serverID;
    }
    // A cancel() while the notification was on its way could not withdraw it yet.
    if (generation != generation_) {
        withdraw(id);
    }
}

void SystemProxyIncidentNotifier::withdraw(const std::string& id) {
    const auto found = serverIDs_.find(id);
    if (found == serverIDs_.end()) {
        return;
    }
    auto close = [notifications = notifications_, serverID = found->second] {
        notifications->close(serverID);
    };
    // Erased first, so a later cancel() or withdraw finds nothing and the notification is closed
    // once.
    serverIDs_.erase(found);
    background_->run(std::move(close));
}

void SystemProxyIncidentNotifier::cancel() {
    generation_ = Uuid::random();
    std::vector<std::uint32_t> shown;
    // Only ids that received a server number are closed; the rest are dropped with the set.
    for (const std::string& id : std::exchange(submittedIDs_, {})) {
        if (const auto found = serverIDs_.find(id); found != serverIDs_.end()) {
            shown.push_back(found->second);
            serverIDs_.erase(found);
        }
    }
    if (shown.empty()) {
        return;
    }
    background_->run([notifications = notifications_, shown = std::move(shown)] {
        for (const std::uint32_t serverID : shown) {
            notifications->close(serverID);
        }
    });
}

}  // namespace morvanta
