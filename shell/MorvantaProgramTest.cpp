#include "shell/MorvantaProgram.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include "app/ApplicationStartup.h"
#include "app/DesktopServices.h"
#include "app/InstanceActivation.h"
#include "core/adapters/CodeSigningAnchors.h"
#include "core/adapters/MachOArchitectureInspector.h"
#include "core/adapters/ManagedBundleInspectors.h"
#include "core/adapters/SecurityCodeSignatureValidator.h"
#include "core/foundation/ApplicationInstanceLease.h"
#include "core/foundation/Base64.h"
#include "core/foundation/ProfilePaths.h"
#include "core/foundation/Uuid.h"
#include "core/profiles/ProfileRepository.h"
#include "core/proxy/VLESSConnectionRepository.h"
#include "platform/ChildProcess.h"
#include "platform/ProcessDirectory.h"
#include "platform/QuitHold.h"
#include "platform/UnixSocket.h"
#include "shell/StartupBridge.h"
#include "testing/InstalledRoot.h"
#include "testing/ProcessInspection.h"
#include "testing/QuietBus.h"
#include "testing/SessionBus.h"
#include "testing/TempDirectory.h"
#include "testing/UserLock.h"
#include "testing/VirtualDisplay.h"
#include "testing/adapters/FixtureBundle.h"
#include "testing/app/FakeClock.h"
#include "testing/app/ManualExecutor.h"
#include "testing/app/ProfileWorkflowWorld.h"
#include "testing/ui/AccessibleInterface.h"
#include "testing/ui/QmlHarness.h"

namespace morvanta {
namespace {

using namespace std::chrono_literals;
using platform::ChildProcess;
using platform::ChildProcessOptions;
using platform::ChildRunLimits;
using platform::StandardStream;

platform::EnvironmentLookup environmentWith(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
        const auto found = values.find(name);
        return found == values.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
}

TEST(MorvantaProgramTest, ADisplayOrAnExplicitPlatformIsNeeded) {
    EXPECT_TRUE(missingDisplayMessage(environmentWith({})).has_value());
    EXPECT_TRUE(missingDisplayMessage(environmentWith({{"DISPLAY", ""}})).has_value());
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        EXPECT_EQ(missingDisplayMessage(environmentWith({{name, ":1"}})), std::nullopt) << name;
    }
    EXPECT_EQ(urlArguments({"Morvanta", "https://example.com/a", "--flag", "mailto:x@example.com", "file:///etc"}),
              (std::vector<std::string>{"https://example.com/a", "mailto:x@example.com"}));
}

// Stands for a display: Qt's offscreen platform, which activates a window it is asked to.
constexpr const char* kOffscreen = "offscreen";

// The program itself, in a bundle of the test's own (the lookup of other instances needs the
// bundle's Info.plist), with a private home and runtime directory.
struct ProgramWorld {
    testing::TempDirectory directory;
    std::filesystem::path program = directory.path() / "Morvanta.app" / "Contents" / "MacOS" / "Morvanta";
    std::filesystem::path home = directory.path() / "home";
    std::filesystem::path runtime = directory.path() / "runtime";

    // Morvanta's own identifier, unless the test's instances must stay out of sight of
    // other tests' programs (a second instance looks for every bundle that carries it).
    std::string bundleIdentifier;
    // The session bus the programs see, as on a desktop. Without one, a program on an X
    // display autolaunches a bus of its own that outlives it.
    std::optional<std::string> busAddress;

    explicit ProgramWorld(std::string identifier = std::string(kMorvantaBundleIdentifier))
        : bundleIdentifier(std::move(identifier)) {
        std::filesystem::create_directories(program.parent_path());
        std::error_code linked;
        std::filesystem::create_hard_link(MORVANTA_APPLICATION_PROGRAM, program, linked);
        if (linked) {
            std::filesystem::copy_file(MORVANTA_APPLICATION_PROGRAM, program);
        }
        std::ofstream(program.parent_path().parent_path() / "Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
               "<key>CFBundleIdentifier</key><string>"
            << bundleIdentifier << "</string>\n"
               "<key>CFBundleExecutable</key><string>Morvanta</string>\n</dict></plist>\n";
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    }

    // The default base directory the program takes its lease in.
    [[nodiscard]] std::filesystem::path base() const { return home / ".local" / "share" / "Morvanta"; }
    // Where the program listens for a second instance.
    [[nodiscard]] std::optional<std::filesystem::path> activationSocket() const {
        return activationSocketPath(environmentWith({{"XDG_RUNTIME_DIR", runtime.string()}}));
    }

    [[nodiscard]] std::vector<std::string> environment(const std::string& display) const {
        std::vector<std::string> environment{"HOME=" + home.string(),
                                             "XDG_RUNTIME_DIR=" + runtime.string(),
                                             "PATH=/usr/bin:/bin",
                                             "LANG=C.UTF-8",
                                             "QT_QUICK_BACKEND=software"};
        if (display == kOffscreen) {
            environment.push_back("QT_QPA_PLATFORM=offscreen");
        } else if (!display.empty()) {
            environment.push_back("DISPLAY=" + display);
            environment.push_back("QT_QPA_PLATFORM=xcb");
        }
        if (busAddress) {
            environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + *busAddress);
        }
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) {
                environment.push_back(std::string(name) + "=" + value);
            }
        }
        // The leak check at exit symbolizes every leak it weighs, also those the defaults
        // suppress (Qt's RadioButton leaks its accessibility data while assistive technology is
        // on, as in these runs): that reads the program's whole debug information, seconds on a
        // busy machine, inside the quit these tests time. A leak still fails a test (its stack
        // then names modules and offsets); ask for names with LSAN_OPTIONS=symbolize=1.
        std::string leakOptions = std::getenv("LSAN_OPTIONS") != nullptr ? std::getenv("LSAN_OPTIONS") : "";
        if (leakOptions.find("symbolize=") == std::string::npos) {
            leakOptions += leakOptions.empty() ? "symbolize=0" : ":symbolize=0";
        }
        environment.push_back("LSAN_OPTIONS=" + leakOptions);
        return environment;
    }

    [[nodiscard]] ChildProcessOptions options(std::vector<std::string> arguments, const std::string& display) const {
        ChildProcessOptions options;
        options.executable = program;
        options.arguments = std::move(arguments);
        options.environment = environment(display);
        options.output = StandardStream::pipe();
        options.error = StandardStream::pipe();
        options.terminationGrace = 5000ms;
        return options;
    }
};

// The process listening at `socket`, if one does (a quitting program's socket refuses).
std::optional<pid_t> listenerOf(const std::filesystem::path& socket) {
    const auto address = platform::unixSocketAddress(socket.native());
    if (!address) {
        return std::nullopt;
    }
    const platform::UniqueFd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!peer || platform::connectBefore(peer.get(), *address, std::chrono::steady_clock::now() + testing::kEventWaitLimit) != 0) {
        return std::nullopt;
    }
    const auto credentials = platform::peerCredentials(peer.get());
    return credentials ? std::optional<pid_t>(credentials->pid) : std::nullopt;
}

// Whether a program of `world` listens for a second start (its window is up). Not whether the
// socket file is there: a program that has quit leaves it.
bool listensForSecondStart(const ProgramWorld& world) {
    return listenerOf(*world.activationSocket()).has_value();
}

// What the quit may take beyond its stated bound here: the test's own view of it.
constexpr auto kQuitSlack = 4s;

// One deadline that a test's waits share in turn (the program's start, then its window, then
// what a press does): each of them is a wait for what is sure to happen.
constexpr auto kSharedWaitLimit = 2 * testing::kEventWaitLimit;

platform::ChildRunResult runToEnd(ChildProcessOptions options, std::chrono::seconds limit = testing::kEventWaitLimit) {
    ChildRunLimits limits;
    limits.deadline = std::chrono::steady_clock::now() + limit;
    return platform::runToCompletion(std::move(options), limits);
}

// Runs the event loop until `done` or `limit`; whether `done` came.
bool processEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

TEST(MorvantaProgramTest, AQuitWaitsOnTheEventLoopForAConfirmedChangeBounded) {
    QObject context;
    int quits = 0;
    const auto quit = [&quits] { ++quits; };

    // Nothing held: at once, no waiting.
    EXPECT_FALSE(afterConfirmedChanges(context, testing::kEventWaitLimit, quit));
    EXPECT_EQ(quits, 1);

    // A change whose next step runs on this loop (a save's write after its status check) gets
    // that step, and the quit follows its release.
    quits = 0;
    platform::QuitHold saving = platform::QuitHold::take(platform::QuitChange::unrecorded);
    bool nextStepRan = false;
    QTimer::singleShot(50ms, &context, [&] {
        nextStepRan = true;
        saving.release();
    });
    EXPECT_TRUE(afterConfirmedChanges(context, testing::kEventWaitLimit, quit));
    EXPECT_EQ(quits, 0);
    ASSERT_TRUE(processEventsUntil([&] { return quits > 0; }, testing::kEventWaitLimit));
    EXPECT_TRUE(nextStepRan);
    EXPECT_EQ(quits, 1);

    // A change that never ends holds the quit only for the bound.
    quits = 0;
    const platform::QuitHold stuck = platform::QuitHold::take(platform::QuitChange::recorded);
    EXPECT_TRUE(afterConfirmedChanges(context, 100ms, quit));
    ASSERT_TRUE(processEventsUntil([&] { return quits > 0; }, 5s));
    processEventsUntil([] { return false; }, 100ms);
    EXPECT_EQ(quits, 1);
}

// The end says what it cuts, each kind of change once, a launch under way among them (the
// next start takes up what it left from its lease), and nothing once none is held.
TEST(MorvantaProgramTest, TheEndSaysWhatItCuts) {
    std::array<std::string_view, 3> lines;
    ASSERT_EQ(whatTheEndCuts(lines), 0u);
    struct Case {
        platform::QuitChange change;
        std::string_view says;
    };
    const std::vector<Case> cases{
        {platform::QuitChange::recorded, "the next start finishes or undoes it from its change record"},
        {platform::QuitChange::unrecorded, "so it is saved whole or not at all"},
        {platform::QuitChange::launch, "a launch was cut before it had finished"},
    };
    std::vector<platform::QuitHold> all;
    for (const Case& cut : cases) {
        SCOPED_TRACE(cut.says);
        platform::QuitHold held = platform::QuitHold::take(cut.change);
        ASSERT_EQ(whatTheEndCuts(lines), 1u);
        EXPECT_NE(lines[0].find(cut.says), std::string_view::npos) << lines[0];
        EXPECT_TRUE(lines[0].starts_with("Morvanta: ") && lines[0].ends_with(".\n")) << lines[0];
        held.release();
        EXPECT_EQ(whatTheEndCuts(lines), 0u);
    }
    for (const Case& cut : cases) {
        all.push_back(platform::QuitHold::take(cut.change));
    }
    ASSERT_EQ(whatTheEndCuts(lines), cases.size());
    for (std::size_t index = 0; index < cases.size(); ++index) {
        EXPECT_NE(lines[index].find(cases[index].says), std::string_view::npos) << lines[index];
    }
}

TEST(MorvantaProgramTest, TheSelfTestSwitchCountsOnlyFirstAndNeedsNoDisplay) {
    const ProgramWorld world("io.github.lumenfold.morvanta.test-" + Uuid::random().lowerString());
    // Without a mode the self-test answers with its usage status, before any display is asked for.
    const auto selfTest = runToEnd(world.options({"--keychain-self-test"}, ""));
    EXPECT_TRUE(selfTest.exitedWith(64)) << selfTest.waitStatus << selfTest.error;

    // Later in the arguments it is inert: the program starts, finds no display and says so.
    const auto inert = runToEnd(world.options({"--verbose", "--keychain-self-test"}, ""));
    EXPECT_TRUE(inert.exitedWith(1)) << inert.waitStatus;
    EXPECT_EQ(inert.output, "");
    EXPECT_EQ(inert.error.find("Morvanta needs a graphical desktop session"), 0u) << inert.error;
    EXPECT_EQ(std::count(inert.error.begin(), inert.error.end(), '\n'), 1) << inert.error;
    EXPECT_FALSE(std::filesystem::exists(world.home / ".local" / "share" / "Morvanta")) << "no lease was taken";
}

// The live processes running `program`.
std::vector<pid_t> processesOf(const std::filesystem::path& program) {
    std::vector<pid_t> found;
    for (const pid_t pid : platform::listProcesses()) {
        const auto directory = platform::ProcessDirectory::open(pid);
        if (directory && directory->executablePath() == program.string()) {
            found.push_back(pid);
        }
    }
    return found;
}

// The names of the top-level windows the X server has now.
std::string windowTree(const std::string& display) {
    ChildProcessOptions options;
    options.executable = "/usr/bin/xwininfo";
    options.arguments = {"-root", "-tree"};
    options.environment = {"DISPLAY=" + display};
    options.output = StandardStream::pipe();
    ChildRunLimits limits;
    limits.deadline = std::chrono::steady_clock::now() + testing::kEventWaitLimit;
    return platform::runToCompletion(std::move(options), limits).output;
}

// Held by each test whose programs carry Morvanta's own identifier, for its whole run: a second
// start finds Morvanta by that identifier among this user's processes, so two such tests side by
// side would each see the other's program and skip. Any test process of this user waits for the
// one holding it; other users' tests have locks of their own, where this user cannot create one.
testing::UserLock ownIdentifierTurn() {
    testing::UserLock turn = testing::takeUserLock("morvanta-tests-own-identifier.lock");
    EXPECT_TRUE(turn.held()) << turn.problem;
    return turn;
}

// The Morvantas of this user that a second start would find, each as its pid and executable.
std::string runningMorvantas() {
    std::string found;
    for (const RunningInstance& instance : ProcessInstanceFinder().runningInstances()) {
        std::error_code unreadable;
        const auto executable = std::filesystem::read_symlink(
            "/proc/" + std::to_string(instance.processIdentifier) + "/exe", unreadable);
        found += (found.empty() ? "" : ", ") + std::to_string(instance.processIdentifier) + " " +
                 executable.string();
    }
    return found;
}

TEST(MorvantaProgramTest, UnderXvfbASecondInstanceHandsOverAndTheFirstQuitsCleanly) {
    if (!std::filesystem::exists("/usr/bin/Xvfb") || !std::filesystem::exists("/usr/bin/xwininfo")) {
        GTEST_SKIP() << "Xvfb and xwininfo are installed by scripts/install-deps";
    }
    // A second instance looks for Morvanta by its one fixed identifier, so a Morvanta this user
    // has open would be a second one to hand over to, and none would be chosen. (The suite's
    // other programs carry identifiers of their own.)
    const testing::UserLock turn = ownIdentifierTurn();
    if (const std::string running = runningMorvantas(); !running.empty()) {
        GTEST_SKIP() << "a Morvanta of this user is running: " << running;
    }
    ProgramWorld world;
    testing::SessionBus bus;
    world.busAddress = bus.address();
    const testing::VirtualDisplay server;
    const std::string& display = server.name();

    ChildProcessOptions primaryOptions = world.options({}, display);
    primaryOptions.output = StandardStream::inherited();
    primaryOptions.error = StandardStream::inherited();
    ChildProcess primary(std::move(primaryOptions));

    // Its window appears under its title.
    const auto windowDeadline = std::chrono::steady_clock::now() + testing::kEventWaitLimit;
    while (windowTree(display).find("\"Morvanta\"") == std::string::npos &&
           std::chrono::steady_clock::now() < windowDeadline && !primary.tryReap()) {
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_NE(windowTree(display).find("\"Morvanta\""), std::string::npos) << "no window named Morvanta";

    // A second instance asks the first to come forward, then ends by itself.
    const auto second = runToEnd(world.options({}, display));
    EXPECT_TRUE(second.exitedWith(0)) << second.waitStatus << "\n" << second.error;

    // A request to end (a logout) quits the first as its own Quit does.
    ASSERT_EQ(primary.signalGroup(SIGTERM), 0);
    const auto status = primary.waitUntil(std::chrono::steady_clock::now() + testing::kEventWaitLimit);
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_EQ(processesOf(world.program), std::vector<pid_t>()) << "a process of the program is left";

    // The lease is free again.
    const auto base = world.home / ".local" / "share" / "Morvanta";
    EXPECT_TRUE(ApplicationInstanceLease::acquire(base, base).isAcquired());
}

// What a stand-in handler of links (morvanta-test-marker --link) reported: its "key=value"
// lines, once its report is there.
std::multimap<std::string, std::string> handlerReport(const std::filesystem::path& report) {
    std::multimap<std::string, std::string> fields;
    std::ifstream in(report);
    std::string line;
    while (std::getline(in, line)) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) {
            fields.emplace(line.substr(0, equals), line.substr(equals + 1));
        }
    }
    return fields;
}

// A link given on the command line goes to the desktop's handler (xdg-open, which starts the
// browser the user chose: here a stand-in named by $BROWSER) as a program of its own: a session
// of its own, no signal blocked (the program blocks SIGTERM, SIGINT and SIGHUP for itself) or
// ignored (the C library's reserved ones included), no descriptor of the program's.
TEST(MorvantaProgramTest, ALinkOnTheCommandLineStartsItsHandlerWithACleanSignalMask) {
    if (!std::filesystem::exists(kDesktopOpenProgram)) {
        GTEST_SKIP() << "xdg-open is installed by scripts/install-deps";
    }
    const ProgramWorld world("io.github.lumenfold.morvanta.test-" + Uuid::random().lowerString());
    const std::filesystem::path report = world.directory.path() / "handler.report";
    const std::string link = "https://example.com/page?from=terminal";
    ChildProcessOptions options = world.options({link}, kOffscreen);
    options.environment.push_back("BROWSER=" + (std::filesystem::path(MORVANTA_TEST_HELPER_DIR) / "morvanta-test-marker").string() +
                                  " " + report.string() + " --link");
    options.output = StandardStream::inherited();
    options.error = StandardStream::inherited();
    ChildProcess program(std::move(options));

    const auto deadline = std::chrono::steady_clock::now() + testing::kEventWaitLimit;
    while (!std::filesystem::exists(report) && std::chrono::steady_clock::now() < deadline && !program.tryReap()) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(std::filesystem::exists(report)) << "no handler was started for the link";
    const auto fields = handlerReport(report);
    const auto field = [&fields](const std::string& key) {
        const auto found = fields.find(key);
        return found == fields.end() ? std::string("(none)") : found->second;
    };
    EXPECT_EQ(field("link"), link);
    EXPECT_EQ(field("sigblk"), "0000000000000000");
    EXPECT_EQ(field("sigign"), "0000000000000000");
    EXPECT_NE(field("sid"), std::to_string(::getsid(program.pid())));
    for (auto [first, last] = fields.equal_range("fd"); first != last; ++first) {
        EXPECT_LT(std::stoi(first->second), 3) << "inherited descriptor " << first->second;
    }

    // The handler ends by itself, and nothing of it is left once the program has ended.
    const pid_t handler = std::stoi(field("pid"));
    ASSERT_EQ(program.signalGroup(SIGTERM), 0);
    const auto status = program.waitUntil(std::chrono::steady_clock::now() + testing::kEventWaitLimit);
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    const auto gone = std::chrono::steady_clock::now() + testing::kEventWaitLimit;
    while (::kill(handler, 0) == 0 && std::chrono::steady_clock::now() < gone) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_NE(::kill(handler, 0), 0) << "the handler is left running";
}

// Whether the process blocks SIGTERM (the program does so before anything else it sets up).
bool blocksTermination(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return (mask & (1ULL << (SIGTERM - 1))) != 0;
        }
    }
    return false;
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The moments of a run a quit is asked at.
enum class QuitMoment { startUp, windowUp, handlerRunning, revealWaiting, refreshing, launching, notifying };

// The button a moment presses, if it presses one.
std::optional<std::string> buttonPressedAt(QuitMoment moment) {
    switch (moment) {
        case QuitMoment::revealWaiting:
            return "Open data folder";
        // Refresh inspects the installation again, hashing its whole seal.
        case QuitMoment::refreshing:
            return "Refresh";
        // Launch takes a press once the installation is verified; the launch verifies it again
        // and starts the application.
        case QuitMoment::launching:
        case QuitMoment::notifying:
            return "Launch";
        default:
            return std::nullopt;
    }
}

// What a user's desktop gives the program for one moment: the offscreen platform, or (where
// a test presses the program's buttons, as a screen reader would) a display and a session bus
// of its own.
struct MomentDesktop {
    std::optional<testing::VirtualDisplay> display;
    std::optional<testing::SessionBus> bus;
    std::optional<testing::AccessibleInterface> accessible;

    explicit MomentDesktop(bool pressesButtons) {
        if (pressesButtons) {
            display.emplace();
            bus.emplace();
            accessible.emplace(*bus);
        }
    }
    [[nodiscard]] std::string name() const { return display ? display->name() : kOffscreen; }
};

// A sealed ZCode where the program looks for applications, its signing team trusted where
// the program reads its anchors (a private view of the file system: testing::InstalledRoot).
// Its payload makes verifying the bundle (at the first load, and again for a launch) take a
// moment; its executable, the test application, stays open once started.
struct InstalledApplication {
    testing::InstalledRoot root;
    std::filesystem::path bundle = "/Applications/ZCode.app";
    CodexInstallation installation;

    InstalledApplication() {
        const std::string identifier(ZCodeBundleInspector::expectedBundleIdentifier);
        const std::string team(ZCodeBundleInspector::expectedTeamIdentifier);
        const auto key = testing::TestSigningKey::generate();
        const testing::FixtureBundle fixture(root.applications(), bundle.filename().string(),
                                             {{"CFBundleIdentifier", identifier},
                                              {"CFBundleShortVersionString", "1.0"},
                                              {"CFBundleVersion", "1"},
                                              {"CFBundleExecutable", "ZCode"}});
        std::filesystem::create_directories(fixture.contents() / "Resources");
        std::ofstream payload(fixture.contents() / "Resources" / "payload.bin", std::ios::binary);
        const std::string block(1 << 20, 'z');
        for (int megabyte = 0; megabyte < 64; ++megabyte) {
            payload << block;
        }
        payload.close();
        EXPECT_EQ(fixture.seal(key, identifier, team), 0);
        const auto anchors = root.anchors() / "code-signing-anchors.json";
        std::ofstream(anchors) << R"({"teams": {")" << team << R"(": ")" << Base64::encode(key.publicKey) << "\"}}";
        std::filesystem::permissions(anchors, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                                  std::filesystem::perms::group_read |
                                                  std::filesystem::perms::others_read);
        const auto validator = std::make_shared<SecurityCodeSignatureValidator>(
            CodeSigningAnchors(std::map<std::string, std::string>{{team, key.publicKey}}));
        installation =
            ZCodeBundleInspector(validator, std::make_shared<MachOArchitectureInspector>()).inspect(fixture.path());
        // As the program finds it.
        const auto inside = [&](const std::filesystem::path& path) {
            return bundle / std::filesystem::relative(path, fixture.path());
        };
        installation.executableURL = inside(installation.executableURL);
        installation.backendURL = inside(installation.backendURL);
        installation.bundleURL = bundle;
    }

    // Its application's processes.
    [[nodiscard]] std::vector<pid_t> running() const {
        return processesOf(root.seenFromOutside(installation.executableURL));
    }
};

// A profile in the catalog of `world`, as the program's own creation leaves it: a Codex one
// (not installed), or one of `installed` that stays open once launched.
void addProfile(const ProgramWorld& world, const std::string& name,
                const InstalledApplication* installed = nullptr, std::optional<Uuid> connection = std::nullopt) {
    ProfileRepository repository(world.base(), world.base());
    repository.now = [] { return std::chrono::system_clock::now(); };
    repository.temporaryID = [] { return Uuid::random(); };
    if (installed == nullptr) {
        (void)repository.create(Uuid::random(), name, ProfileColorToken::blue, testing::approvedCodexInstallation(),
                                std::nullopt);
    } else {
        (void)repository.create(Uuid::random(), name, ProfileColorToken::blue, installed->installation, std::nullopt,
                                connection, false, {{"MORVANTA_TEST_APP_MODE", "wait"}}, {});
    }
}

// A saved VLESS connection in the library of `world`.
Uuid addConnection(const ProgramWorld& world) {
    VLESSConnectionRepository library(world.base(), world.base());
    library.now = [] { return std::chrono::system_clock::now(); };
    const Uuid id = Uuid::random();
    (void)library.create(id, "Paris",
                         "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.com:443?type=tcp&security=reality"
                         "&encryption=none&sni=www.example.org&flow=xtls-rprx-vision"
                         "&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&fp=chrome");
    return id;
}

// A notification server on `bus` that takes every call and answers none: it creates `asked`
// and then stays silent.
void startSilentNotificationServer(testing::SessionBus& bus, const std::filesystem::path& asked) {
    const std::string name = "org.freedesktop.Notifications";
    const std::string path = "/org/freedesktop/Notifications";
    bus.startMockService(name, path, name);
    const std::string silence = "open('" + asked.string() + "', 'w').close()\nimport time\ntime.sleep(3600)";
    bus.call(name, path, "org.freedesktop.DBus.Mock.AddMethod", {"", "GetServerInformation", "", "ssss", silence});
    bus.call(name, path, "org.freedesktop.DBus.Mock.AddMethod", {"", "GetCapabilities", "", "as", silence});
    bus.call(name, path, "org.freedesktop.DBus.Mock.AddMethod", {"", "Notify", "susssasa{sv}i", "u", silence});
}

// Makes `opener` the desktop's program for folders in `home` (what xdg-open starts for one).
void setFolderOpener(const std::filesystem::path& home, const std::filesystem::path& opener) {
    std::filesystem::create_directories(home / ".config");
    std::filesystem::create_directories(home / ".local" / "share" / "applications");
    std::ofstream(home / ".config" / "mimeapps.list") << "[Default Applications]\ninode/directory=test-folders.desktop\n";
    std::ofstream(home / ".local" / "share" / "applications" / "test-folders.desktop")
        << "[Desktop Entry]\nType=Application\nName=Folders\nExec=" << opener.string() << " %f\n";
}

// Rounds of one moment, each a run of the program in `world` ended by SIGTERM or SIGINT.
void quitAtMoment(QuitMoment moment, int rounds) {
    ProgramWorld world("io.github.lumenfold.morvanta.test-" + Uuid::random().lowerString());
    const std::optional<std::string> button = buttonPressedAt(moment);
    // The moments with an installed application.
    std::optional<InstalledApplication> installed;
    if (button && moment != QuitMoment::revealWaiting) {
        installed.emplace();
    }
    const std::filesystem::path asked = world.directory.path() / "notification.asked";
    // The program's processes, also as seen from outside the view it runs in for a launch.
    const auto programProcesses = [&] {
        auto found = processesOf(world.program);
        if (installed) {
            const auto inView = processesOf(installed->root.seenFromOutside(world.program));
            found.insert(found.end(), inView.begin(), inView.end());
        }
        return found;
    };
    // A browser or file manager that stays open: it says its process group, then waits until
    // killed.
    const std::filesystem::path handler = world.directory.path() / "opener";
    std::ofstream(handler) << "#!/bin/sh\necho \"$(ps -o pgid= $$)\" > \"$0.partial\"\nmv \"$0.partial\" \"$0.started\"\n"
                              "exec sleep 600\n";
    std::filesystem::permissions(handler, std::filesystem::perms::owner_all);
    const std::filesystem::path started = handler.string() + ".started";
    const std::filesystem::path errors = world.directory.path() / "errors";

    for (int round = 0; round < rounds; ++round) {
        const int signal = round % 2 == 0 ? SIGTERM : SIGINT;
        SCOPED_TRACE(::testing::Message() << "moment " << static_cast<int>(moment) << ", round " << round
                                          << ", signal " << signal);
        std::filesystem::remove(started);
        std::filesystem::remove_all(world.home);
        std::filesystem::create_directories(world.home);
        if (moment == QuitMoment::revealWaiting) {
            addProfile(world, "Work");
            setFolderOpener(world.home, handler);
        }
        std::filesystem::remove(asked);
        // A desktop of the round's own: a silent notification server stays silent for good.
        MomentDesktop desktop(button.has_value());
        world.busAddress = desktop.bus ? std::optional(desktop.bus->address()) : std::nullopt;
        if (moment == QuitMoment::notifying) {
            startSilentNotificationServer(*desktop.bus, asked);
        }
        // A launch through a connection whose sidecar cannot start (the test's program has no
        // Xray beside it) fails, and the incident is announced on the desktop.
        if (installed) {
            addProfile(world, "Work", &*installed,
                       moment == QuitMoment::notifying ? std::optional(addConnection(world)) : std::nullopt);
        }
        const platform::UniqueFd errorFile(::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(errorFile.valid());
        const bool withLink = moment == QuitMoment::handlerRunning;
        ChildProcessOptions options = world.options(
            withLink ? std::vector<std::string>{"https://example.com/stays"} : std::vector<std::string>{}, desktop.name());
        options.environment.push_back("BROWSER=" + handler.string());
        if (desktop.accessible) {
            options.environment.push_back(testing::AccessibleInterface::environmentVariable);
        }
        options.output = StandardStream::nullDevice();
        options.error = StandardStream::descriptor(errorFile.get());
        if (installed) {
            options = installed->root.wrap(std::move(options));
        }
        ChildProcess program(std::move(options));

        // The moment: what the program shows of its run, then a delay that moves through it.
        const auto deadline = std::chrono::steady_clock::now() + kSharedWaitLimit;
        const auto until = [&](const std::function<bool()>& ready) {
            while (!ready() && std::chrono::steady_clock::now() < deadline && !program.tryReap()) {
                std::this_thread::sleep_for(5ms);
            }
            return ready();
        };
        ASSERT_TRUE(until([&] { return blocksTermination(program.pid()); })) << fileText(errors);
        if (moment == QuitMoment::windowUp) {
            ASSERT_TRUE(until([&] { return listensForSecondStart(world); })) << fileText(errors);
        }
        if (button) {
            ASSERT_TRUE(desktop.accessible->press(program.pid(), *button, deadline)) << fileText(errors);
        }
        if (moment == QuitMoment::notifying) {
            ASSERT_TRUE(until([&] { return std::filesystem::exists(asked); })) << "no notification\n" << fileText(errors);
        }
        if (moment == QuitMoment::handlerRunning || moment == QuitMoment::revealWaiting) {
            ASSERT_TRUE(until([&] { return std::filesystem::exists(started); })) << fileText(errors);
        }
        if (moment != QuitMoment::handlerRunning) {
            // A launch or a refresh takes about 0.2 s here: finer steps put most of their rounds
            // inside it.
            const int step = moment == QuitMoment::launching || moment == QuitMoment::refreshing ? 40 : 120;
            std::this_thread::sleep_for(std::chrono::milliseconds(round * step));
        }
        const auto reason = signalQuitReason(signal);
        ASSERT_TRUE(reason.has_value());
        const std::string reasonLine = quitReasonLine(*reason) + "\n";
        ASSERT_EQ(program.signalGroup(signal), 0);
        // The quit starts when the event loop takes the request (a start-up still loading its
        // interface takes it later) and must then end within a bound.
        const bool taken =
            until([&] { return fileText(errors).find(reasonLine) != std::string::npos; });
        const auto quitStarted = std::chrono::steady_clock::now();
        const auto status = program.waitUntil(quitStarted + testing::kEventWaitLimit);
        const auto took = std::chrono::steady_clock::now() - quitStarted;
        ASSERT_TRUE(status.has_value()) << "the program did not end\n" << fileText(errors);
        const std::string said = fileText(errors);
        EXPECT_TRUE(taken) << said;
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << said;
        // Counted from when the test saw the quit begin, after the program began to count.
        EXPECT_LT(took, kQuitBound + kQuitSlack) << "the quit took too long\n" << said;
        EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << said;
        EXPECT_EQ(said.find("runtime error"), std::string::npos) << said;
        EXPECT_EQ(programProcesses(), std::vector<pid_t>()) << "a process of the program is left";

        // A launched application is the user's and outlives the program, to be found again
        // at the next start; the test ends it.
        if (installed) {
            for (const pid_t pid : installed->running()) {
                ::kill(pid, SIGKILL);
            }
            const auto gone = std::chrono::steady_clock::now() + testing::kEventWaitLimit;
            while (!installed->running().empty() && std::chrono::steady_clock::now() < gone) {
                std::this_thread::sleep_for(10ms);
            }
            EXPECT_EQ(installed->running(), std::vector<pid_t>()) << "the application is left running";
        }
        // The browser or file manager is the user's, left open; the test ends it.
        if (std::filesystem::exists(started)) {
            const pid_t group = std::stoi(fileText(started));
            ASSERT_EQ(::kill(-group, SIGKILL), 0);
            const auto gone = std::chrono::steady_clock::now() + testing::kEventWaitLimit;
            while (::kill(-group, 0) == 0 && std::chrono::steady_clock::now() < gone) {
                std::this_thread::sleep_for(10ms);
            }
            EXPECT_NE(::kill(-group, 0), 0) << "the handler is left running";
        }
    }
}

// A quit asked by SIGTERM or SIGINT at many moments of a run: during start-up and the first
// load, with the window up, while a link's handler (a browser that stays open) still runs,
// while "Open data folder" waits on a file manager that stays in the foreground (no quit waits
// for either), during a refresh that hashes a sealed installation, during a launch of it and
// just after, and while a notification server that never answers holds the announcement of a
// failed launch. Each time the program ends with status 0 within a bound, says what asked it
// to quit, reports nothing to the sanitizers, and leaves no process of its own. Each moment is
// a test of its own, so one that cannot run here shows as skipped.
class QuitMomentTest : public ::testing::TestWithParam<QuitMoment> {};

TEST_P(QuitMomentTest, ASignalAtAnyMomentQuitsCleanlyWithinABound) {
    if (!std::filesystem::exists(kDesktopOpenProgram) || !std::filesystem::exists("/usr/bin/Xvfb")) {
        GTEST_SKIP() << "xdg-open and Xvfb are installed by scripts/install-deps";
    }
    // A launch needs an installation where the program looks for one (a private view of the
    // file system).
    const QuitMoment moment = GetParam();
    const bool launches =
        moment == QuitMoment::refreshing || moment == QuitMoment::launching || moment == QuitMoment::notifying;
    if (launches) {
        if (const auto reason = testing::InstalledRoot::unavailableReason()) {
            GTEST_SKIP() << "no installed application can be shown to the program: " << *reason;
        }
    }
    quitAtMoment(moment, 8);
}

INSTANTIATE_TEST_SUITE_P(MorvantaProgramTest, QuitMomentTest,
                         ::testing::Values(QuitMoment::startUp, QuitMoment::windowUp, QuitMoment::handlerRunning,
                                           QuitMoment::revealWaiting, QuitMoment::refreshing, QuitMoment::launching,
                                           QuitMoment::notifying),
                         [](const ::testing::TestParamInfo<QuitMoment>& moment) {
                             switch (moment.param) {
                                 case QuitMoment::startUp: return std::string("startUp");
                                 case QuitMoment::windowUp: return std::string("windowUp");
                                 case QuitMoment::handlerRunning: return std::string("handlerRunning");
                                 case QuitMoment::revealWaiting: return std::string("revealWaiting");
                                 case QuitMoment::refreshing: return std::string("refreshing");
                                 case QuitMoment::launching: return std::string("launching");
                                 case QuitMoment::notifying: return std::string("notifying");
                             }
                             return std::string("unknown");
                         });

// Started with SIGHUP ignored (nohup) or SIGINT ignored (a job a script leaves in the
// background), the program keeps that signal ignored: it does not quit on it, SIGTERM still
// quits it, and a link's handler it starts still begins with no signal ignored or blocked.
TEST(MorvantaProgramTest, ASignalIgnoredAtItsStartStaysIgnored) {
    if (!std::filesystem::exists(kDesktopOpenProgram)) {
        GTEST_SKIP() << "xdg-open is installed by scripts/install-deps";
    }
    const struct {
        int signal;
        const char* trapped;
    } cases[] = {{SIGHUP, "HUP"}, {SIGINT, "INT"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trapped);
        const ProgramWorld world("io.github.lumenfold.morvanta.test-" + Uuid::random().lowerString());
        const std::filesystem::path report = world.directory.path() / "handler.report";
        const std::filesystem::path errors = world.directory.path() / "errors";
        ChildProcessOptions options = world.options({"https://example.com/"}, kOffscreen);
        options.environment.push_back(
            "BROWSER=" + (std::filesystem::path(MORVANTA_TEST_HELPER_DIR) / "morvanta-test-marker").string() + " " +
            report.string() + " --link");
        // As nohup and a shell leave it: ignored across the exec.
        options.arguments.insert(options.arguments.begin(),
                                 {"-c", std::string("trap '' ") + c.trapped + "; exec \"$0\" \"$@\"",
                                  options.executable.string()});
        options.executable = "/bin/sh";
        const platform::UniqueFd errorFile(::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(errorFile.valid());
        options.output = StandardStream::nullDevice();
        options.error = StandardStream::descriptor(errorFile.get());
        ChildProcess program(std::move(options));

        // The handler comes once the window is up.
        const auto deadline = std::chrono::steady_clock::now() + testing::kEventWaitLimit;
        while (!std::filesystem::exists(report) && std::chrono::steady_clock::now() < deadline && !program.tryReap()) {
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(std::filesystem::exists(report)) << "no handler was started for the link\n" << fileText(errors);
        const auto fields = handlerReport(report);
        const auto field = [&fields](const std::string& key) {
            const auto found = fields.find(key);
            return found == fields.end() ? std::string("(none)") : found->second;
        };
        EXPECT_EQ(field("sigblk"), "0000000000000000");
        EXPECT_EQ(field("sigign"), "0000000000000000");

        ASSERT_EQ(::kill(program.pid(), c.signal), 0);
        ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
        const auto status = program.waitUntil(std::chrono::steady_clock::now() + testing::kEventWaitLimit);
        ASSERT_TRUE(status.has_value()) << "the program did not end";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
        const std::string said = fileText(errors);
        EXPECT_NE(said.find(quitReasonLine(QuitReason::terminateSignal)), std::string::npos) << said;
        EXPECT_EQ(said.find(quitReasonLine(*signalQuitReason(c.signal))), std::string::npos) << said;
        const pid_t handler = std::stoi(field("pid"));
        const auto gone = std::chrono::steady_clock::now() + testing::kEventWaitLimit;
        while (::kill(handler, 0) == 0 && std::chrono::steady_clock::now() < gone) {
            std::this_thread::sleep_for(20ms);
        }
    }
}

// A session bus that accepts connections and never answers (a stopped or hung bus daemon):
// the window comes, and SIGTERM, SIGINT and SIGHUP each end the program within the quit's
// bound with status 0, saying so. (That the toolkit is kept off such a bus, so its calls never
// wait on it, is ToolkitSessionBusTest's; a start on a busy machine can take longer than one of
// those calls, so the window's time shows nothing here.)
TEST(MorvantaProgramTest, ASilentSessionBusHoldsNeitherTheWindowNorTheQuit) {
    if (!std::filesystem::exists("/usr/bin/Xvfb") || !std::filesystem::exists("/usr/bin/xwininfo")) {
        GTEST_SKIP() << "Xvfb and xwininfo are installed by scripts/install-deps";
    }
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        ProgramWorld world("io.github.lumenfold.morvanta.test-" + Uuid::random().lowerString());
        const testing::VirtualDisplay display;
        testing::QuietBus bus;
        world.busAddress = bus.address();
        const std::filesystem::path errors = world.directory.path() / "errors";
        const platform::UniqueFd errorFile(::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(errorFile.valid());
        ChildProcessOptions options = world.options({}, display.name());
        options.output = StandardStream::nullDevice();
        options.error = StandardStream::descriptor(errorFile.get());
        ChildProcess program(std::move(options));

        const auto windowDeadline = std::chrono::steady_clock::now() + testing::kEventWaitLimit;
        while (windowTree(display.name()).find("\"Morvanta\"") == std::string::npos &&
               std::chrono::steady_clock::now() < windowDeadline && !program.tryReap()) {
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_NE(windowTree(display.name()).find("\"Morvanta\""), std::string::npos)
            << "no window while the bus is silent\n" << fileText(errors);

        ASSERT_EQ(::kill(program.pid(), signal), 0);
        // The quit's bound runs from when the program takes the signal.
        const std::string reasonLine = quitReasonLine(*signalQuitReason(signal)) + "\n";
        const auto sayDeadline = std::chrono::steady_clock::now() + testing::kEventWaitLimit;
        while (fileText(errors).find(reasonLine) == std::string::npos &&
               std::chrono::steady_clock::now() < sayDeadline && !program.tryReap()) {
            std::this_thread::sleep_for(20ms);
        }
        const auto status = program.waitUntil(std::chrono::steady_clock::now() + kQuitBound + kQuitSlack);
        ASSERT_TRUE(status.has_value()) << "the program did not end within the quit's bound\n" << fileText(errors);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
        const std::string said = fileText(errors);
        EXPECT_NE(said.find(quitReasonLine(*signalQuitReason(signal))), std::string::npos) << said;
        EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << said;
        EXPECT_EQ(processesOf(world.program), std::vector<pid_t>()) << "a process of the program is left";
    }
}

// Runs xwininfo with `arguments` on `display`: its output.
std::string windowInfo(const std::string& display, std::vector<std::string> arguments) {
    ChildProcessOptions options;
    options.executable = "/usr/bin/xwininfo";
    options.arguments = std::move(arguments);
    options.environment = {"DISPLAY=" + display};
    options.output = StandardStream::pipe();
    options.error = StandardStream::nullDevice();
    ChildRunLimits limits;
    limits.deadline = std::chrono::steady_clock::now() + testing::kEventWaitLimit;
    return platform::runToCompletion(std::move(options), limits).output;
}

// Whether a top-level window named Morvanta is shown on `display`: the main window (the hidden
// usage panel has the name too; an icon docked in a tray is not top-level).
bool mainWindowShown(const std::string& display) {
    std::istringstream children(windowInfo(display, {"-root", "-children"}));
    for (std::string row; std::getline(children, row);) {
        const std::size_t id = row.find("0x");
        if (id != std::string::npos && row.find(" \"Morvanta\":") != std::string::npos &&
            windowInfo(display, {"-id", row.substr(id, row.find(' ', id) - id)}).find("IsViewable") !=
                std::string::npos) {
            return true;
        }
    }
    return false;
}

// Polls until the main window is shown (`shown`) or not, the program ends, or `limit` passes.
bool waitForMainWindow(const std::string& display, ChildProcess& program, bool shown,
                       std::chrono::steady_clock::duration limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (mainWindowShown(display) != shown) {
        if (std::chrono::steady_clock::now() >= deadline || program.tryReap()) {
            return false;
        }
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

// A status notifier watcher that owns its name and never answers (a frozen panel), on a bus
// that answers, with an X11 tray on the display: a screen reader still reaches the window over
// the bus, the icon docks in the X11 tray and again in a tray that starts again, closing the
// window leaves Morvanta running in the tray, and whenever the tray ends while the window is
// closed the window comes back (nothing else could bring it back); a quit ends Morvanta cleanly.
TEST(MorvantaProgramTest, ASilentTrayWatcherLeavesTheX11TrayInUse) {
    if (!std::filesystem::exists("/usr/bin/Xvfb") || !std::filesystem::exists("/usr/bin/xwininfo")) {
        GTEST_SKIP() << "Xvfb and xwininfo are installed by scripts/install-deps";
    }
    ProgramWorld world("io.github.lumenfold.morvanta.test-" + Uuid::random().lowerString());
    const testing::VirtualDisplay display;
    testing::SessionBus bus;
    bus.startSilentPeer("org.kde.StatusNotifierWatcher");
    testing::AccessibleInterface accessible(bus);
    world.busAddress = bus.address();
    const std::filesystem::path trayProgram = std::filesystem::path(MORVANTA_TEST_HELPER_DIR) / "morvanta-test-tray";
    const auto startTray = [&] {
        ChildProcessOptions trayOptions;
        trayOptions.executable = trayProgram;
        trayOptions.environment = {"DISPLAY=" + display.name()};
        trayOptions.output = StandardStream::pipe();
        return std::make_unique<ChildProcess>(std::move(trayOptions));
    };
    std::unique_ptr<ChildProcess> tray = startTray();
    platform::PipeReader trayOutput = tray->takeOutput();
    std::string line;
    ASSERT_EQ(trayOutput.readLine(line, 64, std::chrono::steady_clock::now() + testing::kEventWaitLimit), platform::PipeReader::State::data);
    ASSERT_EQ(line, "ready");

    const std::filesystem::path errors = world.directory.path() / "errors";
    const platform::UniqueFd errorFile(::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(errorFile.valid());
    ChildProcessOptions options = world.options({}, display.name());
    options.output = StandardStream::nullDevice();
    options.error = StandardStream::descriptor(errorFile.get());
    options.environment.push_back(testing::AccessibleInterface::environmentVariable);
    ChildProcess program(std::move(options));

    // A screen reader presses a button: Qt kept the bus.
    ASSERT_TRUE(accessible.press(program.pid(), "Refresh", std::chrono::steady_clock::now() + testing::kEventWaitLimit))
        << fileText(errors);
    // The icon asks the X11 tray to dock it.
    ASSERT_EQ(trayOutput.readLine(line, 64, std::chrono::steady_clock::now() + testing::kEventWaitLimit), platform::PipeReader::State::data)
        << "no icon in the X11 tray\n" << fileText(errors);
    EXPECT_EQ(line, "dock");
    ASSERT_TRUE(waitForMainWindow(display.name(), program, true, testing::kEventWaitLimit)) << "no main window\n" << fileText(errors);

    const auto closeMain = [&] {
        ChildProcessOptions closeOptions;
        closeOptions.executable = trayProgram;
        closeOptions.arguments = {"--close", "Morvanta"};
        closeOptions.environment = {"DISPLAY=" + display.name()};
        closeOptions.output = StandardStream::pipe();
        return runToEnd(std::move(closeOptions), testing::kEventWaitLimit).exitedWith(0);
    };
    // Closed into the tray; the tray ending brings the window back.
    ASSERT_TRUE(closeMain()) << "no window named Morvanta";
    ASSERT_TRUE(waitForMainWindow(display.name(), program, false, testing::kEventWaitLimit)) << "the window did not close\n"
                                                                        << fileText(errors);
    tray->terminate();
    ASSERT_TRUE(waitForMainWindow(display.name(), program, true, testing::kEventWaitLimit)) << "the window did not come back\n"
                                                                       << fileText(errors);

    // The tray starts again (a panel restarted): the icon docks in the new one.
    tray = startTray();
    platform::PipeReader againOutput = tray->takeOutput();
    ASSERT_EQ(againOutput.readLine(line, 64, std::chrono::steady_clock::now() + testing::kEventWaitLimit), platform::PipeReader::State::data);
    ASSERT_EQ(line, "ready");
    ASSERT_EQ(againOutput.readLine(line, 64, std::chrono::steady_clock::now() + testing::kEventWaitLimit), platform::PipeReader::State::data)
        << "no icon in the restarted X11 tray\n" << fileText(errors);
    EXPECT_EQ(line, "dock");

    ASSERT_TRUE(closeMain()) << "no window named Morvanta";
    ASSERT_TRUE(waitForMainWindow(display.name(), program, false, testing::kEventWaitLimit)) << "the window did not close\n"
                                                                        << fileText(errors);
    // A close without a tray quits at once; this one leaves the program running.
    std::this_thread::sleep_for(1s);
    ASSERT_FALSE(program.tryReap()) << fileText(errors);

    // The restarted tray ends while the window is closed: the window comes back again (the
    // toolkit itself no longer says when a tray that started again ends).
    tray->terminate();
    EXPECT_TRUE(waitForMainWindow(display.name(), program, true, testing::kEventWaitLimit)) << "the window did not come back\n"
                                                                       << fileText(errors);

    ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
    const auto status = program.waitUntil(std::chrono::steady_clock::now() + kQuitBound + kQuitSlack);
    ASSERT_TRUE(status.has_value()) << "the program did not end\n" << fileText(errors);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    const std::string said = fileText(errors);
    EXPECT_NE(said.find(quitReasonLine(QuitReason::terminateSignal)), std::string::npos) << said;
    EXPECT_EQ(said.find(quitReasonLine(QuitReason::lastWindowClosed)), std::string::npos) << said;
    EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << said;
    EXPECT_EQ(processesOf(world.program), std::vector<pid_t>()) << "a process of the program is left";
}

// This test process as a second instance of the world's program: the real start-up over the
// /proc finder (for the world's bundle identifier) and the activation socket at `socket`,
// shown in the real main window; only its executors and clock are the test's.
struct SecondInstance {
    // One that `waitsForTheLease` watches a lease nobody hands over from, as the program's own
    // second start does, and counts its starts again instead of starting.
    SecondInstance(const ProgramWorld& world, std::optional<std::filesystem::path> socket,
                   bool waitsForTheLease = false)
        : startup(ApplicationStartupEnvironment{
              .main = main,
              .background = background,
              .acquireLease = [base = world.base()] { return ApplicationInstanceLease::acquire(base, base); },
              .makeModel = [] { return std::unique_ptr<ApplicationModelHost>(); },
              .instances = std::make_shared<ProcessInstanceFinder>(world.bundleIdentifier),
              .activator = std::make_shared<SocketInstanceActivator>(std::move(socket)),
              .terminate = [this] { ++terminations; },
              .currentProcess = ::getpid(),
              .startAgain = waitsForTheLease ? std::function<bool(bool)>([this](bool) {
                  ++startsAgain;
                  return true;
              })
                                             : nullptr,
              .waitingForLease = {}}) {
        QQmlComponent component(&qml.engine(), QUrl(QStringLiteral("qrc:/qt/qml/Morvanta/Ui/MorvantaWindow.qml")));
        window.reset(qobject_cast<QQuickWindow*>(component.createWithInitialProperties(
            {{"startup", QVariant::fromValue(static_cast<QObject*>(&bridge))}, {"hasTray", false}})));
        EXPECT_NE(window, nullptr) << component.errorString().toStdString();
        qml.settle();
    }

    // Runs the hand-over's waiting work (the activation blocks until the program answers).
    void drain() {
        while (main->drain() + background->drain() > 0) {
            qml.settle();
        }
        qml.settle();
    }
    // Lets `delay` pass on the hand-over's clock.
    void wait(std::chrono::milliseconds delay) {
        clock->advance(delay);
        drain();
    }
    [[nodiscard]] bool shows(const std::string& text) const {
        if (!window) {
            return false;
        }
        for (QQuickItem* item : qml.texts(window->contentItem())) {
            if (item->isVisible() && item->property("text").toString().toStdString() == text) {
                return true;
            }
        }
        return false;
    }

    std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
    std::shared_ptr<testing::ManualExecutor> main = std::make_shared<testing::ManualExecutor>(*clock);
    std::shared_ptr<testing::ManualExecutor> background =
        std::make_shared<testing::ManualExecutor>(*clock, testing::ManualExecutor::Role::background);
    int terminations = 0;
    int startsAgain = 0;
    ApplicationStartup startup;
    StartupBridge bridge{startup};
    testing::QmlHarness qml;
    std::unique_ptr<QQuickWindow> window;
};

// Two processes: the program as the primary, and this process as the second instance whose
// window the test reads. The second's first frame says only that another process holds the
// lease; once the program answers "activated" (only once its own window is active) it shows
// "Morvanta is already running" and that it switches, and ends 0.8 s later. Each failure keeps
// the second open with its text.
TEST(MorvantaProgramTest, ASecondInstanceShowsItsMessageWhileTheProgramComesForward) {
    // An identifier of its own: a real second instance of another test must not count this
    // program as one more Morvanta.
    const ProgramWorld world("io.github.lumenfold.morvanta.test-" + Uuid::random().lowerString());
    ChildProcessOptions primaryOptions = world.options({}, kOffscreen);
    primaryOptions.output = StandardStream::inherited();
    primaryOptions.error = StandardStream::inherited();
    ChildProcess primary(std::move(primaryOptions));
    const auto socket = world.activationSocket();
    ASSERT_TRUE(socket.has_value());
    // The program listens once its window is up.
    const auto deadline = std::chrono::steady_clock::now() + testing::kEventWaitLimit;
    while (!listensForSecondStart(world) && std::chrono::steady_clock::now() < deadline && !primary.tryReap()) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(listensForSecondStart(world)) << "the program does not listen for a second instance";

    {
        SCOPED_TRACE("hand-over");
        SecondInstance second(world, socket);
        ASSERT_TRUE(std::holds_alternative<ApplicationStartup::Secondary>(second.startup.mode()));
        // Before any look.
        EXPECT_TRUE(second.shows(ApplicationStartup::waitingToStartTitle));
        EXPECT_TRUE(second.shows(ApplicationStartup::checkingHolderMessage));
        EXPECT_FALSE(second.shows(ApplicationStartup::alreadyRunningTitle));
        EXPECT_FALSE(second.shows(ApplicationStartup::switchingMessage));
        second.drain();
        EXPECT_TRUE(second.shows(ApplicationStartup::alreadyRunningTitle));
        EXPECT_TRUE(second.shows(ApplicationStartup::switchingMessage));
        EXPECT_EQ(second.terminations, 0);
        second.wait(799ms);
        EXPECT_EQ(second.terminations, 0);
        second.wait(1ms);
        EXPECT_EQ(second.terminations, 1);
    }
    {
        // The program is found, but nothing answers where this instance asks.
        SCOPED_TRACE("no answer");
        SecondInstance second(world, world.directory.path() / "elsewhere.socket");
        second.drain();
        second.wait(1s);
        EXPECT_TRUE(second.shows(ApplicationStartup::activationFailedMessage));
        EXPECT_FALSE(second.shows(ApplicationStartup::switchingMessage));
        EXPECT_EQ(second.terminations, 0);
    }

    ASSERT_EQ(primary.signalGroup(SIGTERM), 0);
    const auto status = primary.waitUntil(std::chrono::steady_clock::now() + testing::kEventWaitLimit);
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    {
        // The lease is held, but by no Morvanta that can be found.
        SCOPED_TRACE("no other instance");
        auto held = ApplicationInstanceLease::acquire(world.base(), world.base());
        ASSERT_TRUE(held.isAcquired());
        SecondInstance second(world, socket);
        second.drain();
        second.wait(1s);
        EXPECT_TRUE(second.shows(ApplicationStartup::identificationFailedMessage));
        EXPECT_EQ(second.terminations, 0);
    }
    {
        // A start that waits for that holder says from its first look on that no Morvanta it can
        // find holds the lease, in its title too, and goes on saying so while it waits.
        SCOPED_TRACE("a holder that is no instance, waited for");
        auto held = ApplicationInstanceLease::acquire(world.base(), world.base());
        ASSERT_TRUE(held.isAcquired());
        SecondInstance second(world, socket, /*waitsForTheLease=*/true);
        second.drain();
        const auto saysNoMorvantaHoldsIt = [&second](const char* when) {
            SCOPED_TRACE(when);
            EXPECT_TRUE(second.shows(ApplicationStartup::waitingToStartTitle));
            EXPECT_TRUE(second.shows(ApplicationStartup::waitingForUnansweredHolderMessage));
            EXPECT_FALSE(second.shows(ApplicationStartup::alreadyRunningTitle));
            EXPECT_FALSE(second.shows(ApplicationStartup::switchingMessage));
        };
        saysNoMorvantaHoldsIt("at the first look");
        for (int turn = 0; turn < 50; ++turn) {
            second.wait(ApplicationStartup::primaryAskInterval);
        }
        saysNoMorvantaHoldsIt("while it waits");
        EXPECT_EQ(second.startsAgain, 0);
        EXPECT_EQ(second.terminations, 0);
    }
}


// Whether process `pid` waits for a file lock (a blocked request in /proc/locks).
bool waitsForFileLock(pid_t pid) {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, arrow, kind, advisory, mode, owner;
        fields >> number >> arrow >> kind >> advisory >> mode >> owner;
        if (arrow == "->" && owner == std::to_string(pid)) {
            return true;
        }
    }
    return false;
}

// Whether process `pid` holds a whole-file lock on `file`.
bool holdsFileLock(pid_t pid, const std::filesystem::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        return false;
    }
    return std::ranges::count(platform::fileLockHolders(status.st_dev, status.st_ino), pid) > 0;
}

// A second start meeting a Morvanta that holds the lease but does not listen yet (its start
// is slow: a busy machine, a slow disk) keeps saying that it switches, however long the first
// takes, and never that the first quits. Once the first listens, the second hands over and
// ends. The first is held stopped from the moment it holds the lease.
TEST(MorvantaProgramTest, ASecondStartBesideAFirstStillStartingWaitsToHandOver) {
    const ProgramWorld world("io.github.lumenfold.morvanta.test-" + Uuid::random().lowerString());
    const std::filesystem::path lease = world.base() / ApplicationInstanceLease::fileName;
    const auto socket = world.activationSocket();
    ASSERT_TRUE(socket.has_value());
    const std::filesystem::path errors = world.directory.path() / "errors";
    const auto deadline = std::chrono::steady_clock::now() + kSharedWaitLimit;
    // The first is caught between its lease and its listener; a start too quick for that is
    // ended and made again.
    std::optional<ChildProcess> primary;
    for (int attempt = 0; attempt < 5 && !primary; ++attempt) {
        const platform::UniqueFd errorFile(::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(errorFile.valid());
        ChildProcessOptions options = world.options({}, kOffscreen);
        options.output = StandardStream::nullDevice();
        options.error = StandardStream::descriptor(errorFile.get());
        primary.emplace(std::move(options));
        while (!holdsFileLock(primary->pid(), lease) && std::chrono::steady_clock::now() < deadline &&
               !primary->tryReap()) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(::kill(primary->pid(), SIGSTOP), 0);
        ASSERT_TRUE(holdsFileLock(primary->pid(), lease)) << "the start takes no lease\n" << fileText(errors);
        if (listenerOf(*socket).has_value()) {
            ASSERT_EQ(::kill(primary->pid(), SIGCONT), 0);
            ASSERT_EQ(::kill(primary->pid(), SIGTERM), 0);
            ASSERT_TRUE(primary->waitUntil(deadline).has_value());
            primary.reset();
        }
    }
    ASSERT_TRUE(primary.has_value()) << "no start was caught before it listened";

    {
        SecondInstance second(world, socket, /*waitsForTheLease=*/true);
        ASSERT_TRUE(std::holds_alternative<ApplicationStartup::Secondary>(second.startup.mode()));
        // This second start says a quit past no wait at all: only the start it met holds it back.
        for (int turn = 0; turn < 20; ++turn) {
            second.wait(ApplicationStartup::primaryAskInterval);
        }
        EXPECT_TRUE(second.shows(ApplicationStartup::switchingMessage)) << second.startup.secondaryMessage();
        EXPECT_FALSE(second.shows(ApplicationStartup::waitingForQuitMessage));
        EXPECT_EQ(second.terminations, 0);

        ASSERT_EQ(::kill(primary->pid(), SIGCONT), 0);
        while (!listenerOf(*socket).has_value() && std::chrono::steady_clock::now() < deadline &&
               !primary->tryReap()) {
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_EQ(listenerOf(*socket), std::optional<pid_t>(primary->pid())) << fileText(errors);
        // Its next turn asks the first, which comes forward; the second then ends.
        second.wait(ApplicationStartup::primaryAskInterval);
        second.wait(ApplicationStartup::terminationDelay);
        EXPECT_EQ(second.terminations, 1);
        EXPECT_EQ(second.startsAgain, 0);
        EXPECT_TRUE(second.shows(ApplicationStartup::switchingMessage));
    }

    ASSERT_EQ(::kill(primary->pid(), SIGTERM), 0);
    const auto status = primary->waitUntil(std::chrono::steady_clock::now() + kQuitBound + kQuitSlack);
    ASSERT_TRUE(status.has_value()) << "the program did not end\n" << fileText(errors);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << fileText(errors);
}

// The program with a profile "Work" on a desktop of its own, whose settings save the test
// slows at will: the test holds the catalog's lock shared, so the save's write waits for it as
// for a slow disk. Standard error goes to a file the test reads.
struct SlowedSave {
    ProgramWorld world;
    MomentDesktop desktop{true};
    std::filesystem::path errors = world.directory.path() / "errors";
    std::optional<ChildProcess> program;
    platform::UniqueFd catalogLock;
    // Where the programs' standard error goes, open until they have started.
    std::vector<platform::UniqueFd> errorFiles;

    explicit SlowedSave(std::string identifier) : world(std::move(identifier)) {
        world.busAddress = desktop.bus->address();
        addProfile(world, "Work");
    }

    [[nodiscard]] ChildProcessOptions options(const std::filesystem::path& errorPath) {
        ChildProcessOptions options = world.options({}, desktop.name());
        options.environment.push_back(testing::AccessibleInterface::environmentVariable);
        options.output = StandardStream::nullDevice();
        errorFiles.emplace_back(::open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        EXPECT_TRUE(errorFiles.back().valid());
        options.error = StandardStream::descriptor(errorFiles.back().get());
        return options;
    }

    // Starts the program and saves the profile's settings; returns once the save's write
    // waits for the lock the test holds.
    ::testing::AssertionResult startAndSave(std::chrono::steady_clock::time_point deadline) {
        program.emplace(options(errors));
        while (!listensForSecondStart(world) && std::chrono::steady_clock::now() < deadline &&
               !program->tryReap()) {
            std::this_thread::sleep_for(20ms);
        }
        if (!listensForSecondStart(world)) {
            return ::testing::AssertionFailure() << "the program does not listen\n" << fileText(errors);
        }
        // The card is there once the first load is done; that load takes the lock exclusively.
        // A user sees the profile found stopped (the card offers Launch) before its sheet saves:
        // until then Save is disabled, which the toolkit does not tell a screen reader, and a
        // press of it does nothing.
        if (auto stopped = desktop.accessible->awaitButton(program->pid(), "Launch", deadline); !stopped) {
            return stopped << "\n" << fileText(errors);
        }
        if (auto pressed = desktop.accessible->press(program->pid(), "Edit Work settings", deadline); !pressed) {
            return pressed << "\n" << fileText(errors);
        }
        catalogLock.reset(::open((world.base() / ProfilePaths::catalogLockFileName).c_str(), O_RDONLY | O_CLOEXEC));
        if (!catalogLock || ::flock(catalogLock.get(), LOCK_SH) != 0) {
            return ::testing::AssertionFailure() << "the catalog's lock cannot be held";
        }
        if (auto pressed = desktop.accessible->press(program->pid(), "Save changes", deadline); !pressed) {
            return pressed << "\n" << fileText(errors);
        }
        const auto pressedAt = std::chrono::steady_clock::now();
        while (!waitsForFileLock(program->pid()) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        if (!waitsForFileLock(program->pid())) {
            // Tells a save that ended without writing (its sheet still open) from a start that
            // used up the test's time.
            const auto waited =
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - pressedAt);
            auto failure = ::testing::AssertionFailure() << "the save does not wait for the lock: waited "
                                                         << waited.count() << " s from the press of Save; shown now:";
            for (const std::string& button :
                 desktop.accessible->shownButtons(program->pid(), std::chrono::steady_clock::now() + testing::kEventWaitLimit)) {
                failure << " \"" << button << "\"";
            }
            return failure << "\n" << fileText(errors);
        }
        return ::testing::AssertionSuccess();
    }

    // Sends SIGTERM and waits until the program says it quits; when it said so.
    std::chrono::steady_clock::time_point terminate(std::chrono::steady_clock::time_point deadline) {
        EXPECT_EQ(::kill(program->pid(), SIGTERM), 0);
        const std::string line = quitReasonLine(QuitReason::terminateSignal) + "\n";
        while (fileText(errors).find(line) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_NE(fileText(errors).find(line), std::string::npos) << fileText(errors);
        return std::chrono::steady_clock::now();
    }
};

// A confirmed change whose write is slower than the quit's bound: SIGTERM ends the program
// within that one bound, with status 0, its reason line and a line saying the change was cut;
// the program holds the instance lease until it has ended.
TEST(MorvantaProgramTest, ASlowedChangeEndsTheQuitWithinItsOneBound) {
    if (!std::filesystem::exists("/usr/bin/Xvfb")) {
        GTEST_SKIP() << "Xvfb is installed by scripts/install-deps";
    }
    SlowedSave run("io.github.lumenfold.morvanta.test-" + Uuid::random().lowerString());
    const auto deadline = std::chrono::steady_clock::now() + kSharedWaitLimit;
    ASSERT_TRUE(run.startAndSave(deadline));
    const auto asked = run.terminate(deadline);
    // Past the change's own bound, the lease is still the program's.
    std::this_thread::sleep_for(kConfirmedChangeBound + 500ms);
    if (!run.program->tryReap()) {
        EXPECT_FALSE(ApplicationInstanceLease::acquire(run.world.base(), run.world.base()).isAcquired())
            << "the lease was let go while the change was being written";
    }
    const auto status = run.program->waitUntil(asked + kQuitBound + kQuitSlack);
    const auto took = std::chrono::steady_clock::now() - asked;
    const std::string said = fileText(run.errors);
    ASSERT_TRUE(status.has_value()) << "the program did not end within its bound\n" << said;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << said;
    EXPECT_LE(took, kQuitBound + kQuitSlack) << said;
    EXPECT_NE(said.find("at most " + std::to_string(kQuitBound.count()) + " s"), std::string::npos) << said;
    // A settings save writes no change record: the end says it cut the save and that the catalog
    // holds it whole or not at all, and nothing of a next start finishing it.
    EXPECT_NE(said.find("a change being saved was cut before its write had ended"), std::string::npos) << said;
    EXPECT_NE(said.find("so it is saved whole or not at all"), std::string::npos) << said;
    EXPECT_EQ(said.find("the next start finishes or undoes it"), std::string::npos) << said;
    EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << said;
}

// What /proc says of process `pid`: its name (comm) and its environment.
std::string processName(pid_t pid) {
    std::string name = fileText("/proc/" + std::to_string(pid) + "/comm");
    if (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    return name;
}
std::vector<std::string> processEnvironment(pid_t pid) {
    const std::string text = fileText("/proc/" + std::to_string(pid) + "/environ");
    std::vector<std::string> entries;
    std::istringstream in(text);
    for (std::string entry; std::getline(in, entry, '\0');) {
        entries.push_back(entry);
    }
    return entries;
}
bool hasEntry(const std::vector<std::string>& environment, const std::string& entry) {
    return std::find(environment.begin(), environment.end(), entry) != environment.end();
}

// How many top-level windows named "Morvanta" the X server has.
std::size_t morvantaWindows(const std::string& display) {
    const std::string tree = windowTree(display);
    std::size_t count = 0;
    for (auto at = tree.find("\"Morvanta\""); at != std::string::npos; at = tree.find("\"Morvanta\"", at + 1)) {
        ++count;
    }
    return count;
}

// The line a start says when it meets the lease held and nobody taking the hand-over.
constexpr const char* kWaitingForLeaseLine = "waiting for it, then starting as the one instance.";

// A second start while the first quits, its change being written: the second waits for the
// first to end instead of handing over to it, then runs as the one instance, started as the
// user started it (its name, its whole environment); the first's change is whole on disk. The
// first is held stopped once its quit has begun (a disk slower still), so the second meets it
// quitting however long its own start takes on a busy machine.
TEST(MorvantaProgramTest, ASecondStartDuringAQuitRunsAsTheOneInstanceOnceTheFirstHasEnded) {
    if (!std::filesystem::exists("/usr/bin/Xvfb") || !std::filesystem::exists("/usr/bin/xwininfo")) {
        GTEST_SKIP() << "Xvfb and xwininfo are installed by scripts/install-deps";
    }
    // The second start looks for Morvanta by its one fixed identifier.
    const testing::UserLock turn = ownIdentifierTurn();
    if (const std::string running = runningMorvantas(); !running.empty()) {
        GTEST_SKIP() << "a Morvanta of this user is running: " << running;
    }
    SlowedSave run{std::string(kMorvantaBundleIdentifier)};
    const auto deadline = std::chrono::steady_clock::now() + kSharedWaitLimit;
    ASSERT_TRUE(run.startAndSave(deadline));
    (void)run.terminate(deadline);
    // The quitting first takes no hand-over from here on.
    const auto socket = *run.world.activationSocket();
    while (listenerOf(socket).has_value() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(listenerOf(socket).has_value()) << "the quitting first still takes a hand-over";
    ASSERT_EQ(::kill(run.program->pid(), SIGSTOP), 0);
    const std::size_t windowsBefore = morvantaWindows(run.desktop.name());

    const std::filesystem::path secondErrors = run.world.directory.path() / "second-errors";
    ChildProcessOptions secondOptions = run.options(secondErrors);
    // What a launcher gives the start for its start-up notification; the toolkit takes it out.
    const std::string startupIdentifier = "DESKTOP_STARTUP_ID=morvanta-test-" + Uuid::random().lowerString();
    secondOptions.environment.push_back(startupIdentifier);
    ChildProcess second(std::move(secondOptions));
    // The second is a secondary start: its window is shown, and with it the hand-over begins.
    while (morvantaWindows(run.desktop.name()) <= windowsBefore && std::chrono::steady_clock::now() < deadline &&
           !second.tryReap()) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_GT(morvantaWindows(run.desktop.name()), windowsBefore) << "no second window\n" << fileText(secondErrors);
    // It meets the first, which holds the lease and takes no hand-over, and says that it waits.
    while (fileText(secondErrors).find(kWaitingForLeaseLine) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline && !second.tryReap()) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_NE(fileText(secondErrors).find(kWaitingForLeaseLine), std::string::npos)
        << "the second start does not wait for the first\n" << fileText(secondErrors);

    // The disk catches up: the first's change is written and it ends.
    run.catalogLock.reset();
    ASSERT_EQ(::kill(run.program->pid(), SIGCONT), 0);
    const auto firstStatus = run.program->waitUntil(deadline);
    ASSERT_TRUE(firstStatus.has_value()) << "the first did not end\n" << fileText(run.errors);
    EXPECT_TRUE(WIFEXITED(*firstStatus) && WEXITSTATUS(*firstStatus) == 0) << *firstStatus;

    // The second runs on as the one instance: it holds the lease and listens.
    while (listenerOf(socket) != second.pid() && std::chrono::steady_clock::now() < deadline && !second.tryReap()) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(listenerOf(socket), std::optional<pid_t>(second.pid()))
        << "the second start is not the running instance\n" << fileText(secondErrors);
    EXPECT_FALSE(ApplicationInstanceLease::acquire(run.world.base(), run.world.base()).isAcquired());
    const std::string said = fileText(secondErrors);
    // It started again once the first had ended.
    EXPECT_NE(said.find("the Morvanta that was quitting has ended; starting as the one instance."), std::string::npos)
        << said;
    // As the user's start: by its name, and with the environment the toolkit had taken from.
    EXPECT_EQ(processName(second.pid()), "Morvanta");
    EXPECT_TRUE(hasEntry(processEnvironment(second.pid()), startupIdentifier));

    ASSERT_EQ(::kill(second.pid(), SIGTERM), 0);
    const auto secondStatus = second.waitUntil(std::chrono::steady_clock::now() + kQuitBound + kQuitSlack);
    ASSERT_TRUE(secondStatus.has_value()) << "the second did not end\n" << fileText(secondErrors);
    EXPECT_TRUE(WIFEXITED(*secondStatus) && WEXITSTATUS(*secondStatus) == 0) << *secondStatus;

    // The saved catalog reads whole and still lists the profile.
    ProfileRepository repository(run.world.base(), run.world.base());
    repository.now = [] { return std::chrono::system_clock::now(); };
    const ProfileCatalogSnapshot loaded = repository.load();
    ASSERT_EQ(loaded.profiles.size(), 1u);
    EXPECT_EQ(loaded.profiles.front().name, "Work");
    EXPECT_EQ(loaded.durability, ProfileCatalogDurability::confirmed);
}

// Three starts at once while the instance lease is held by another process for longer than any
// quit takes: each waits, says so, and none takes another waiting start for the instance. Once
// the lease is free, one runs as the one instance, started as the user started it, and the
// others hand over to it and end.
TEST(MorvantaProgramTest, StartsMeetingAHeldLeaseWaitAsLongAsItIsHeldThenEndAsOneInstance) {
    if (!std::filesystem::exists("/usr/bin/Xvfb")) {
        GTEST_SKIP() << "Xvfb is installed by scripts/install-deps";
    }
    const testing::UserLock turn = ownIdentifierTurn();
    if (const std::string running = runningMorvantas(); !running.empty()) {
        GTEST_SKIP() << "a Morvanta of this user is running: " << running;
    }
    ProgramWorld world;
    MomentDesktop desktop(true);
    world.busAddress = desktop.bus->address();
    std::filesystem::create_directories(world.base());
    std::filesystem::permissions(world.base(), std::filesystem::perms::owner_all);
    auto held = ApplicationInstanceLease::acquire(world.base(), world.base());
    ASSERT_TRUE(held.isAcquired());

    struct Start {
        std::filesystem::path errors;
        std::string startupIdentifier;
        platform::UniqueFd errorFile;
        std::optional<ChildProcess> process;
    };
    std::vector<Start> starts(3);
    for (std::size_t index = 0; index < starts.size(); ++index) {
        Start& start = starts[index];
        start.errors = world.directory.path() / ("errors-" + std::to_string(index));
        start.startupIdentifier = "DESKTOP_STARTUP_ID=morvanta-test-" + Uuid::random().lowerString();
        ChildProcessOptions options = world.options({}, desktop.name());
        options.environment.push_back(start.startupIdentifier);
        options.output = StandardStream::nullDevice();
        start.errorFile.reset(::open(start.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(start.errorFile.valid());
        options.error = StandardStream::descriptor(start.errorFile.get());
        start.process.emplace(std::move(options));
    }
    const auto deadline = std::chrono::steady_clock::now() + kSharedWaitLimit;
    for (Start& start : starts) {
        while (fileText(start.errors).find(kWaitingForLeaseLine) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline && !start.process->tryReap()) {
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_NE(fileText(start.errors).find(kWaitingForLeaseLine), std::string::npos) << fileText(start.errors);
    }
    // Held past the longest quit, and past the wait a start once gave up after: they still wait.
    std::this_thread::sleep_for(kQuitBound + 5s);
    for (Start& start : starts) {
        EXPECT_FALSE(start.process->tryReap()) << fileText(start.errors);
    }
    std::get<ApplicationInstanceAcquisition::Acquired>(held.value).lease.reset();

    // One runs as the instance; the others hand over to it and end.
    const auto socket = *world.activationSocket();
    const auto listening = [&]() -> Start* {
        const auto pid = listenerOf(socket);
        for (Start& start : starts) {
            if (pid && start.process->pid() == *pid) {
                return &start;
            }
        }
        return nullptr;
    };
    while (listening() == nullptr && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    Start* const instance = listening();
    ASSERT_NE(instance, nullptr) << fileText(starts[0].errors) << fileText(starts[1].errors)
                                 << fileText(starts[2].errors);
    for (Start& start : starts) {
        if (&start == instance) {
            continue;
        }
        const auto status = start.process->waitUntil(deadline);
        ASSERT_TRUE(status.has_value()) << "a start did not hand over\n" << fileText(start.errors);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
        EXPECT_NE(fileText(start.errors).find(quitReasonLine(QuitReason::handedOver)), std::string::npos)
            << fileText(start.errors);
    }
    EXPECT_EQ(processesOf(world.program), std::vector<pid_t>{instance->process->pid()});
    const std::string said = fileText(instance->errors);
    EXPECT_NE(said.find("the single-instance lease is free; starting as the one instance."), std::string::npos)
        << said;
    EXPECT_EQ(said.find("the Morvanta that was quitting has ended"), std::string::npos) << said;
    EXPECT_EQ(processName(instance->process->pid()), "Morvanta");
    EXPECT_TRUE(hasEntry(processEnvironment(instance->process->pid()), instance->startupIdentifier));

    ASSERT_EQ(::kill(instance->process->pid(), SIGTERM), 0);
    const auto status = instance->process->waitUntil(std::chrono::steady_clock::now() + kQuitBound + kQuitSlack);
    ASSERT_TRUE(status.has_value()) << "the instance did not end\n" << said;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

// With the display server stopped (a frozen X server), SIGTERM still ends the program within
// the quit's bound, with status 0, whatever its teardown waits on.
TEST(MorvantaProgramTest, AStoppedDisplayServerDoesNotHoldTheQuitPastItsBound) {
    if (!std::filesystem::exists("/usr/bin/Xvfb")) {
        GTEST_SKIP() << "Xvfb is installed by scripts/install-deps";
    }
    ProgramWorld world("io.github.lumenfold.morvanta.test-" + Uuid::random().lowerString());
    const testing::VirtualDisplay server;
    const std::filesystem::path errors = world.directory.path() / "errors";
    ChildProcessOptions options = world.options({}, server.name());
    {
        const platform::UniqueFd file(::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        options.output = StandardStream::nullDevice();
        options.error = StandardStream::descriptor(file.get());
        ChildProcess program(std::move(options));
        const auto deadline = std::chrono::steady_clock::now() + testing::kEventWaitLimit;
        while (!listensForSecondStart(world) && std::chrono::steady_clock::now() < deadline &&
               !program.tryReap()) {
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE(listensForSecondStart(world)) << fileText(errors);
        std::this_thread::sleep_for(500ms);

        ASSERT_EQ(::kill(server.pid(), SIGSTOP), 0);
        const auto asked = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
        const auto status = program.waitUntil(asked + kQuitBound + kQuitSlack);
        ::kill(server.pid(), SIGCONT);
        const std::string said = fileText(errors);
        ASSERT_TRUE(status.has_value()) << "the program did not end within its bound\n" << said;
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << said;
        EXPECT_NE(said.find(quitReasonLine(QuitReason::terminateSignal)), std::string::npos) << said;
    }
}

// Starts the program of `world` on Qt's offscreen platform, lets its first catalog load run
// whole, then quits it by SIGTERM. The test holds the catalog's lock until the load waits for
// it, so the quit never comes before the load has acted.
void startPastTheFirstLoadAndQuit(const ProgramWorld& world) {
    const platform::UniqueFd lock(
        ::open((world.base() / ProfilePaths::catalogLockFileName).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(lock.valid());
    ASSERT_EQ(::flock(lock.get(), LOCK_SH), 0);
    ChildProcess program(world.options({}, kOffscreen));
    const auto deadline = std::chrono::steady_clock::now() + testing::kEventWaitLimit;
    while (!waitsForFileLock(program.pid()) && std::chrono::steady_clock::now() < deadline && !program.tryReap()) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(waitsForFileLock(program.pid())) << "the first load did not ask for the catalog's lock";
    ASSERT_EQ(::flock(lock.get(), LOCK_UN), 0);
    // Once the load no longer waits, it holds the lock; free again, it is done.
    while (std::chrono::steady_clock::now() < deadline &&
           (waitsForFileLock(program.pid()) || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(::flock(lock.get(), LOCK_UN), 0) << "the first load did not end";
    ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
    const auto status = program.waitUntil(deadline);
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

// Runs xdotool, which drives the X server of `display` through XTest as a keyboard would.
::testing::AssertionResult xdotool(const std::string& display, std::vector<std::string> arguments) {
    ChildProcessOptions options;
    options.executable = "/usr/bin/xdotool";
    options.arguments = std::move(arguments);
    options.environment = {"DISPLAY=" + display};
    options.error = StandardStream::pipe();
    const auto result = runToEnd(std::move(options));
    return result.exitedWith(0) ? ::testing::AssertionSuccess()
                                : ::testing::AssertionFailure() << "xdotool failed: " << result.error;
}

// Every core busy, twice over, while it lives: the condition in which the X server's repeats of
// a held key reach Qt mostly unmarked.
class BusyCores {
public:
    BusyCores() {
        const unsigned count = 2 * std::max(1U, std::thread::hardware_concurrency());
        for (unsigned index = 0; index < count; ++index) {
            spinners_.emplace_back([this] {
                while (!done_.load(std::memory_order_relaxed)) {
                }
            });
        }
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;
    ~BusyCores() { done_ = true; }

private:
    std::atomic<bool> done_{false};
    std::vector<std::jthread> spinners_;
};

// The real program on a desktop of its own, as the held-key tests drive it: standard error kept
// in a file, waits bounded by one deadline, buttons read and focused as a screen reader does.
class KeyedProgram {
public:
    using Wrap = std::function<ChildProcessOptions(ChildProcessOptions)>;

    KeyedProgram(const ProgramWorld& world, MomentDesktop& desktop, std::chrono::seconds limit,
                 const Wrap& wrap = {})
        : desktop_(desktop),
          errors_(world.directory.path() / "errors"),
          errorFile_(::open(errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)),
          program_(started(world, wrap)),
          deadline_(std::chrono::steady_clock::now() + limit) {}

    [[nodiscard]] ChildProcess& process() { return program_; }
    [[nodiscard]] std::chrono::steady_clock::time_point deadline() const { return deadline_; }
    [[nodiscard]] std::string errors() const { return fileText(errors_); }

    // Whether `done` holds by the deadline, asked every 50 ms while the program runs.
    bool until(const std::function<bool()>& done) {
        while (!done() && std::chrono::steady_clock::now() < deadline_ && !program_.tryReap()) {
            std::this_thread::sleep_for(50ms);
        }
        return done();
    }
    bool shows(const std::string& button) {
        return desktop_.accessible->shownButtons(program_.pid(), deadline_).contains(button);
    }
    // The window takes the keyboard, as a desktop gives it to the window shown. Without a window
    // manager the server's focus follows the pointer, which Qt does not take for an activation.
    ::testing::AssertionResult takeKeyboard() {
        return xdotool(desktop_.name(), {"search", "--all", "--onlyvisible", "--pid", std::to_string(program_.pid()),
                                         "--class", "^Morvanta$", "windowfocus", "--sync"});
    }
    // SIGTERM: the program ends within its quit's bound, with no sanitizer report.
    void quit() {
        ASSERT_EQ(::kill(program_.pid(), SIGTERM), 0);
        const auto status = program_.waitUntil(std::chrono::steady_clock::now() + kQuitBound + kQuitSlack);
        ASSERT_TRUE(status.has_value()) << errors();
        EXPECT_EQ(errors().find("Sanitizer"), std::string::npos) << errors();
    }

private:
    ChildProcess started(const ProgramWorld& world, const Wrap& wrap) {
        EXPECT_TRUE(errorFile_.valid());
        ChildProcessOptions options = world.options({}, desktop_.name());
        options.environment.push_back(testing::AccessibleInterface::environmentVariable);
        options.output = StandardStream::nullDevice();
        options.error = StandardStream::descriptor(errorFile_.get());
        return ChildProcess(wrap ? wrap(std::move(options)) : std::move(options));
    }

    MomentDesktop& desktop_;
    std::filesystem::path errors_;
    platform::UniqueFd errorFile_;
    ChildProcess program_;
    std::chrono::steady_clock::time_point deadline_;
};

// Return held on a real X server, every core busy, in the settings sheet's name field: the sheet
// saves once and stays closed (repeats the server left unmarked used to press the settings button
// the focus came back to, which opened the sheet again); a new press after the release opens it.
TEST(MorvantaProgramTest, AHeldReturnSavesTheSettingsOnce) {
    if (!std::filesystem::exists("/usr/bin/Xvfb") || !std::filesystem::exists("/usr/bin/xdotool")) {
        GTEST_SKIP() << "Xvfb and xdotool are installed by scripts/install-deps";
    }
    ProgramWorld world("io.github.lumenfold.morvanta.test-" + Uuid::random().lowerString());
    MomentDesktop desktop(true);
    world.busAddress = desktop.bus->address();
    addProfile(world, "Work");
    KeyedProgram program(world, desktop, kSharedWaitLimit);
    const auto storedNames = [&] {
        ProfileRepository repository(world.base(), world.base());
        repository.now = [] { return std::chrono::system_clock::now(); };
        std::vector<std::string> names;
        for (const AppProfile& profile : repository.load().profiles) {
            names.push_back(profile.name);
        }
        return names;
    };

    // The profile found stopped, as a user sees it (the card offers Launch): the sheet then
    // takes the typing and saves.
    ASSERT_TRUE(program.until([&] { return program.shows("Launch"); })) << program.errors();
    ASSERT_TRUE(program.takeKeyboard());
    // Return on the focused settings button opens the sheet, with the keyboard on the sheet; Tab
    // reaches its name field, which the user changes.
    ASSERT_TRUE(desktop.accessible->focus(program.process().pid(), "Edit Work settings", program.deadline()))
        << program.errors();
    ASSERT_TRUE(xdotool(desktop.name(), {"key", "Return"}));
    ASSERT_TRUE(program.until([&] { return program.shows("Save changes"); })) << program.errors();
    ASSERT_TRUE(xdotool(desktop.name(), {"key", "Tab", "type", "X"}));
    {
        // Held on for 3 s once the name is saved: the repeats that come after the sheet closed
        // find the settings button, which has the focus back. Qt leaves some of them unmarked,
        // more or fewer with the load; the longer hold gives the more of them.
        const BusyCores busy;
        ASSERT_TRUE(xdotool(desktop.name(), {"keydown", "Return"}));
        const bool saved = program.until([&] { return storedNames() != std::vector<std::string>{"Work"}; });
        ASSERT_TRUE(xdotool(desktop.name(), {"sleep", "3", "keyup", "Return"}));
        ASSERT_TRUE(saved) << program.errors();
    }
    EXPECT_EQ(storedNames(), std::vector<std::string>{"WorkX"});
    EXPECT_TRUE(program.until([&] { return !program.shows("Save changes"); })) << "a repeat opened the sheet again";
    EXPECT_TRUE(program.shows("Edit WorkX settings"));
    EXPECT_FALSE(program.shows("Save changes")) << "a repeat opened the sheet again";

    // A new press acts: Return on the settings button, which has the focus back, opens the sheet.
    ASSERT_TRUE(xdotool(desktop.name(), {"key", "Return"}));
    EXPECT_TRUE(program.until([&] { return program.shows("Save changes"); })) << "a new press did not act";

    program.quit();
}

// Return or Space held on "Launch" on a real X server, every core busy: "Launch" stays held down
// as long as the key, as a held Space holds any button, and the profile launches once as the key
// is released, and keeps running (a repeat's release the server left unmarked used to launch it
// while the key was down, and the repeats after it to press "Stop", which the focus goes to, and
// then "Launch" again); a new press after the release stops it.
TEST(MorvantaProgramTest, AHeldKeyLaunchesOnce) {
    if (!std::filesystem::exists("/usr/bin/Xvfb") || !std::filesystem::exists("/usr/bin/xdotool")) {
        GTEST_SKIP() << "Xvfb and xdotool are installed by scripts/install-deps";
    }
    const InstalledApplication installed;
    for (const char* key : {"Return", "space"}) {
        SCOPED_TRACE(key);
        ProgramWorld world("io.github.lumenfold.morvanta.test-" + Uuid::random().lowerString());
        MomentDesktop desktop(true);
        world.busAddress = desktop.bus->address();
        addProfile(world, "Work", &installed);
        KeyedProgram program(world, desktop, kSharedWaitLimit, [&installed](ChildProcessOptions options) {
            return installed.root.wrap(std::move(options));
        });

        // The window takes the keyboard (see AHeldReturnSavesTheSettingsOnce), the focus goes to
        // "Launch" once the installation is verified.
        ASSERT_TRUE(program.until([&] { return program.shows("Launch"); })) << program.errors();
        ASSERT_TRUE(program.takeKeyboard());
        ASSERT_TRUE(desktop.accessible->focus(program.process().pid(), "Launch", program.deadline()))
            << program.errors();
        {
            // Held for 3 s, long enough for dozens of repeats.
            const BusyCores busy;
            ASSERT_TRUE(xdotool(desktop.name(), {"keydown", key, "sleep", "3"}));
            EXPECT_TRUE(program.shows("Launch") && installed.running().empty())
                << "the profile launched while the key was down";
            ASSERT_TRUE(xdotool(desktop.name(), {"keyup", key}));
        }
        ASSERT_TRUE(program.until([&] { return !installed.running().empty() && program.shows("Stop"); }))
            << program.errors();
        const std::vector<pid_t> launched = installed.running();
        EXPECT_TRUE(program.shows("Stop")) << "a repeat stopped the profile";
        EXPECT_EQ(installed.running(), launched) << "a repeat launched the profile again";

        // A new press acts: on "Stop", which has the focus, it stops the application.
        ASSERT_TRUE(xdotool(desktop.name(), {"key", key}));
        EXPECT_TRUE(program.until([&] { return installed.running().empty(); })) << "a new press did not act";

        program.quit();
        for (const pid_t pid : installed.running()) {
            ::kill(pid, SIGKILL);
        }
    }
}

// A start removes only what a change of ours recorded and did not finish: with the catalog
// away (moved, or not yet back from a backup), a never-launched profile's tree stays and the
// catalog, put back, loads whole; a deletion that kept its data keeps it through every start.
TEST(MorvantaProgramTest, AStartRemovesNothingThatNoChangeRecordNames) {
    const ProgramWorld world("io.github.lumenfold.morvanta.test-" + Uuid::random().lowerString());
    ProfileRepository repository(world.base(), world.base());
    repository.now = [] { return std::chrono::system_clock::now(); };
    repository.temporaryID = [] { return Uuid::random(); };
    const Uuid listed = Uuid::random();
    const Uuid deleted = Uuid::random();
    for (const auto& [id, name] : {std::pair{listed, "Work"}, std::pair{deleted, "Old"}}) {
        (void)repository.create(id, name, ProfileColorToken::blue, testing::approvedCodexInstallation(),
                                std::nullopt);
    }
    repository.deleteProfile(deleted, /*deleteData=*/false);
    const auto tree = [&world](const Uuid& id) {
        return world.base() / ProfilePaths::profilesDirectoryName / id.lowerString();
    };
    const auto catalog = world.base() / ProfilePaths::catalogFileName;
    const auto away = world.directory.path() / "profiles.json.backup";
    std::filesystem::rename(catalog, away);

    startPastTheFirstLoadAndQuit(world);
    EXPECT_TRUE(std::filesystem::is_directory(tree(listed))) << "a listed profile's tree went with the catalog away";
    EXPECT_TRUE(std::filesystem::is_directory(tree(deleted))) << "the kept data went";

    std::filesystem::rename(away, catalog);
    startPastTheFirstLoadAndQuit(world);
    EXPECT_TRUE(std::filesystem::is_directory(tree(listed)));
    EXPECT_TRUE(std::filesystem::is_directory(tree(deleted))) << "the kept data went at the second start";

    ProfileRepository reader(world.base(), world.base());
    reader.now = [] { return std::chrono::system_clock::now(); };
    std::vector<AppProfile> profiles;
    ASSERT_NO_THROW(profiles = reader.load().profiles);
    ASSERT_EQ(profiles.size(), 1U);
    EXPECT_EQ(profiles.front().id, listed);
}

}  // namespace
}  // namespace morvanta
