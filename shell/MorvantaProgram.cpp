#include "shell/MorvantaProgram.h"

#include <QApplication>
#include <QEventLoop>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <signal.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "app/ApplicationStartup.h"
#include "app/BaseDirectoryResolver.h"
#include "app/DesktopServices.h"
#include "app/InstanceActivation.h"
#include "app/StandardPreferences.h"
#include "core/foundation/ProfilePaths.h"
#include "core/usage/KeychainSelfTestCommand.h"
#include "platform/CountedThread.h"
#include "platform/EventDescriptors.h"
#include "platform/QuitDeadline.h"
#include "platform/QuitHold.h"
#include "platform/TerminationWatch.h"
#include "platform/UnixSocket.h"
#include "shell/ApplicationComposition.h"
#include "shell/MenuBarTray.h"
#include "shell/StartupBridge.h"
#include "shell/ToolkitSessionBus.h"
#include "shell/ToolkitTranslations.h"
#include "shell/UpdateCommand.h"
#include "ui/InterfaceEngine.h"
#include "ui/MenuBarBridge.h"
#include "ui/QtMainExecutor.h"

extern char** environ;

namespace morvanta {

namespace {

using namespace std::chrono_literals;

// The primary interface inside the main window.
constexpr const char* kPrimaryContent = "import Morvanta.Ui\nMorvantaRootView {}\n";

std::map<std::string, std::string> processEnvironment() {
    std::map<std::string, std::string> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos) {
            environment.emplace(text.substr(0, equals), text.substr(equals + 1));
        }
    }
    return environment;
}

// The model over the real composition: it lives as long as the start-up's primary mode.
class CompositionHost final : public ApplicationModelHost {
public:
    explicit CompositionHost(ApplicationCompositionSettings settings) : composition_(std::move(settings)) {}
    AppModel& model() override { return composition_.model(); }
    ApplicationComposition& composition() noexcept { return composition_; }

private:
    ApplicationComposition composition_;
};

// How long a termination signal waits for the event loop to take it. A main thread held longer
// (before its event loop, or in a call that does not return) cannot quit in order, so the
// process ends without it: nothing on disk needs the teardown (see "Quitting").
constexpr std::chrono::seconds kSignalAnswerBound{3};

// ---- The program's lines ----

// The one writer of the program's lines on standard error, written at once: stdio's locks may
// be held by a thread that is stuck.
// Only write(2): the quit's deadline says its lines from a signal handler.
void sayNow(std::string_view line) noexcept { (void)!::write(STDERR_FILENO, line.data(), line.size()); }

// The lines a quit's end may say, fixed, so that the deadline's signal handler can write them.
constexpr std::string_view kDeadlinePassedLine = "Morvanta: the quit did not end within 13 s; ending now.\n";
static_assert(kQuitBound == std::chrono::seconds(13), "the deadline's line names the quit's bound");
constexpr std::string_view kRecordedChangeCutLine =
    "Morvanta: a change being saved was cut before it had finished; the next start finishes or undoes it from "
    "its change record.\n";
constexpr std::string_view kUnrecordedChangeCutLine =
    "Morvanta: a change being saved was cut before its write had ended; it has no change record (a settings "
    "save, a rename, a deletion that keeps the data), so it is saved whole or not at all: the next start shows "
    "which.\n";
constexpr std::string_view kLaunchCutLine =
    "Morvanta: a launch was cut before it had finished; the next start shows whether its application runs, and "
    "clears what the launch left or asks for the profile's recovery.\n";

// What the process's end cuts, said as it ends: a change is cut only if it is still held then.
// Only what a signal handler may do.
void sayWhatTheEndCuts() noexcept {
    std::array<std::string_view, 3> lines;
    const std::size_t count = whatTheEndCuts(lines);
    for (std::size_t index = 0; index < count; ++index) {
        sayNow(lines[index]);
    }
}

// The quit's deadline: its line, what it cuts, and the end with status 0.
void endAtQuitDeadline() noexcept {
    sayNow(kDeadlinePassedLine);
    sayWhatTheEndCuts();
    ::_exit(0);
}

// Said once when a quit waits for a confirmed change.
void sayWaitingForChange() {
    sayNow("Morvanta: waiting for a change being saved to finish (the quit ends at most " +
           std::to_string(kQuitBound.count()) + " s after it was asked).\n");
}

// ---- The start as the user made it ----

// The environment as the user's start had it, taken before the toolkit starts: the toolkit
// takes some variables out (DESKTOP_STARTUP_ID, which the launcher's start-up notification
// needs), and a start run again must have them back.
std::vector<std::string> startEnvironment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    return entries;
}

// How this program runs itself anew: the running image (/proc/self/exe, whatever has since
// been moved, replaced or deleted at its path), which the kernel then names "exe".
constexpr const char* kRunningImage = "/proc/self/exe";

// A start run again by startProgramAgain takes back the name of the user's start (what ps,
// top and pgrep show): its program's file name, as the kernel names a process.
void takeTheNameOfTheUsersStart(const char* programPath) {
    const auto* executed = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    if (executed == nullptr || std::string_view(executed) != kRunningImage || programPath == nullptr) {
        return;
    }
    const std::string name = std::filesystem::path(programPath).filename().string().substr(0, 15);
    if (!name.empty()) {
        (void)::prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
    }
}

// What the user's start was given: its arguments, environment and signal mask.
struct UsersStart {
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    sigset_t signalMask{};
};

// Runs this program again from its start, as the user's start (its arguments, environment,
// signal mask and standard streams); returns false only when it cannot.
bool startProgramAgain(const UsersStart& start, bool instanceWasQuitting) {
    sayNow(instanceWasQuitting ? "Morvanta: the Morvanta that was quitting has ended; starting as the one instance.\n"
                               : "Morvanta: the single-instance lease is free; starting as the one instance.\n");
    std::vector<char*> arguments;
    for (const std::string& argument : start.arguments) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);
    std::vector<char*> environment;
    for (const std::string& entry : start.environment) {
        environment.push_back(const_cast<char*>(entry.c_str()));
    }
    environment.push_back(nullptr);
    sigset_t current;
    (void)::pthread_sigmask(SIG_SETMASK, &start.signalMask, &current);
    ::execve(kRunningImage, arguments.data(), environment.data());
    const int error = errno;
    (void)::pthread_sigmask(SIG_SETMASK, &current, nullptr);
    sayNow("Morvanta: could not start again: " + std::string(std::strerror(error)) + "\n");
    return false;
}

// ---- The quit ----

// The primary's hand-over listener on the event loop. A quitting instance takes no hand-over:
// a second start then finds its socket refusing and waits for the lease, held to this
// process's end, instead of handing over to an instance on its way out. The socket file stays
// (the next lease holder removes it), so the second start tells this quit from a start.
class HandOverListener {
public:
    // Throws std::system_error when it cannot listen.
    HandOverListener(const std::filesystem::path& path, QWindow& window)
        : server_(std::make_unique<InstanceActivationServer>(path)),
          notifier_(std::make_unique<QSocketNotifier>(server_->descriptor(), QSocketNotifier::Read)) {
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, &window, [this, &window] { serve(window); });
    }
    HandOverListener(const HandOverListener&) = delete;
    HandOverListener& operator=(const HandOverListener&) = delete;
    ~HandOverListener() { close(); }

    // Stops listening; inside a hand-over being served (whose window activation turns the
    // loop, where a quit may come), right after it.
    void close() {
        closing_ = true;
        if (serving_) {
            return;
        }
        notifier_.reset();
        if (server_) {
            server_->closeLeavingSocketFile();
        }
        server_.reset();
    }

private:
    void serve(QWindow& window) {
        notifier_->setEnabled(false);
        serving_ = true;
        server_->serveReadyPeers([&window] { return activateWindow(window); });
        serving_ = false;
        if (closing_) {
            // Not inside its own notifier's signal; dropped with this listener.
            QTimer::singleShot(0, &afterServing_, [this] { close(); });
        } else {
            notifier_->setEnabled(true);
        }
    }

    QObject afterServing_;
    std::unique_ptr<InstanceActivationServer> server_;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool serving_ = false;
    bool closing_ = false;
};

// The quit, one sequence in the order it runs: the request (its line), the deadline counted
// from it, the hand-over listener closed, the confirmed changes let finish, the event loop's
// end, the model's executors closed, the threads, the lease held to the end, and the end,
// which says what it cuts. The platform gives the pieces (QuitDeadline, QuitHold,
// CountedThread); the lines and the status are decided here.
class Quit {
public:
    // ---- request ----

    // Every quit request of the program: its line; the first begins the quit (the deadline,
    // the listener closed) and ends the event loop once no confirmed change is being written,
    // or at the changes' bound. `asked`: when it was made (a signal: when it was read). Main
    // thread.
    void request(QuitReason reason, std::chrono::steady_clock::time_point asked) {
        say(reason);
        requested_ = true;
        if (begun_) {
            return;
        }
        begin(asked);
        // A confirmed change still being written may need this loop for its next step, so the
        // loop ends after it, within the quit's deadline.
        saidWaiting_ = afterConfirmedChanges(*qApp, changesDeadline() - std::chrono::steady_clock::now(), [] {
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        });
        if (saidWaiting_) {
            sayWaitingForChange();
        }
    }
    // A quit event that none of ours sent (the session manager, the platform). Main thread.
    void toolkitQuits() {
        if (!requested_) {
            say(QuitReason::toolkit);
        }
    }

    // A termination signal the event loop has not taken (called on the watch's thread, the main
    // thread being held): the line, the deadline from the signal, the confirmed changes let
    // finish within their bound, then the end a quit that cannot wait for its threads takes.
    [[noreturn]] void endUnanswered(int signal) {
        armDeadline(std::chrono::steady_clock::now() - kSignalAnswerBound);
        if (const auto reason = signalQuitReason(signal)) {
            sayNow(quitReasonLine(*reason) + "\n");
        }
        (void)platform::waitForQuitHolds(changesDeadline() - std::chrono::steady_clock::now(), &sayWaitingForChange);
        sayWhatTheEndCuts();
        ::_exit(0);
    }

    // ---- listener ----

    // Closed as the quit begins (at once when it has begun).
    void closesListener(HandOverListener* listener) {
        listener_ = listener;
        if (begun_ && listener_ != nullptr) {
            listener_->close();
        }
    }

    // ---- loop ----

    // After the event loop: a loop that ended with no request says so, and the deadline runs
    // from here at the latest.
    void loopEnded() {
        if (!saidReason_) {
            say(QuitReason::none);
        }
        if (!begun_) {
            begin(std::chrono::steady_clock::now());
        }
    }

    // ---- changes ----

    // No background job starts from here on; those still running end on their own, bounded
    // below. The model's main executor stays until they have (a job's last step posts to it),
    // but runs nothing more: a change waiting for a step on this loop can never take it, so it
    // is dropped now with its hold, and said.
    void closeExecutors(ThreadBackgroundExecutor& startup, ThreadBackgroundExecutor* model,
                        std::shared_ptr<ClosableMainExecutor> modelMain) {
        startup.close();
        if (model != nullptr) {
            model->close();
        }
        modelMain_ = std::move(modelMain);
        dropUnrunnable(true);
    }

    // A confirmed change spans several files and is lost when cut, so it may finish, with the
    // window gone, until the changes' bound.
    void letChangesFinish() {
        const auto until = changesDeadline();
        if (platform::quitHoldsHeld() > 0 && !saidWaiting_) {
            sayWaitingForChange();
        }
        while (platform::quitHoldsHeld() > 0 && std::chrono::steady_clock::now() < until) {
            (void)platform::waitForQuitHolds(
                std::min<std::chrono::steady_clock::duration>(until - std::chrono::steady_clock::now(), 50ms));
            dropUnrunnable(false);
        }
    }

    // ---- lease ----

    // Held past the model, to the process's end (the kernel lets the lock go with it): a write
    // of ours still running past the bound, or the toolkit's teardown, must not meet a next
    // instance's start.
    static void holdLeaseToTheEnd(std::unique_ptr<ApplicationInstanceLease> lease) {
        // Never destroyed, so not released by the at-exit teardown either.
        static auto* const heldToTheEnd = new std::unique_ptr<ApplicationInstanceLease>();
        *heldToTheEnd = std::move(lease);
    }

    // ---- threads, end ----

    // The libraries' at-exit teardown (libcrypto's among them) must not run under a thread of
    // ours. What has not ended in time is left to the process's end without that teardown:
    // every file it may be writing is whole at any instant (temporary file and rename, or one
    // append a reader skips when cut), as after a kill. The deadline bounds the rest. Returns
    // the status for main to return.
    int end(int status) {
        const auto threadsDeadline =
            std::min(std::chrono::steady_clock::now() + kThreadEndBound, changesDeadline() + kThreadEndBound);
        if (!platform::waitForCountedThreads(threadsDeadline - std::chrono::steady_clock::now())) {
            sayNow("Morvanta: " + std::to_string(platform::runningCountedThreads()) +
                   " threads had not ended; leaving without the libraries' teardown.\n");
            sayWhatTheEndCuts();
            std::fflush(nullptr);
            ::_exit(status);
        }
        dropUnrunnable(false);
        modelMain_.reset();
        sayWhatTheEndCuts();
        return status;
    }

private:
    void say(QuitReason reason) {
        saidReason_ = true;
        sayNow(quitReasonLine(reason) + "\n");
    }
    // Main thread.
    void begin(std::chrono::steady_clock::time_point asked) {
        begun_ = true;
        armDeadline(asked);
        if (listener_ != nullptr) {
            listener_->close();
        }
    }
    // The first call sets when the quit was asked and arms its deadline; any thread.
    void armDeadline(std::chrono::steady_clock::time_point asked) {
        {
            const std::lock_guard lock(mutex_);
            if (asked_) {
                return;
            }
            asked_ = asked;
        }
        try {
            platform::armQuitDeadline(asked + kQuitBound, &endAtQuitDeadline);
        } catch (const std::exception& error) {
            sayNow(std::string("Morvanta: the quit's deadline could not be set: ") + error.what() + "\n");
        }
    }
    // When the confirmed changes stop holding the quit: their bound after the request.
    std::chrono::steady_clock::time_point changesDeadline() {
        const std::lock_guard lock(mutex_);
        return asked_.value_or(std::chrono::steady_clock::now()) + kConfirmedChangeBound;
    }
    // Destroys what waits on the closed main executor; a change held there was not saved.
    void dropUnrunnable(bool closing) {
        if (!modelMain_) {
            return;
        }
        const std::size_t released = platform::quitHoldsReleasedOnThisThread();
        (void)(closing ? modelMain_->close() : modelMain_->dropPending());
        if (platform::quitHoldsReleasedOnThisThread() > released) {
            sayNow("Morvanta: a change that was still being checked when the quit came was not saved.\n");
        }
    }

    std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> asked_;
    bool requested_ = false;
    bool saidReason_ = false;
    bool begun_ = false;
    bool saidWaiting_ = false;
    HandOverListener* listener_ = nullptr;
    std::shared_ptr<ClosableMainExecutor> modelMain_;
};

// A quit event that none of ours sent, for the quit to say.
class ToolkitQuitWatch final : public QObject {
public:
    ToolkitQuitWatch(QCoreApplication& application, Quit& quit) : quit_(quit) { application.installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == qApp && event->type() == QEvent::Quit) {
            quit_.toolkitQuits();
        }
        return false;
    }

private:
    Quit& quit_;
};

std::unique_ptr<ApplicationModelHost> makeCompositionHost() {
    const auto defaultBase = ProfilePaths::currentUserDefaultBaseDirectory();
    // The lease was taken on the same default, so it exists here.
    const BaseDirectoryResolution base = BaseDirectoryResolver::resolve(
        processEnvironment(), /*allowDeveloperOverride=*/false, defaultBase.value_or(std::filesystem::path()));
    ApplicationCompositionSettings settings;
    settings.baseDirectory = base.url;
    settings.isDevelopmentStorage = false;
    settings.preferences = standardPreferences();
    // No update controller factory: the production model builds the signed feed's own.
    return std::make_unique<CompositionHost>(std::move(settings));
}

}  // namespace

std::optional<std::string> missingDisplayMessage(const platform::EnvironmentLookup& environment) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (const auto value = environment(name); value && !value->empty()) {
            return std::nullopt;
        }
    }
    return std::string(
        "Morvanta needs a graphical desktop session, but no display was found (DISPLAY and WAYLAND_DISPLAY are "
        "unset).");
}

std::vector<std::string> urlArguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> urls;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument.rfind("https://", 0) == 0 || argument.rfind("http://", 0) == 0 ||
            argument.rfind("mailto:", 0) == 0) {
            urls.push_back(argument);
        }
    }
    return urls;
}

std::size_t whatTheEndCuts(std::array<std::string_view, 3>& lines) noexcept {
    std::size_t count = 0;
    const std::pair<platform::QuitChange, std::string_view> cuts[] = {
        {platform::QuitChange::recorded, kRecordedChangeCutLine},
        {platform::QuitChange::unrecorded, kUnrecordedChangeCutLine},
        {platform::QuitChange::launch, kLaunchCutLine},
    };
    for (const auto& [change, line] : cuts) {
        if (platform::quitHoldsHeld(change) > 0) {
            lines[count++] = line;
        }
    }
    return count;
}

std::string quitReasonLine(QuitReason reason) {
    const char* what = "";
    switch (reason) {
        case QuitReason::windowCommand: what = "asked by the window's Quit command"; break;
        case QuitReason::trayCommand: what = "asked by the tray's Quit command"; break;
        case QuitReason::usagePanelCommand: what = "asked by the usage panel's Quit command"; break;
        case QuitReason::lastWindowClosed: what = "the last window was closed and there is no tray"; break;
        case QuitReason::handedOver: what = "handed over to the Morvanta already running"; break;
        case QuitReason::terminateSignal: what = "asked by SIGTERM (a logout, a shutdown or kill)"; break;
        case QuitReason::interruptSignal: what = "asked by SIGINT (Ctrl+C)"; break;
        case QuitReason::hangUpSignal: what = "asked by SIGHUP (the terminal or the session ended)"; break;
        case QuitReason::toolkit: what = "asked by the desktop session or the toolkit, not by Morvanta"; break;
        case QuitReason::none: what = "the event loop ended without a quit request"; break;
    }
    return std::string("Morvanta: quitting: ") + what + ".";
}

std::optional<QuitReason> signalQuitReason(int signal) {
    switch (signal) {
        case SIGTERM: return QuitReason::terminateSignal;
        case SIGINT: return QuitReason::interruptSignal;
        case SIGHUP: return QuitReason::hangUpSignal;
        default: return std::nullopt;
    }
}

void connectProgramCommands(const ProgramCommandSources& sources, const std::function<void()>& showWindow,
                            const std::function<void(QuitReason)>& quit) {
    if (sources.updates != nullptr && sources.window != nullptr) {
        QObject::connect(sources.window, SIGNAL(checkForUpdatesRequested()), sources.updates, SLOT(trigger()));
    }
    if (sources.tray != nullptr) {
        QObject::connect(sources.tray, &MenuBarTray::openMainWindowRequested, sources.tray, showWindow);
        QObject::connect(sources.tray, &MenuBarTray::quitRequested, sources.tray,
                         [quit] { quit(QuitReason::trayCommand); });
        if (sources.updates != nullptr) {
            QObject::connect(sources.tray, &MenuBarTray::checkForUpdatesRequested, sources.updates,
                             &UpdateCommand::trigger);
        }
    }
    if (sources.usage != nullptr) {
        QObject::connect(sources.usage, &MenuBarBridge::openMainWindowRequested, sources.usage, showWindow);
        QObject::connect(sources.usage, &MenuBarBridge::quitRequested, sources.usage,
                         [quit] { quit(QuitReason::usagePanelCommand); });
    }
}

void followTrayPresence(TrayPresence& presence, QWindow& window, const std::function<void()>& takeUpTray,
                        const std::function<void(QuitReason)>& quit) {
    const auto follow = [&window, takeUpTray](bool present) {
        if (present) {
            takeUpTray();
        } else if (!window.isVisible()) {
            window.show();
        }
        window.setProperty("hasTray", present);
    };
    follow(presence.present());
    QObject::connect(&presence, &TrayPresence::changed, &window, follow);
    QObject::connect(qGuiApp, &QGuiApplication::lastWindowClosed, &presence, [&presence, quit] {
        if (!presence.refresh()) {
            quit(QuitReason::lastWindowClosed);
        }
    });
}

bool afterConfirmedChanges(QObject& context, std::chrono::steady_clock::duration bound, std::function<void()> then) {
    if (platform::quitHoldsHeld() == 0) {
        then();
        return false;
    }
    const auto until = std::chrono::steady_clock::now() + bound;
    auto* poll = new QTimer(&context);
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, &context, [poll, until, then = std::move(then)] {
        if (platform::quitHoldsHeld() == 0 || std::chrono::steady_clock::now() >= until) {
            poll->stop();
            poll->deleteLater();
            then();
        }
    });
    poll->start();
    return true;
}

bool activateWindow(QWindow& window) {
    window.show();
    window.raise();
    window.requestActivate();
    if (!window.isActive()) {
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(&window, &QWindow::activeChanged, &loop, [&] {
            if (window.isActive()) {
                loop.quit();
            }
        });
        deadline.start(2000);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    return window.isActive();
}

int runMorvanta(int argc, char** argv) {
    takeTheNameOfTheUsersStart(argc > 0 ? argv[0] : nullptr);
    UsersStart usersStart{std::vector<std::string>(argv, argv + argc), startEnvironment(), {}};
    (void)::pthread_sigmask(SIG_SETMASK, nullptr, &usersStart.signalMask);
    platform::ignoreBrokenPipeSignal();
    const std::vector<std::string>& arguments = usersStart.arguments;
    if (const auto code = SignedKeychainSelfTest::exitCodeIfRequested(arguments)) {
        return *code;
    }
    if (const auto message = missingDisplayMessage()) {
        sayNow(*message + "\n");
        return 1;
    }

    Quit quitting;
    // Before Qt starts its threads, so none of them takes these signals.
    platform::TerminationSignals terminationSignals;
    platform::TerminationWatch terminationWatch(terminationSignals, kSignalAnswerBound,
                                                [&quitting](int signal) { quitting.endUnanswered(signal); });
    ToolkitSessionBus toolkitBus;
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    toolkitBus.settle();
    QApplication::setApplicationName(QStringLiteral("Morvanta"));
    QApplication::setDesktopFileName(QStringLiteral("io.github.lumenfold.morvanta"));
    InterfaceEngine::prepareProcess();
    AppLanguageController& language = AppLanguageController::shared();
    const ToolkitTranslations toolkitTranslations(language);

    const auto main = std::make_shared<QtMainExecutor>();
    const auto background = std::make_shared<ThreadBackgroundExecutor>();
    const ToolkitQuitWatch toolkitQuits(application, quitting);
    const auto quit = [&quitting](QuitReason reason) { quitting.request(reason, std::chrono::steady_clock::now()); };
    // A logout or Ctrl+C ends the program as its own Quit does.
    QSocketNotifier terminationNotifier(terminationWatch.descriptor(), QSocketNotifier::Read);
    QObject::connect(&terminationNotifier, &QSocketNotifier::activated, &application, [&] {
        if (const auto reason = signalQuitReason(terminationWatch.take())) {
            quitting.request(*reason, terminationWatch.requestedAt());
        }
    });
    const auto defaultBase = ProfilePaths::currentUserDefaultBaseDirectory();
    CompositionHost* host = nullptr;
    auto startup = std::make_unique<ApplicationStartup>(ApplicationStartupEnvironment{
        .main = main,
        .background = background,
        .acquireLease = [] { return ApplicationInstanceLease::acquire(); },
        .makeModel =
            [&host] {
                // The lease is ours: a socket left by the primary before us goes now, long before
                // this one listens, so a second start meanwhile sees a start, not a quit.
                if (const auto path = activationSocketPath()) {
                    try {
                        InstanceActivationServer::removeLeftBehind(*path);
                    } catch (const std::system_error&) {
                        // Said when the listener cannot be made there.
                    }
                }
                auto made = makeCompositionHost();
                host = static_cast<CompositionHost*>(made.get());
                return made;
            },
        // Only the lease's holder is an instance to hand over to, not another start waiting.
        .instances = std::make_shared<ProcessInstanceFinder>(
            kMorvantaBundleIdentifier,
            defaultBase ? std::optional(*defaultBase / ApplicationInstanceLease::fileName) : std::nullopt),
        .activator = std::make_shared<SocketInstanceActivator>(activationSocketPath()),
        .terminate = [quit] { quit(QuitReason::handedOver); },
        .currentProcess = ::getpid(),
        .startAgain = [&usersStart](bool instanceWasQuitting) {
            return startProgramAgain(usersStart, instanceWasQuitting);
        },
        .waitingForLease = [] {
            // Said before anything is known of the holder but that it takes no hand-over.
            sayNow("Morvanta: the single-instance lease is held and nobody takes the hand-over (a Morvanta "
                   "quitting or still starting, or another process); waiting for it, then starting as the one "
                   "instance.\n");
        }});

    // Primary: the composition's engine and facade; otherwise an engine of our own.
    std::unique_ptr<LanguageBridge> ownLanguage;
    std::unique_ptr<QQmlApplicationEngine> ownEngine;
    if (host == nullptr) {
        ownLanguage = std::make_unique<LanguageBridge>(language);
        ownEngine = std::make_unique<QQmlApplicationEngine>();
        InterfaceEngine::install(*ownEngine, *ownLanguage, nullptr);
    }
    QQmlApplicationEngine& engine = host != nullptr ? host->composition().engine() : *ownEngine;
    LanguageBridge& languageBridge = host != nullptr ? host->composition().language() : *ownLanguage;

    StartupBridge startupBridge(*startup);
    QObject::connect(&startupBridge, &StartupBridge::quitRequested, [quit] { quit(QuitReason::windowCommand); });
    std::unique_ptr<MenuBarBridge> menuBar;
    std::unique_ptr<QQmlComponent> primaryContent;
    if (host != nullptr) {
        AppModel& model = host->model();
        menuBar = std::make_unique<MenuBarBridge>(MenuBarBridge::sourceOver(model, *standardPreferences()));
        menuBar->follow(model, *standardPreferences());
        primaryContent = std::make_unique<QQmlComponent>(&engine);
        primaryContent->setData(kPrimaryContent, QUrl(QStringLiteral("qrc:/shell/PrimaryContent.qml")));
    }
    auto trayPresence = std::make_unique<TrayPresence>();
    // Closing the window leaves a tray program running; without a tray it quits (through our
    // own request, so the quit says why).
    QApplication::setQuitOnLastWindowClosed(false);

    engine.setInitialProperties({{"startup", QVariant::fromValue(static_cast<QObject*>(&startupBridge))},
                                 {"usage", QVariant::fromValue(static_cast<QObject*>(menuBar.get()))},
                                 {"hasTray", trayPresence->present()},
                                 {"primaryContent", QVariant::fromValue(primaryContent.get())}});
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Morvanta/Ui/MorvantaWindow.qml")));
    if (engine.rootObjects().isEmpty()) {
        sayNow("Morvanta: the main window could not be built.\n");
        return 1;
    }
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    // The benchmarks time start-up to the main window's first frame.
    if (std::getenv("MORVANTA_REPORT_FIRST_FRAME") != nullptr) {
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [] {
            static bool reported = false;
            if (!reported) {
                reported = true;
                sayNow("first-frame\n");
            }
        });
    }
    window->show();

    const auto showWindow = [window] { activateWindow(*window); };
    std::unique_ptr<UpdateCommand> updateCommand;
    if (startup->model() != nullptr) {
        updateCommand = std::make_unique<UpdateCommand>(*startup->model(), main, showWindow);
        window->setProperty("canCheckForUpdates", updateCommand->canCheck());
    }
    connectProgramCommands({window, menuBar.get(), nullptr, updateCommand.get()}, showWindow, quit);
    std::unique_ptr<MenuBarTray> tray;
    followTrayPresence(*trayPresence, *window, [&] {
        if (tray) {
            return;
        }
        tray = std::make_unique<MenuBarTray>(menuBar.get(), engine, languageBridge, trayPresence->route());
        if (updateCommand) {
            tray->setUpdateCommandEnabled(updateCommand->canCheck());
        }
        connectProgramCommands({nullptr, nullptr, tray.get(), updateCommand.get()}, showWindow, quit);
    }, quit);

    // The primary listens for a second instance's request to come to the front.
    std::optional<HandOverListener> handOver;
    if (startup->model() != nullptr) {
        if (const auto path = activationSocketPath()) {
            try {
                handOver.emplace(*path, *window);
                quitting.closesListener(&*handOver);
            } catch (const std::exception& error) {
                sayNow(std::string("Morvanta: a second instance cannot hand over to this one: ") + error.what() + "\n");
            }
        }
    }

    // Not Qt's opener: a handler started from here must not keep the signals this thread blocks.
    handOffURLs({main, background, {}}, urlArguments(arguments),
                [spawner = std::make_shared<SystemDetachedSpawner>()](const std::string& url) {
                    openWithDesktop(*spawner, url);
                });

    const int status = QApplication::exec();
    // The quit, in its order from here (see Quit).
    quitting.loopEnded();
    // A second request changes nothing now; the quit below ends by its deadline.
    terminationNotifier.setEnabled(false);
    terminationWatch.stop();
    terminationSignals.ignoreFromNow();
    quitting.closeExecutors(*background, host != nullptr ? host->composition().background().get() : nullptr,
                            host != nullptr ? host->composition().main() : nullptr);
    // The listener, the views, then the model.
    quitting.closesListener(nullptr);
    handOver.reset();
    trayPresence.reset();
    tray.reset();
    updateCommand.reset();
    ownEngine.reset();
    if (host != nullptr) {
        host->composition().engine().clearComponentCache();
        for (QObject* root : host->composition().engine().rootObjects()) {
            delete root;
        }
    }
    primaryContent.reset();
    menuBar.reset();
    quitting.letChangesFinish();
    Quit::holdLeaseToTheEnd(startup->takeLease());
    startup.reset();
    return quitting.end(status);
}

}  // namespace morvanta
