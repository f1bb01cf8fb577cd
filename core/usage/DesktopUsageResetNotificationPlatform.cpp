#include "core/usage/DesktopUsageResetNotificationPlatform.h"

#include <system_error>
#include <unordered_map>
#include <utility>

#include "core/foundation/AppLocalization.h"
#include "core/foundation/MainBundle.h"

namespace morvanta {

// The server and the numbers it gave the notices posted, by notice id. Only the queued
// jobs use it, one at a time, so it needs no lock.
struct DesktopUsageResetNotificationPlatform::Server {
    std::shared_ptr<DesktopNotifications> notifications;
    std::unordered_map<Uuid, std::uint32_t> serverIDs;
};

DesktopUsageResetNotificationPlatform::DesktopUsageResetNotificationPlatform(Environment environment,
                                                                             std::string busAddress,
                                                                             std::unique_ptr<SoundPlayer> sound)
    : DesktopUsageResetNotificationPlatform(std::move(environment),
                                            std::make_shared<SessionBusNotifications>(std::move(busAddress)),
                                            std::move(sound)) {}

DesktopUsageResetNotificationPlatform::DesktopUsageResetNotificationPlatform(
    Environment environment, std::shared_ptr<DesktopNotifications> notifications, std::unique_ptr<SoundPlayer> sound)
    : environment_(std::move(environment)),
      server_(std::make_shared<Server>(Server{std::move(notifications), {}})),
      sound_(sound ? std::move(sound)
                   : std::make_shared<SoundPlayer>(
                         mainBundleResource(chimeFileName).value_or(std::filesystem::path()))) {}

DesktopUsageResetNotificationPlatform::~DesktopUsageResetNotificationPlatform() {
    // The player goes last on its queue, after the plays and stops asked before: stopped and
    // torn down as before. The queue's thread has ended too when this returns, so none is
    // left running while the program exits.
    try {
        chimes_.run([sound = std::move(sound_)]() mutable { sound.reset(); });
    } catch (const std::system_error&) {
        // No thread for it: the queue drops the job, and the player with it, here.
        return;
    }
    chimes_.finish();
}

bool DesktopUsageResetNotificationPlatform::isApplicationActive() const {
    return environment_.isApplicationActive();
}

void DesktopUsageResetNotificationPlatform::playSound() {
    chimes_.run([sound = sound_] { sound->play(); });
}

void DesktopUsageResetNotificationPlatform::stopSound() {
    chimes_.run([sound = sound_] { sound->stop(); });
}

void DesktopUsageResetNotificationPlatform::requestAlertAuthorization(
    std::function<void(bool allowed)> completion) {
    calls_.run([server = server_, main = environment_.mainThread, completion = std::move(completion)] {
        const bool allowed = server->notifications->serverAnswers();
        main([completion, allowed] { completion(allowed); });
    });
}

void DesktopUsageResetNotificationPlatform::post(const UsageResetNotice& notice,
                                                 std::function<void()> completion) {
    const AppLanguage language = environment_.language();
    calls_.run([server = server_, main = environment_.mainThread, completion = std::move(completion), id = notice.id,
                title = AppLocalization::render(notice.title, language),
                body = notice.localizedMessage(language)] {
        if (const auto serverID = server->notifications->show(title, body, NotificationSound::none)) {
            server->serverIDs[id] = *serverID;
        }
        main(completion);
    });
}

void DesktopUsageResetNotificationPlatform::removeNotification(const Uuid& id) {
    // Queued behind the notice's own post, so its number is known by then.
    calls_.run([server = server_, id] {
        const auto found = server->serverIDs.find(id);
        if (found == server->serverIDs.end()) {
            return;
        }
        const std::uint32_t serverID = found->second;
        server->serverIDs.erase(found);
        server->notifications->close(serverID);
    });
}

}  // namespace morvanta
