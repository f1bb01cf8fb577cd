#include "app/ApplicationStartup.h"

#include <stdexcept>
#include <utility>

namespace morvanta {

namespace {

// Main thread only, as every start-up object is.
ApplicationStartup* activeStartup = nullptr;

ApplicationStartup::Mode chooseMode(const ApplicationStartupEnvironment& environment) {
    try {
        ApplicationInstanceAcquisition acquisition = environment.acquireLease();
        if (auto* acquired = std::get_if<ApplicationInstanceAcquisition::Acquired>(&acquisition.value)) {
            ApplicationStartup::Primary primary;
            primary.lease = std::move(acquired->lease);
            primary.host = environment.makeModel();
            return primary;
        }
        return ApplicationStartup::Secondary{};
    } catch (const ApplicationInstanceLeaseError& error) {
        return ApplicationStartup::Blocked{error.errorDescription()};
    }
}

}  // namespace

ApplicationStartup::ApplicationStartup(ApplicationStartupEnvironment environment)
    : environment_(std::move(environment)), mode_(chooseMode(environment_)) {
    if (auto* primary = std::get_if<Primary>(&mode_)) {
        AppModel& model = primary->host->model();
        // Both run as the model's own workflows: they hold the model, not this object.
        model.startBackgroundMonitoring(monitoring_.token());
        model.updates()->monitor(updateMonitoring_.token());
    }
    activeStartup = this;
}

ApplicationStartup::~ApplicationStartup() {
    if (activeStartup == this) {
        activeStartup = nullptr;
    }
    monitoring_.cancel();
    updateMonitoring_.cancel();
    forwarding_.cancel();
    // The mode goes with the object: the model first, then the lease.
}

ApplicationStartup* ApplicationStartup::active() noexcept {
    return activeStartup;
}

AppModel* ApplicationStartup::model() const noexcept {
    const auto* primary = std::get_if<Primary>(&mode_);
    return primary != nullptr ? &primary->host->model() : nullptr;
}

std::unique_ptr<ApplicationInstanceLease> ApplicationStartup::takeLease() noexcept {
    auto* primary = std::get_if<Primary>(&mode_);
    return primary != nullptr ? std::move(primary->lease) : nullptr;
}

void ApplicationStartup::setSecondaryTexts(const char* title, const char* message) {
    if (secondaryTitle_ == title && secondaryMessage_ == message) {
        return;
    }
    secondaryTitle_ = title;
    secondaryMessage_ = message;
    if (messageObserver_) {
        messageObserver_();
    }
}

void ApplicationStartup::startForwarding() {
    startDetached({environment_.main, environment_.background, lifetime_.observer()},
                  forwardToPrimaryAndExit(forwarding_.token()));
}

Task<> ApplicationStartup::forwardToPrimaryAndExit(CancellationToken cancellation) {
    if (!std::holds_alternative<Secondary>(mode_) || hasAttemptedForwarding_) {
        co_return;
    }
    hasAttemptedForwarding_ = true;

    const bool mayWait = static_cast<bool>(environment_.startAgain);
    auto leaseFree = [acquire = environment_.acquireLease] {
        try {
            return acquire().isAcquired();
        } catch (const ApplicationInstanceLeaseError&) {
            return false;
        }
    };
    // The lease was found held with no hand-over taken (told once).
    bool waitingTold = false;
    bool instanceWasQuitting = false;
    // The instance found has no socket yet: it is still starting, and will take the hand-over.
    bool instanceStarting = false;
    // The lease's holder was found as no instance: nothing is known of it but that it holds the
    // lease and does not answer, so it is never said to quit.
    bool holderUnknown = false;
    const char* failure = nullptr;
    for (;;) {
        auto find = [instances = environment_.instances] { return instances->runningInstances(); };
        const std::vector<RunningInstance> found = co_await offload(std::move(find));
        std::vector<RunningInstance> others;
        // An instance whose main thread has ended: a quit whose last write still holds the lease.
        bool remainderFound = false;
        for (const RunningInstance& instance : found) {
            if (instance.processIdentifier != environment_.currentProcess) {
                if (!instance.isTerminated) {
                    others.push_back(instance);
                } else {
                    remainderFound = true;
                }
            }
        }
        if (others.size() > 1) {
            failure = identificationFailedMessage;
            break;
        }
        if (others.size() == 1) {
            auto ask = [activator = environment_.activator, instance = others.front()] {
                return activator->ask(instance);
            };
            const InstanceActivating::Answer answer = co_await offload(std::move(ask));
            if (answer == InstanceActivating::Answer::activated) {
                setSecondaryTexts(alreadyRunningTitle, switchingMessage);
                // The other window is in front: leave it a moment, then go; a cancelled wait ends at once.
                (void)co_await sleepFor(terminationDelay, std::move(cancellation));
                environment_.terminate();
                co_return;
            }
            if (answer == InstanceActivating::Answer::refused) {
                failure = activationFailedMessage;
                break;
            }
            instanceStarting = answer == InstanceActivating::Answer::notListeningYet;
            holderUnknown = false;
            instanceWasQuitting = instanceWasQuitting || answer == InstanceActivating::Answer::listeningNoMore;
        } else if (mayWait && remainderFound) {
            instanceStarting = false;
            holderUnknown = false;
            instanceWasQuitting = true;
        } else if (mayWait) {
            // The holder is no instance found: one that takes connections where an instance listens
            // runs but cannot be identified. A socket that refuses says nothing of the holder: a
            // Morvanta that quit cleanly leaves it.
            auto listener = [activator = environment_.activator] { return activator->listener(); };
            const InstanceActivating::Listener heard = co_await offload(std::move(listener));
            if (heard == InstanceActivating::Listener::open) {
                failure = identificationFailedMessage;
                break;
            }
            instanceStarting = false;
            // After an instance seen quitting, the holder is what is left of it as its last thread
            // ends (its image is gone before its lease).
            holderUnknown = !instanceWasQuitting;
        }
        // Nobody takes the hand-over: an instance on its way out (or still starting) keeps the
        // lease until it has ended; then this start is the one instance.
        if (!mayWait) {
            failure = others.empty() ? identificationFailedMessage : activationFailedMessage;
            break;
        }
        if (co_await offload(leaseFree)) {
            if (!environment_.startAgain(instanceWasQuitting)) {
                setSecondaryTexts(alreadyRunningTitle, activationFailedMessage);
            }
            co_return;
        }
        if (!waitingTold) {
            waitingTold = true;
            if (environment_.waitingForLease) {
                environment_.waitingForLease();
            }
        }
        // What this look found is said at once: a holder that is no instance, never as a
        // Morvanta; an instance still starting, which takes the hand-over once it listens; else
        // an instance seen quitting (no window to switch to).
        if (holderUnknown) {
            setSecondaryTexts(waitingToStartTitle, waitingForUnansweredHolderMessage);
        } else if (instanceStarting) {
            setSecondaryTexts(alreadyRunningTitle, switchingMessage);
        } else {
            setSecondaryTexts(alreadyRunningTitle, waitingForQuitMessage);
        }
        if (!co_await sleepFor(primaryAskInterval, cancellation)) {
            co_return;
        }
    }
    setSecondaryTexts(alreadyRunningTitle, failure);
    if (!mayWait) {
        co_return;
    }
    // Asked no more; but once the lease is free the message's cause has gone, and this start
    // is the one instance.
    for (;;) {
        if (!co_await sleepFor(primaryAskInterval, cancellation)) {
            co_return;
        }
        if (co_await offload(leaseFree)) {
            if (!environment_.startAgain(false)) {
                setSecondaryTexts(alreadyRunningTitle, activationFailedMessage);
            }
            co_return;
        }
    }
}

namespace {

Task<> openWhilePrimary(std::string url, std::function<void(const std::string&)> open) {
    const ApplicationStartup* startup = ApplicationStartup::active();
    if (startup != nullptr && std::holds_alternative<ApplicationStartup::Primary>(startup->mode())) {
        open(url);
    }
    co_return;
}

}  // namespace

void handOffURLs(const TaskContext& context, const std::vector<std::string>& urls,
                 std::function<void(const std::string&)> open) {
    for (const std::string& url : urls) {
        startDetached(context, openWhilePrimary(url, open));
    }
}

}  // namespace morvanta
