#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/foundation/Uuid.h"
#include "core/usage/UsageResetNotifier.h"

namespace morvanta {

// Reset notices as desktop notifications: the org.freedesktop.Notifications server on the
// session bus, reached through GDBus. Each notice keeps the id the server gave it, so it
// can be withdrawn. Whether the application is active is asked of `isApplicationActive`.
// This class makes no sound: playSound() and stopSound() do nothing here.
class DesktopUsageResetNotificationPlatform final : public UsageResetNotificationPlatform {
public:
    // `busAddress` names the bus to use; empty means the user's session bus.
    explicit DesktopUsageResetNotificationPlatform(std::function<bool()> isApplicationActive,
                                                   std::string busAddress = {});
    ~DesktopUsageResetNotificationPlatform() override;
    DesktopUsageResetNotificationPlatform(const DesktopUsageResetNotificationPlatform&) = delete;
    DesktopUsageResetNotificationPlatform& operator=(const DesktopUsageResetNotificationPlatform&) =
        delete;

    [[nodiscard]] bool isApplicationActive() const override;
    void playSound() override {}
    void stopSound() override {}
    // Allowed when a notification server answers on the bus.
    void requestAlertAuthorization(std::function<void(bool allowed)> completion) override;
    void post(const UsageResetNotice& notice, std::function<void()> completion) override;
    void removeNotification(const Uuid& id) override;

private:
    struct Connection;
    // The bus connection, opened on first use; null when the bus cannot be reached.
    Connection* connection();

    std::function<bool()> isApplicationActive_;
    std::string busAddress_;
    std::unique_ptr<Connection> connection_;
    std::unordered_map<Uuid, std::uint32_t> serverIDs_;
};

}  // namespace morvanta
