#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/foundation/AppLanguage.h"
#include "core/foundation/Uuid.h"
#include "core/usage/DesktopNotifications.h"
#include "core/usage/SerialJobQueue.h"
#include "core/usage/SoundPlayer.h"
#include "core/usage/UsageResetNotifier.h"

namespace morvanta {

// Reset notices as desktop notifications, through the desktop's notification server, in
// the interface language and without the server's sound (the program plays its chime).
// Every call to the server runs off the main thread, one at a time in the order asked, so
// a server that hangs delays only later notices, never the main thread; the completions
// come back through the main-thread executor. Each notice keeps the id the server gave it,
// so it can be withdrawn. The chime is played by a SoundPlayer; one that cannot play is
// skipped silently, and the notice is posted all the same. Its plays and stops run off the
// main thread too, one at a time in the order asked (setting up GStreamer and a pipeline
// takes from tens to hundreds of milliseconds), on a queue of their own, so the chime never
// waits for the notification server nor the server for the chime.
class DesktopUsageResetNotificationPlatform final : public UsageResetNotificationPlatform {
public:
    // The chime's file name among the bundle resources.
    static constexpr char chimeFileName[] = "usage-reset.mp3";

    struct Environment {
        std::function<bool()> isApplicationActive;
        // Runs the completions on the main thread.
        MainThreadExecutor mainThread;
        // The interface language, asked on the main thread as each notice is posted.
        std::function<AppLanguage()> language;
    };

    // `busAddress` names the bus to use; empty means the user's session bus. `sound` plays
    // the chime; null means the bundle's chime on the desktop's default output.
    DesktopUsageResetNotificationPlatform(Environment environment, std::string busAddress,
                                          std::unique_ptr<SoundPlayer> sound = nullptr);
    // Over a notification server shared with other notifiers.
    DesktopUsageResetNotificationPlatform(Environment environment,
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
    struct Server;

    Environment environment_;
    // Touched only by the jobs of `calls_`.
    std::shared_ptr<Server> server_;
    // Shared with the queued plays and stops, so one under way finishes with the player.
    std::shared_ptr<SoundPlayer> sound_;
    SerialJobQueue calls_;
    SerialJobQueue chimes_;
};

}  // namespace morvanta
