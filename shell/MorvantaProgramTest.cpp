#include "shell/MorvantaProgram.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "core/foundation/ApplicationInstanceLease.h"
#include "platform/ChildProcess.h"
#include "platform/ProcessDirectory.h"
#include "testing/TempDirectory.h"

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

// The program itself, in a bundle of the test's own (the lookup of other instances needs the
// bundle's Info.plist), with a private home and runtime directory.
struct ProgramWorld {
    testing::TempDirectory directory;
    std::filesystem::path program = directory.path() / "Morvanta.app" / "Contents" / "MacOS" / "Morvanta";
    std::filesystem::path home = directory.path() / "home";
    std::filesystem::path runtime = directory.path() / "runtime";

    ProgramWorld() {
        std::filesystem::create_directories(program.parent_path());
        std::error_code linked;
        std::filesystem::create_hard_link(MORVANTA_APPLICATION_PROGRAM, program, linked);
        if (linked) {
            std::filesystem::copy_file(MORVANTA_APPLICATION_PROGRAM, program);
        }
        std::ofstream(program.parent_path().parent_path() / "Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
               "<key>CFBundleIdentifier</key><string>io.github.lumenfold.morvanta</string>\n"
               "<key>CFBundleExecutable</key><string>Morvanta</string>\n</dict></plist>\n";
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    }

    [[nodiscard]] std::vector<std::string> environment(const std::string& display) const {
        std::vector<std::string> environment{"HOME=" + home.string(),
                                             "XDG_RUNTIME_DIR=" + runtime.string(),
                                             "PATH=/usr/bin:/bin",
                                             "LANG=C.UTF-8",
                                             "QT_QUICK_BACKEND=software"};
        if (!display.empty()) {
            environment.push_back("DISPLAY=" + display);
            environment.push_back("QT_QPA_PLATFORM=xcb");
        }
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) {
                environment.push_back(std::string(name) + "=" + value);
            }
        }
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

platform::ChildRunResult runToEnd(ChildProcessOptions options, std::chrono::seconds limit = 120s) {
    ChildRunLimits limits;
    limits.deadline = std::chrono::steady_clock::now() + limit;
    return platform::runToCompletion(std::move(options), limits);
}

TEST(MorvantaProgramTest, TheSelfTestSwitchCountsOnlyFirstAndNeedsNoDisplay) {
    ProgramWorld world;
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
    limits.deadline = std::chrono::steady_clock::now() + 10s;
    return platform::runToCompletion(std::move(options), limits).output;
}

TEST(MorvantaProgramTest, UnderXvfbASecondInstanceHandsOverAndTheFirstQuitsCleanly) {
    if (!std::filesystem::exists("/usr/bin/Xvfb") || !std::filesystem::exists("/usr/bin/xwininfo")) {
        GTEST_SKIP() << "Xvfb and xwininfo are installed by scripts/install-deps";
    }
    ProgramWorld world;
    ChildProcessOptions serverOptions;
    serverOptions.executable = "/usr/bin/Xvfb";
    serverOptions.arguments = {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1600x1000x24"};
    serverOptions.output = StandardStream::pipe();
    ChildProcess server(std::move(serverOptions));
    platform::PipeReader serverOutput = server.takeOutput();
    std::string number;
    ASSERT_EQ(serverOutput.readLine(number, 16, std::chrono::steady_clock::now() + 30s),
              platform::PipeReader::State::data);
    const std::string display = ":" + number;

    ChildProcessOptions primaryOptions = world.options({}, display);
    primaryOptions.output = StandardStream::inherited();
    primaryOptions.error = StandardStream::inherited();
    ChildProcess primary(std::move(primaryOptions));

    // Its window appears under its title.
    const auto windowDeadline = std::chrono::steady_clock::now() + 120s;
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
    const auto status = primary.waitUntil(std::chrono::steady_clock::now() + 60s);
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_EQ(processesOf(world.program), std::vector<pid_t>()) << "a process of the program is left";

    // The lease is free again.
    const auto base = world.home / ".local" / "share" / "Morvanta";
    EXPECT_TRUE(ApplicationInstanceLease::acquire(base, base).isAcquired());
    server.terminate();
}

}  // namespace
}  // namespace morvanta
