#include "core/usage/DesktopUsageResetNotificationPlatform.h"

#include "core/foundation/MainBundle.h"

namespace morvanta {

DesktopUsageResetNotificationPlatform::DesktopUsageResetNotificationPlatform(
    std::function<bool()> isApplicationActive, std::string busAddress,
    std::unique_ptr<SoundPlayer> sound)
    : DesktopUsageResetNotificationPlatform(
          std::move(isApplicationActive),
          std::make_shared<SessionBusNotifications>(std::move(busAddress)), std::move(sound)) {}

DesktopUsageResetNotificationPlatform::DesktopUsageResetNotificationPlatform(
    std::function<bool()> isApplicationActive, std::shared_ptr<DesktopNotifications> notifications,
    std::unique_ptr<SoundPlayer> sound)
    : isApplicationActive_(std::move(isApplicationActive)),
      notifications_(std::move(notifications)),
      sound_(sound ? std::move(sound)
                   : std::make_unique<SoundPlayer>(
                         mainBundleResource(chimeFileName).value_or(std::filesystem::path()))) {}

DesktopUsageResetNotificationPlatform::~DesktopUsageResetNotificationPlatform() = default;

bool DesktopUsageResetNotificationPlatform::isApplicationActive() const {
    return isApplicationActive_();
}

void DesktopUsageResetNotificationPlatform::playSound() { sound_->play(); }

void DesktopUsageResetNotificationPlatform::stopSound() { sound_->stop(); }

void DesktopUsageResetNotificationPlatform::requestAlertAuthorization(
    std::function<void(bool allowed)> completion) {
    completion(notifications_->serverAnswers());
}

void DesktopUsageResetNotificationPlatform::post(const UsageResetNotice& notice,
                                                 std::function<void()> completion) {
    if (const auto serverID = notifications_->show(notice.title, notice.message)) {
        serverIDs_[notice.id] = *serverID;
    }
    completion();
}

void DesktopUsageResetNotificationPlatform::removeNotification(const Uuid& id) {
    const auto found = serverIDs_.find(id);
    if (found == serverIDs_.end()) {
        return;
    }
    const std::uint32_t serverID = found->second;
    serverIDs_.erase(found);
    notifications_->close(serverID);
}

}  // namespace morvanta
