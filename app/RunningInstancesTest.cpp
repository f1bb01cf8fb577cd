#include "app/RunningInstances.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <atomic>
#include <map>
#include <string>
#include <thread>

#include "app/InstanceActivation.h"
#include "testing/TempDirectory.h"
#include "testing/TestProcess.h"

namespace morvanta {
namespace {

using testing::TempDirectory;
using testing::TestProcess;

void writeInfoPlist(const std::filesystem::path& contents, const std::string& identifier, const std::string& executable) {
    std::ofstream(contents / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<plist version=\"1.0\"><dict>\n"
           "<key>CFBundleIdentifier</key><string>" << identifier << "</string>\n"
           "<key>CFBundleExecutable</key><string>" << executable << "</string>\n"
           "</dict></plist>\n";
}

// A bundle whose main executable and guardian are copies of the test process.
std::filesystem::path makeBundle(const std::filesystem::path& root, const std::string& identifier) {
    const std::filesystem::path contents = root / "Morvanta.app" / "Contents";
    std::filesystem::create_directories(contents / "MacOS");
    std::filesystem::create_directories(contents / "Resources");
    std::filesystem::copy_file(testing::testProcessProgram(), contents / "MacOS" / "Morvanta");
    std::filesystem::copy_file(testing::testProcessProgram(), contents / "Resources" / "morvanta-xray-guardian");
    std::filesystem::copy_file(testing::testProcessProgram(), contents / "MacOS" / "morvanta-helper");
    writeInfoPlist(contents, identifier, "Morvanta");
    return contents;
}

bool listed(const std::vector<RunningInstance>& instances, pid_t pid) {
    return std::any_of(instances.begin(), instances.end(),
                       [pid](const RunningInstance& instance) { return instance.processIdentifier == pid; });
}

TEST(RunningInstancesTest, OnlyTheBundlesMainExecutableCountsNotItsGuardianOrHelpers) {
    TempDirectory directory;
    const auto contents = makeBundle(directory.path() / "ours", std::string(kMorvantaBundleIdentifier));
    const auto foreign = makeBundle(directory.path() / "foreign", "org.example.other");

    TestProcess application(contents / "MacOS" / "Morvanta", {"sleep"});
    TestProcess guardian(contents / "Resources" / "morvanta-xray-guardian", {"sleep"});
    TestProcess helper(contents / "MacOS" / "morvanta-helper", {"sleep"});
    TestProcess other(foreign / "MacOS" / "Morvanta", {"sleep"});
    for (TestProcess* process : {&application, &guardian, &helper, &other}) {
        process->waitUntilReady();
    }

    const std::vector<RunningInstance> found = ProcessInstanceFinder().runningInstances();
    EXPECT_TRUE(listed(found, application.pid()));
    EXPECT_FALSE(listed(found, guardian.pid()));
    EXPECT_FALSE(listed(found, helper.pid()));
    EXPECT_FALSE(listed(found, other.pid()));
    EXPECT_FALSE(listed(found, ::getpid()));

    EXPECT_EQ(bundleOfMainExecutable(contents / "MacOS" / "Morvanta", kMorvantaBundleIdentifier),
              contents.parent_path());
    EXPECT_EQ(bundleOfMainExecutable(directory.path() / "Morvanta", kMorvantaBundleIdentifier), std::nullopt);
}

// ---- The activation socket ----

std::function<std::optional<std::string>(const std::string&)> environmentWith(
    std::map<std::string, std::string> values) {
    return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
        const auto found = values.find(name);
        return found == values.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
}

TEST(InstanceActivationTest, TheSocketLivesInTheRuntimeDirectoryOrAPrivateFallback) {
    TempDirectory directory;
    EXPECT_EQ(activationSocketPath(environmentWith({{"XDG_RUNTIME_DIR", directory.path().string()}})),
              directory.path() / kActivationSocketName);

    // Unset: a private folder of the user's own is made in the fallback parent.
    const auto fallback = activationSocketPath(environmentWith({}), directory.path());
    ASSERT_TRUE(fallback.has_value());
    const auto folder = fallback->parent_path();
    EXPECT_EQ(folder, directory.path() / ("morvanta-runtime-" + std::to_string(::geteuid())));
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    // One that others may enter is refused, as is a path too long for a socket address.
    std::filesystem::permissions(folder, std::filesystem::perms::group_exec, std::filesystem::perm_options::add);
    EXPECT_EQ(activationSocketPath(environmentWith({}), directory.path()), std::nullopt);
    EXPECT_EQ(activationSocketPath(environmentWith({{"XDG_RUNTIME_DIR", "/" + std::string(120, 'r')}})),
              std::nullopt);
}

TEST(InstanceActivationTest, AStaleSocketIsReplacedAndOnlyTheIdentifiedPrimaryMayAnswer) {
    TempDirectory directory;
    const std::filesystem::path path = directory.path() / kActivationSocketName;
    {
        // A crashed primary leaves its socket file behind, with no one listening: a second
        // name of a closed listener's file stays when the listener removes its own.
        platform::UnixSocketListener crashed;
        ASSERT_EQ(crashed.create(), 0);
        ASSERT_EQ(crashed.bindAndListen((directory.path() / "crashed").native(), 0600, 1), 0);
        std::filesystem::create_hard_link(directory.path() / "crashed", path);
    }
    ASSERT_TRUE(std::filesystem::is_socket(path));
    InstanceActivationServer server(path);

    const RunningInstance self{::getpid(), false};
    std::atomic<bool> answered{false};
    std::atomic<bool> result{false};
    const SocketInstanceActivator activator(path);
    std::thread asker([&] {
        result = activator.activate(self);
        answered = true;
    });
    int activations = 0;
    while (!answered) {
        server.serveWaitingPeers([&] {
            ++activations;
            return true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    asker.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(activations, 1);

    // A refusal is reported as such; an instance other than the listener is never asked.
    answered = false;
    std::thread refused([&] {
        result = activator.activate(self);
        answered = true;
    });
    while (!answered) {
        server.serveWaitingPeers([] { return false; });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    refused.join();
    EXPECT_FALSE(result);
    EXPECT_FALSE(activator.activate({::getpid() + 1, false}));
    EXPECT_FALSE(SocketInstanceActivator(std::nullopt).activate(self));
}

TEST(InstanceActivationTest, SomethingOtherThanASocketAtThePathIsLeftAlone) {
    TempDirectory directory;
    const std::filesystem::path path = directory.path() / kActivationSocketName;
    std::ofstream(path) << "mine";
    EXPECT_THROW(InstanceActivationServer server(path), std::system_error);
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

}  // namespace
}  // namespace morvanta
