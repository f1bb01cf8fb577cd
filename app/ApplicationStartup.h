#pragma once

#include <sys/types.h>

#include <chrono>

#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "app/AppModel.h"
#include "app/Cancellation.h"
#include "app/Executors.h"
#include "app/RunningInstances.h"
#include "app/Task.h"
#include "core/foundation/ApplicationInstanceLease.h"

namespace morvanta {

// What a primary process runs the interface on: the one application model and whatever
// hosts it (the shell's composition). Released before the lease.
class ApplicationModelHost {
public:
    ApplicationModelHost() = default;
    ApplicationModelHost(const ApplicationModelHost&) = delete;
    ApplicationModelHost& operator=(const ApplicationModelHost&) = delete;
    virtual ~ApplicationModelHost() = default;

    [[nodiscard]] virtual AppModel& model() = 0;
};

// The desktop seams of the start-up, all injected so the mode decision and the hand-over
// run in a test without a desktop.
struct ApplicationStartupEnvironment {
    std::shared_ptr<MainExecutor> main;
    std::shared_ptr<BackgroundExecutor> background;
    // Takes the single-instance lease; throws ApplicationInstanceLeaseError.
    std::function<ApplicationInstanceAcquisition()> acquireLease;
    // Builds the model once the lease is held (main thread).
    std::function<std::unique_ptr<ApplicationModelHost>()> makeModel;
    std::shared_ptr<const RunningInstanceFinding> instances;
    std::shared_ptr<const InstanceActivating> activator;
    // Ends the process the way the application's own Quit does.
    std::function<void()> terminate;
    pid_t currentProcess = 0;
    // Starts this process again from the beginning, as a start of its own (the program runs
    // itself anew), once the lease was found free while waiting; told whether a Morvanta
    // instance was seen not taking the hand-over (one on its way out). Returns (false) only
    // when it could not. Unset: this start never waits for the lease.
    std::function<bool(bool instanceWasQuitting)> startAgain;
    // Told once, when this start begins to wait for the lease (nobody took the hand-over).
    std::function<void()> waitingForLease;
};

// Decides once per process whether it is the primary instance (it holds the lease and owns
// the model), a secondary one (another process holds the lease: it hands over and quits)
// or blocked (the lease could not be taken: it can only quit). Main thread only.
class ApplicationStartup {
public:
    struct Primary {
        // Declared first, so it is released after the model.
        std::unique_ptr<ApplicationInstanceLease> lease;
        std::unique_ptr<ApplicationModelHost> host;
    };
    struct Blocked {
        std::string message;
    };
    struct Secondary {};
    using Mode = std::variant<Primary, Blocked, Secondary>;

    // The secondary window's titles: a Morvanta holds the lease, or a process not known as one
    // (none found, or not looked for yet).
    static constexpr const char* alreadyRunningTitle = "Morvanta is already running";
    static constexpr const char* waitingToStartTitle = "Morvanta is waiting to start";
    // Before the first look: all that is known is that another process holds the lease.
    static constexpr const char* checkingHolderMessage =
        "Another process holds Morvanta's single-instance ownership. Checking which process it is\u2026";
    static constexpr const char* switchingMessage =
        "Morvanta is already open. Switching to the existing window\u2026";
    static constexpr const char* identificationFailedMessage =
        "Another Morvanta instance is running, but its window could not be identified safely.";
    static constexpr const char* activationFailedMessage =
        "Morvanta is already running, but its window could not be activated.";
    static constexpr const char* waitingForQuitMessage = "Waiting for the Morvanta that is quitting to end\u2026";
    // The lease is held by a process found as no Morvanta instance, and nothing answers for it.
    static constexpr const char* waitingForUnansweredHolderMessage =
        "A process that does not answer holds Morvanta's single-instance ownership. Waiting for it to be released\u2026";
    static constexpr std::chrono::milliseconds terminationDelay{800};
    // How often a secondary start asks again while it waits for the other instance.
    static constexpr std::chrono::milliseconds primaryAskInterval{100};

    // Takes the lease and, as primary, builds the model and starts its background loop and
    // the update monitor. Never fails: a failure is the blocked mode. Becomes active().
    explicit ApplicationStartup(ApplicationStartupEnvironment environment);
    // Cancels the background loop, then the update monitor; then releases the model and
    // the lease.
    ~ApplicationStartup();
    ApplicationStartup(const ApplicationStartup&) = delete;
    ApplicationStartup& operator=(const ApplicationStartup&) = delete;

    // The process's start-up object, or null before it exists or after it is gone.
    [[nodiscard]] static ApplicationStartup* active() noexcept;

    [[nodiscard]] const Mode& mode() const noexcept { return mode_; }
    // The model in primary mode, else null.
    [[nodiscard]] AppModel* model() const noexcept;
    // The primary's lease, taken out to be held past the model (until the process's last
    // write has returned, or the process ends); null in the other modes or once taken.
    [[nodiscard]] std::unique_ptr<ApplicationInstanceLease> takeLease() noexcept;
    [[nodiscard]] const std::string& secondaryTitle() const noexcept { return secondaryTitle_; }
    [[nodiscard]] const std::string& secondaryMessage() const noexcept { return secondaryMessage_; }
    [[nodiscard]] bool hasAttemptedForwarding() const noexcept { return hasAttemptedForwarding_; }
    // The one observer of the secondary's title and message, called after each change (the
    // secondary view).
    void setSecondaryMessageObserver(std::function<void()> changed) { messageObserver_ = std::move(changed); }

    // In secondary mode, at most once: finds the one other live instance, asks it to come
    // to the front and, when it did, says that it switches to that window and terminates this
    // process 0.8 s later (at once when `cancellation` fires meanwhile). One that refuses gives
    // the activation message. Until the first look the texts say only that another process
    // holds the lease. While the lease is held and no instance takes the hand-over, it keeps
    // watching the lease, for as long as it is held (`waitingForLease` is told at once), and
    // says from that look on what it found: an instance still starting (no socket yet) is
    // switched to once it listens; one on its way out (it listens no more, or its main thread
    // has ended while it holds the lease) is the Morvanta that is quitting, and stays so until
    // its lease is free (its image goes before its lease). A holder found as no instance is
    // never said to be a Morvanta: the title says that this start waits to start, the message
    // that the holder holds the lease and does not answer. Once the lease is free it starts this
    // process again as the one instance (`startAgain`), after a failure message too, whose cause
    // has then gone. Without `startAgain` it sets its failure message at once.
    Task<> forwardToPrimaryAndExit(CancellationToken cancellation = {});
    // Starts the hand-over as a task of its own (the secondary view, when first shown).
    void startForwarding();
    // The view went away: a hand-over waiting to terminate does so at once.
    void cancelForwarding() noexcept { forwarding_.cancel(); }

private:
    void setSecondaryTexts(const char* title, const char* message);

    ApplicationStartupEnvironment environment_;
    std::string secondaryTitle_ = waitingToStartTitle;
    std::string secondaryMessage_ = checkingHolderMessage;
    bool hasAttemptedForwarding_ = false;
    CancellationSource monitoring_;
    CancellationSource updateMonitoring_;
    CancellationSource forwarding_;
    std::function<void()> messageObserver_;
    Mode mode_;
    // Last: the hand-over ends unresumed once the object is gone.
    Lifetime lifetime_;
};

// The desktop asks Morvanta to open URLs: each is handed to `open` (the desktop's default
// handler) in a main-thread task of its own, but only while the active start-up object is
// primary; otherwise (none yet, secondary, blocked) it is dropped without a word.
void handOffURLs(const TaskContext& context, const std::vector<std::string>& urls,
                 std::function<void(const std::string&)> open);

}  // namespace morvanta
