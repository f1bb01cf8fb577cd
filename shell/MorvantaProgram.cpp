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

#include <chrono>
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

// How long the threads still at work when the event loop has ended get to end. A catalog load
// hashing a large bundle, a reveal waiting for its opener, a notification server that does
// not answer: none of them must hold a quit for long, and none needs to finish for what is
// on disk to be whole once the confirmed changes have (see "Quitting" in docs/ARCHITECTURE.md).
constexpr std::chrono::seconds kThreadEndBound{2};
// How long a quit lets a confirmed change being written finish (a slow disk's syncs).
constexpr std::chrono::seconds kConfirmedChangeBound{10};

// How long a termination signal waits for the event loop to take it. A main thread held longer
// (before its event loop, or in a call that does not return) cannot quit in order, so the
// process ends without it: nothing on disk needs the teardown (see "Quitting").
constexpr std::chrono::seconds kSignalAnswerBound{3};

// A line on standard error written at once: stdio's locks may be held by a thread that is stuck.
void sayNow(const std::string& line) { (void)!::write(STDERR_FILENO, line.data(), line.size()); }

// Said once when a quit waits for a confirmed change.
void sayWaitingForChange() {
    sayNow("Morvanta: waiting for a change being saved to finish (at most " +
           std::to_string(kConfirmedChangeBound.count()) + " s).\n");
}

// Ends the process for a termination signal the event loop did not take: the quit's one line,
// then, once a confirmed change being written on another thread is done (bounded), the end a
// quit that cannot wait for its threads takes.
[[noreturn]] void endUnanswered(int signal) {
    if (const auto reason = signalQuitReason(signal)) {
        sayNow(quitReasonLine(*reason) + "\n");
    }
    (void)platform::waitForQuitHolds(kConfirmedChangeBound, &sayWaitingForChange);
    ::_exit(0);
}

// Every quit request of the program: one line on standard error saying what asked, then the
// event loop's end. A quit event that none of ours sent (the session manager, the platform)
// and an event loop that ends with no request at all are said too.
class QuitRequests final : public QObject {
public:
    explicit QuitRequests(QCoreApplication& application) { application.installEventFilter(this); }

    void request(QuitReason reason) {
        report(reason);
        expectingQuit_ = true;
        if (waiting_) {
            return;
        }
        // A confirmed change still being written may need this loop for its next step, so the
        // loop ends after it, bounded.
        waiting_ = afterConfirmedChanges(*this, kConfirmedChangeBound, [] {
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        });
        if (waiting_) {
            sayWaitingForChange();
        }
    }
    // Whether a request already waited for a confirmed change; the quit does not wait twice.
    [[nodiscard]] bool waitedForChanges() const noexcept { return waiting_; }
    // After the event loop's end.
    void loopEnded() {
        if (!reported_) {
            report(QuitReason::none);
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
        std::fprintf(stderr, "%s\n", quitReasonLine(reason).c_str());
        std::fflush(stderr);
    }

    bool expectingQuit_ = false;
    bool reported_ = false;
    bool waiting_ = false;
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
        std::fprintf(stderr, "%s\n", message->c_str());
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
    QuitRequests quitRequests(application);
    const auto quit = [&quitRequests](QuitReason reason) { quitRequests.request(reason); };
    // A logout or Ctrl+C ends the program as its own Quit does.
    QSocketNotifier terminationNotifier(terminationWatch.descriptor(), QSocketNotifier::Read);
    QObject::connect(&terminationNotifier, &QSocketNotifier::activated, &application, [&] {
        if (const auto reason = signalQuitReason(terminationWatch.take())) {
            quit(*reason);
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
        .currentProcess = ::getpid()});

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
        std::fprintf(stderr, "Morvanta: the main window could not be built.\n");
        return 1;
    }
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    // The benchmarks time start-up to the main window's first frame.
    if (std::getenv("MORVANTA_REPORT_FIRST_FRAME") != nullptr) {
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [] {
            static bool reported = false;
            if (!reported) {
                reported = true;
                std::fputs("first-frame\n", stderr);
                std::fflush(stderr);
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
    if (startup->model() != nullptr) {
        if (const auto path = activationSocketPath()) {
            try {
                activation = std::make_unique<InstanceActivationServer>(*path);
                activationNotifier =
                    std::make_unique<QSocketNotifier>(activation->descriptor(), QSocketNotifier::Read);
                QObject::connect(activationNotifier.get(), &QSocketNotifier::activated, window, [&, window] {
                    activationNotifier->setEnabled(false);
                    activation->serveReadyPeers([window] { return activateWindow(*window); });
                    activationNotifier->setEnabled(true);
                });
            } catch (const std::exception& error) {
                std::fprintf(stderr, "Morvanta: a second instance cannot hand over to this one: %s\n", error.what());
            }
        }
    }

    // Not Qt's opener: a handler started from here must not keep the signals this thread blocks.
    handOffURLs({main, background, {}}, urlArguments(arguments),
                [spawner = std::make_shared<SystemDetachedSpawner>()](const std::string& url) {
                    openWithDesktop(*spawner, url);
                });

    const int status = QApplication::exec();
    quitRequests.loopEnded();
    // A second request changes nothing now; the quit below is bounded.
    terminationNotifier.setEnabled(false);
    terminationWatch.stop();
    terminationSignals.ignoreFromNow();
    // No background job starts from here on; those still running end on their own, bounded
    // below. The model's main executor stays until they have: a job's last step posts to it.
    background->close();
    std::shared_ptr<MainExecutor> modelMain;
    if (host != nullptr) {
        host->composition().background()->close();
        modelMain = host->composition().main();
    }
    // Views first, then the listener, then the model and the lease.
    activationNotifier.reset();
    activation.reset();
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
    // window gone; the lease (with the model) stays until then, so no new instance's start
    // clears what it writes.
    std::fflush(nullptr);
    if (!platform::waitForQuitHolds(kConfirmedChangeBound, quitRequests.waitedForChanges()
                                                               ? std::function<void()>()
                                                               : std::function<void()>(&sayWaitingForChange))) {
        std::fprintf(stderr, "Morvanta: a change being saved had not finished; the next start clears what it left.\n");
    }
    startup.reset();
    // The libraries' at-exit teardown (libcrypto's among them) must not run under a thread of
    // ours. What has not ended in time is left to the process's end without that teardown:
    // every file it may be writing is whole at any instant (temporary file and rename, or one
    // append a reader skips when cut), as after a kill.
    if (!platform::waitForCountedThreads(kThreadEndBound)) {
        std::fprintf(stderr, "Morvanta: %zu threads had not ended; leaving without the libraries' teardown.\n",
                     platform::runningCountedThreads());
        std::fflush(nullptr);
        ::_exit(status);
    }
    modelMain.reset();
    return status;
}

}  // namespace morvanta
