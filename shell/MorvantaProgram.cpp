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
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>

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

// How long a secondary start waits for an instance on its way out: its whole quit, and a
// moment for the process's end.
constexpr std::chrono::seconds kQuittingInstanceWait = kQuitBound + std::chrono::seconds(2);

// The one writer of the program's lines on standard error, written at once: stdio's locks may
// be held by a thread that is stuck.
void sayNow(const std::string& line) { (void)!::write(STDERR_FILENO, line.data(), line.size()); }

// Said once when a quit waits for a confirmed change.
void sayWaitingForChange() {
    sayNow("Morvanta: waiting for a change being saved to finish (the quit ends at most " +
           std::to_string(kQuitBound.count()) + " s after it was asked).\n");
}

// Starts the quit's one deadline, counted from its request at `asked`: past it, the process
// ends with status 0 whatever it waits on. Again, it keeps the first.
void startQuitDeadline(std::chrono::steady_clock::time_point asked) {
    try {
        platform::armQuitDeadline(asked + kQuitBound, "Morvanta: the quit did not end within " +
                                                          std::to_string(kQuitBound.count()) + " s; ending now.\n");
    } catch (const std::exception& error) {
        sayNow(std::string("Morvanta: the quit's deadline could not be set: ") + error.what() + "\n");
    }
}

// When the confirmed changes stop holding the quit: their bound after the request (from now,
// when no deadline could be set).
std::chrono::steady_clock::time_point confirmedChangesDeadline() {
    const auto now = std::chrono::steady_clock::now();
    const auto armed = platform::armedQuitDeadline();
    return armed - now > kQuitBound ? now + kConfirmedChangeBound : armed - kQuitBound + kConfirmedChangeBound;
}

// Ends the process for a termination signal the event loop did not take: the quit's one line,
// then, once a confirmed change being written on another thread is done (within the quit's
// bound, counted from the signal), the end a quit that cannot wait for its threads takes.
[[noreturn]] void endUnanswered(int signal) {
    startQuitDeadline(std::chrono::steady_clock::now() - kSignalAnswerBound);
    if (const auto reason = signalQuitReason(signal)) {
        sayNow(quitReasonLine(*reason) + "\n");
    }
    (void)platform::waitForQuitHolds(confirmedChangesDeadline() - std::chrono::steady_clock::now(),
                                     &sayWaitingForChange);
    ::_exit(0);
}

// Runs this program again from its start, as a start of its own (its arguments, environment,
// standard streams and signal mask); returns false only when it cannot.
bool startProgramAgain(char** argv) {
    sayNow("Morvanta: the Morvanta that was quitting has ended; starting as the one instance.\n");
    ::execv("/proc/self/exe", argv);
    sayNow("Morvanta: could not start again: " + std::string(std::strerror(errno)) + "\n");
    return false;
}

// Every quit request of the program: one line on standard error saying what asked, then the
// event loop's end. A quit event that none of ours sent (the session manager, the platform)
// and an event loop that ends with no request at all are said too.
class QuitRequests final : public QObject {
public:
    // `quitBegins` runs once, at the first request or at the loop's end when none came.
    QuitRequests(QCoreApplication& application, std::function<void()> quitBegins)
        : quitBegins_(std::move(quitBegins)) {
        application.installEventFilter(this);
    }

    // `asked`: when the request was made (a signal: when it was read).
    void request(QuitReason reason, std::chrono::steady_clock::time_point asked = std::chrono::steady_clock::now()) {
        report(reason);
        expectingQuit_ = true;
        if (begun_) {
            return;
        }
        begin(asked);
        // A confirmed change still being written may need this loop for its next step, so the
        // loop ends after it, within the quit's deadline.
        saidWaiting_ = afterConfirmedChanges(*this, confirmedChangesDeadline() - std::chrono::steady_clock::now(), [] {
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        });
        if (saidWaiting_) {
            sayWaitingForChange();
        }
    }
    // Whether the quit already said that it waits for a confirmed change.
    [[nodiscard]] bool saidWaiting() const noexcept { return saidWaiting_; }
    // After the event loop's end.
    void loopEnded() {
        if (!reported_) {
            report(QuitReason::none);
        }
        if (!begun_) {
            begin(std::chrono::steady_clock::now());
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == qApp && event->type() == QEvent::Quit && !expectingQuit_) {
            report(QuitReason::toolkit);
        }
        return false;
    }

private:
    void report(QuitReason reason) {
        reported_ = true;
        sayNow(quitReasonLine(reason) + "\n");
    }
    void begin(std::chrono::steady_clock::time_point asked) {
        begun_ = true;
        startQuitDeadline(asked);
        quitBegins_();
    }

    std::function<void()> quitBegins_;
    bool expectingQuit_ = false;
    bool reported_ = false;
    bool begun_ = false;
    bool saidWaiting_ = false;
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
    platform::ignoreBrokenPipeSignal();
    const std::vector<std::string> arguments(argv, argv + argc);
    if (const auto code = SignedKeychainSelfTest::exitCodeIfRequested(arguments)) {
        return *code;
    }
    if (const auto message = missingDisplayMessage()) {
        sayNow(*message + "\n");
        return 1;
    }

    // Before Qt starts its threads, so none of them takes these signals.
    platform::TerminationSignals terminationSignals;
    platform::TerminationWatch terminationWatch(terminationSignals, kSignalAnswerBound, &endUnanswered);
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
    // The primary's hand-over listener, closed as the quit begins (set once it exists).
    std::function<void()> closeHandOver;
    QuitRequests quitRequests(application, [&closeHandOver] {
        if (closeHandOver) {
            closeHandOver();
        }
    });
    const auto quit = [&quitRequests](QuitReason reason) { quitRequests.request(reason); };
    // A logout or Ctrl+C ends the program as its own Quit does.
    QSocketNotifier terminationNotifier(terminationWatch.descriptor(), QSocketNotifier::Read);
    QObject::connect(&terminationNotifier, &QSocketNotifier::activated, &application, [&] {
        if (const auto reason = signalQuitReason(terminationWatch.take())) {
            quitRequests.request(*reason, terminationWatch.requestedAt());
        }
    });
    CompositionHost* host = nullptr;
    auto startup = std::make_unique<ApplicationStartup>(ApplicationStartupEnvironment{
        .main = main,
        .background = background,
        .acquireLease = [] { return ApplicationInstanceLease::acquire(); },
        .makeModel =
            [&host] {
                auto made = makeCompositionHost();
                host = static_cast<CompositionHost*>(made.get());
                return made;
            },
        .instances = std::make_shared<ProcessInstanceFinder>(),
        .activator = std::make_shared<SocketInstanceActivator>(activationSocketPath()),
        .terminate = [quit] { quit(QuitReason::handedOver); },
        .currentProcess = ::getpid(),
        .primaryWait = kQuittingInstanceWait,
        .startAgain = [argv] { return startProgramAgain(argv); }});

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
    std::unique_ptr<InstanceActivationServer> activation;
    std::unique_ptr<QSocketNotifier> activationNotifier;
    bool serving = false;
    bool handOverClosed = false;
    if (startup->model() != nullptr) {
        if (const auto path = activationSocketPath()) {
            try {
                activation = std::make_unique<InstanceActivationServer>(*path);
                activationNotifier =
                    std::make_unique<QSocketNotifier>(activation->descriptor(), QSocketNotifier::Read);
                QObject::connect(activationNotifier.get(), &QSocketNotifier::activated, window, [&, window] {
                    activationNotifier->setEnabled(false);
                    serving = true;
                    activation->serveReadyPeers([window] { return activateWindow(*window); });
                    serving = false;
                    if (handOverClosed) {
                        // Not inside its own notifier's signal.
                        QTimer::singleShot(0, window, [&] { closeHandOver(); });
                    } else {
                        activationNotifier->setEnabled(true);
                    }
                });
            } catch (const std::exception& error) {
                sayNow(std::string("Morvanta: a second instance cannot hand over to this one: ") + error.what() + "\n");
            }
        }
    }
    // A quitting instance takes no hand-over: a second start then finds nobody listening and
    // waits for the lease, which this process holds to its end, instead of handing over to
    // an instance on its way out. Closed after a hand-over being served (whose window
    // activation turns the loop), never inside it.
    closeHandOver = [&] {
        handOverClosed = true;
        if (serving) {
            return;
        }
        activationNotifier.reset();
        activation.reset();
    };

    // Not Qt's opener: a handler started from here must not keep the signals this thread blocks.
    handOffURLs({main, background, {}}, urlArguments(arguments),
                [spawner = std::make_shared<SystemDetachedSpawner>()](const std::string& url) {
                    openWithDesktop(*spawner, url);
                });

    const int status = QApplication::exec();
    // The quit's deadline runs from here at the latest.
    quitRequests.loopEnded();
    // A second request changes nothing now; the quit below ends by its deadline.
    terminationNotifier.setEnabled(false);
    terminationWatch.stop();
    terminationSignals.ignoreFromNow();
    // No background job starts from here on; those still running end on their own, bounded
    // below. The model's main executor stays until they have (a job's last step posts to it),
    // but runs nothing more: a change waiting for a step on this loop can never take it, so
    // it is dropped now with its hold, and said.
    background->close();
    std::shared_ptr<ClosableMainExecutor> modelMain;
    const auto dropUnrunnable = [&modelMain](bool closing) {
        if (!modelMain) {
            return;
        }
        const std::size_t held = platform::quitHoldsHeld();
        const std::size_t dropped = closing ? modelMain->close() : modelMain->dropPending();
        if (dropped > 0 && platform::quitHoldsHeld() < held) {
            sayNow("Morvanta: a change that was still being checked when the quit came was not saved.\n");
        }
    };
    if (host != nullptr) {
        host->composition().background()->close();
        modelMain = host->composition().main();
        dropUnrunnable(true);
    }
    // Views first, then the listener, then the model; the lease stays to the process's end.
    closeHandOver();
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
    // A confirmed change spans several files and is lost when cut, so it may finish, with the
    // window gone, until its bound from the request.
    const auto changesDeadline = confirmedChangesDeadline();
    bool changesDone = platform::quitHoldsHeld() == 0;
    if (!changesDone && !quitRequests.saidWaiting()) {
        sayWaitingForChange();
    }
    while (!changesDone && std::chrono::steady_clock::now() < changesDeadline) {
        changesDone = platform::waitForQuitHolds(
            std::min<std::chrono::steady_clock::duration>(changesDeadline - std::chrono::steady_clock::now(), 50ms));
        dropUnrunnable(false);
    }
    if (!changesDone) {
        sayNow("Morvanta: a change being saved had not finished; the next start finishes or undoes it.\n");
    }
    // The lease is held past the model, until the process's end: a write of ours still running
    // (past the bound) must not meet a next instance's start clearing what it writes.
    const std::unique_ptr<ApplicationInstanceLease> lease = startup->takeLease();
    startup.reset();
    // The libraries' at-exit teardown (libcrypto's among them) must not run under a thread of
    // ours. What has not ended in time is left to the process's end without that teardown:
    // every file it may be writing is whole at any instant (temporary file and rename, or one
    // append a reader skips when cut), as after a kill. The deadline bounds the rest.
    const auto threadsDeadline = std::min(std::chrono::steady_clock::now() + kThreadEndBound,
                                          changesDeadline + kThreadEndBound);
    if (!platform::waitForCountedThreads(threadsDeadline - std::chrono::steady_clock::now())) {
        sayNow("Morvanta: " + std::to_string(platform::runningCountedThreads()) +
               " threads had not ended; leaving without the libraries' teardown.\n");
        std::fflush(nullptr);
        ::_exit(status);
    }
    dropUnrunnable(false);
    modelMain.reset();
    return status;
}

}  // namespace morvanta
