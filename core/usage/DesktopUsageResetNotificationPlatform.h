#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/foundation/Uuid.h"
#include "core/usage/DesktopNotifications.h"
#include "core/usage/SoundPlayer.h"
#include "core/usage/UsageResetNotifier.h"

namespace morvanta {

// Reset notices as desktop notifications, through the desktop's notification server. Each notice keeps the id the server gave it, so it
// can be withdrawn. Whether the application is active is asked of `isApplicationActive`.
// The sound is the bundle's chime, played by a SoundPlayer; one that cannot play is skipped
// silently, and the notice is posted all the same.
class DesktopUsageResetNotificationPlatform final : public UsageResetNotificationPlatform {
public:
    // The chime's file name among the bundle resources.
    static constexpr char chimeFileName[] = "usage-reset.mp3";

    // `busAddress` names the bus to use; empty means the user's session bus. `sound` plays
    // the chime; null means the bundle's chime on the desktop's default output.
    explicit DesktopUsageResetNotificationPlatform(std::function<bool()> isApplicationActive,
                                                   std::string busAddress = {},
                                                   std::unique_ptr<SoundPlayer> sound = nullptr);
    // Over a notification server shared with other notifiers.
    DesktopUsageResetNotificationPlatform(std::function<bool()> isApplicationActive,
                                          std::shared_ptr<DesktopNotifications> notifications,
                                          std::unique_ptr<SoundPlayer> sound = nullptr);
    ~DesktopUsageResetNotificationPlatform() override;
    DesktopUsageResetNotificationPlatform(const DesktopUsageResetNotificationPlatform&) = delete;
    DesktopUsageResetNotificationPlatform& operator=(const DesktopUsageResetNotificationPlatform&) =
        delete;

    [[nodiscard]] bool isApplicationActive() const override;
    void playSound() override;
    void stopSound() override;
    // Allowed when a notification server answers on the bus.
    void requestAlertAuthorization(std::function<void(bool allowed)> completion) override;
    void post(const UsageResetNotice& notice, std::function<void()> completion) override;
    void removeNotification(const Uuid& id) override;

private:
    std::function<bool()> isApplicationActive_;
    std::shared_ptr<DesktopNotifications> notifications_;
    std::unordered_map<Uuid, std::uint32_t> serverIDs_;
    std::unique_ptr<SoundPlayer> sound_;
};

}  // namespace morvanta
