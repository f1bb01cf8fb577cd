#pragma once

#include <functional>
#include <memory>
#include <unordered_set>

#include "core/foundation/Uuid.h"
#include "core/usage/UsageResetNotice.h"

namespace morvanta {

class UsageResetNotifying {
public:
    virtual ~UsageResetNotifying() = default;
    virtual void notify(const UsageResetNotice& notice) = 0;
    virtual void cancel() = 0;
};

// For a composition that must make no sound and post nothing.
class NoopUsageResetNotifier final : public UsageResetNotifying {
public:
    void notify(const UsageResetNotice&) override {}
    void cancel() override {}
};

// The desktop services the notifier uses. Every member is called on the main thread, and
// the two completions are called there too, once each.
class UsageResetNotificationPlatform {
public:
    virtual ~UsageResetNotificationPlatform() = default;
    [[nodiscard]] virtual bool isApplicationActive() const = 0;
    // Never overlaps or restarts a sound that is still playing.
    virtual void playSound() = 0;
    virtual void stopSound() = 0;
    // Whether alerts may be shown; a failure counts as no.
    virtual void requestAlertAuthorization(std::function<void(bool allowed)> completion) = 0;
    virtual void post(const UsageResetNotice& notice, std::function<void()> completion) = 0;
    virtual void removeNotification(const Uuid& id) = 0;
};

// Runs a function later on the main thread.
using MainThreadExecutor = std::function<void(std::function<void()>)>;

// Plays the reset sound and, while the application is in the background, posts the
// notice as a desktop notification. cancel() stops the sound, withdraws what was posted
// and keeps notices still on their way from being posted. Main thread only.
class SystemUsageResetNotifier final : public UsageResetNotifying,
                                       public std::enable_shared_from_this<SystemUsageResetNotifier> {
public:
    static std::shared_ptr<SystemUsageResetNotifier> make(
        std::shared_ptr<UsageResetNotificationPlatform> platform, MainThreadExecutor mainThread);

    void notify(const UsageResetNotice& notice) override;
    void cancel() override;

private:
    SystemUsageResetNotifier(std::shared_ptr<UsageResetNotificationPlatform> platform,
                             MainThreadExecutor mainThread);

    void deliver(const UsageResetNotice& notice, const Uuid& generation);
    void afterAuthorization(const UsageResetNotice& notice, const Uuid& generation, bool allowed);

    std::shared_ptr<UsageResetNotificationPlatform> platform_;
    MainThreadExecutor mainThread_;
    // The current epoch; cancel() replaces it, and work of an older epoch posts nothing.
    Uuid generation_ = Uuid::random();
    std::unordered_set<Uuid> submittedIDs_;
};

}  // namespace morvanta
