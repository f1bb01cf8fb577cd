/*
 * Plays the reset sound at once and, when the application is in the background, carries the notice
 * through three steps: a task on the main thread, the platform's authorization request, then the
 * post. Each step captures a weak pointer and the epoch that was current at notify(). If the
 * notifier is released, pending steps do nothing; if cancel() replaces the epoch in between, the
 * chain stops at its next check. Ids that reach post() are remembered so that cancel() can
 * withdraw them.
 */
#include "core/usage/UsageResetNotifier.h"

namespace morvanta {

// Construction goes through make() because the callbacks call weak_from_this(), which yields a
// live pointer only for an object already owned by a shared_ptr.
std::shared_ptr<SystemUsageResetNotifier> SystemUsageResetNotifier::make(
    std::shared_ptr<UsageResetNotificationPlatform> platform, MainThreadExecutor mainThread) {
    return std::shared_ptr<SystemUsageResetNotifier>(
        new SystemUsageResetNotifier(std::move(platform), std::move(mainThread)));
}

SystemUsageResetNotifier::SystemUsageResetNotifier(
    std::shared_ptr<UsageResetNotificationPlatform> platform, MainThreadExecutor mainThread)
    : platform_(std::move(platform)), mainThread_(std::move(mainThread)) {}

void SystemUsageResetNotifier::notify(const UsageResetNotice& notice) {
    // The sound plays even in the foreground; the in-window banner stands for the rest.
    platform_->playSound();
    if (platform_->isApplicationActive()) {
        return;
    }
    const std::weak_ptr<SystemUsageResetNotifier> weak = weak_from_this();
    // Copied now, so a cancel() before the task runs shows up as a mismatch with the then-current
    // generation_.
    const Uuid generation = generation_;
    mainThread_([weak, notice, generation] {
        if (const auto self = weak.lock()) {
            self->deliver(notice, generation);
        }
    });
}

void SystemUsageResetNotifier::deliver(const UsageResetNotice& notice, const Uuid& generation) {
    if (generation != generation_) {
        return;
    }
    const std::weak_ptr<SystemUsageResetNotifier> weak = weak_from_this();
    platform_->requestAlertAuthorization([weak, notice, generation](bool allowed) {
        if (const auto self = weak.lock()) {
            self->afterAuthorization(notice, generation, allowed);
        }
    });
}

void SystemUsageResetNotifier::afterAuthorization(const UsageResetNotice& notice,
                                                  const Uuid& generation, bool allowed) {
    // The application is asked again because it may have come to the foreground while
    // authorization was pending. The id is recorded before post() so that a cancel() during the
    // post still withdraws it.
    if (!allowed || generation != generation_ || platform_->isApplicationActive()) {
        return;
    }
    submittedIDs_.insert(notice.id);
    const std::weak_ptr<SystemUsageResetNotifier> weak = weak_from_this();
    platform_->post(notice, [weak, id = notice.id, generation] {
        const auto self = weak.lock();
        // A cancel() while posting has already withdrawn the id once; withdraw what has
        // landed since.
        if (self && generation != self->generation_) {
            self->platform_->removeNotification(id);
        }
    });
}

void SystemUsageResetNotifier::cancel() {
    generation_ = Uuid::random();
    platform_->stopSound();
    for (const Uuid& id : submittedIDs_) {
        platform_->removeNotification(id);
    }
    submittedIDs_.clear();
}

}  // namespace morvanta
