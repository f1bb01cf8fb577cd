#include "app/RunningInstances.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "app/InstanceActivation.h"
#include "platform/ProcessDirectory.h"
#include "core/foundation/Uuid.h"
#include "testing/ProcessInspection.h"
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
    // An identifier of its own: a process under Morvanta's own would count as a Morvanta the
    // user runs for a program test running beside this one.
    const std::string identifier = "io.github.lumenfold.morvanta.test-" + Uuid::random().lowerString();
    const auto contents = makeBundle(directory.path() / "ours", identifier);
    const auto foreign = makeBundle(directory.path() / "foreign", "org.example.other");

    TestProcess application(contents / "MacOS" / "Morvanta", {"sleep"});
    TestProcess guardian(contents / "Resources" / "morvanta-xray-guardian", {"sleep"});
    TestProcess helper(contents / "MacOS" / "morvanta-helper", {"sleep"});
    TestProcess other(foreign / "MacOS" / "Morvanta", {"sleep"});
    for (TestProcess* process : {&application, &guardian, &helper, &other}) {
        process->waitUntilReady();
    }

    const std::vector<RunningInstance> found = ProcessInstanceFinder(identifier).runningInstances();
    EXPECT_TRUE(listed(found, application.pid()));
    EXPECT_FALSE(listed(found, guardian.pid()));
    EXPECT_FALSE(listed(found, helper.pid()));
    EXPECT_FALSE(listed(found, other.pid()));
    EXPECT_FALSE(listed(found, ::getpid()));

    EXPECT_EQ(bundleOfMainExecutable(contents / "MacOS" / "Morvanta", identifier), contents.parent_path());
    EXPECT_EQ(bundleOfMainExecutable(contents / "MacOS" / "Morvanta", kMorvantaBundleIdentifier), std::nullopt);
    EXPECT_EQ(bundleOfMainExecutable(directory.path() / "Morvanta", identifier), std::nullopt);
}

// Three starts of one bundle, one holding the instance lease: given the lease, only its holder
// is an instance to hand over to; the others (starts waiting for the lease) are not.
TEST(RunningInstancesTest, GivenTheLeaseOnlyItsHolderIsAnInstance) {
    TempDirectory directory;
    const std::string identifier = "io.github.lumenfold.morvanta.test-" + Uuid::random().lowerString();
    const auto contents = makeBundle(directory.path() / "ours", identifier);
    const auto lease = directory.path() / ".instance.lock";
    const auto otherLease = directory.path() / "other.lock";

    TestProcess holder(contents / "MacOS" / "Morvanta", {"lock", lease.string()});
    TestProcess waiting(contents / "MacOS" / "Morvanta", {"sleep"});
    TestProcess elsewhere(contents / "MacOS" / "Morvanta", {"lock", otherLease.string()});
    for (TestProcess* process : {&holder, &waiting, &elsewhere}) {
        process->waitUntilReady();
    }

    const std::vector<RunningInstance> all = ProcessInstanceFinder(identifier).runningInstances();
    EXPECT_EQ(all.size(), 3u);
    const std::vector<RunningInstance> found = ProcessInstanceFinder(identifier, lease).runningInstances();
    EXPECT_EQ(found, (std::vector<RunningInstance>{{holder.pid(), false}}));
    EXPECT_TRUE(ProcessInstanceFinder(identifier, directory.path() / "missing.lock").runningInstances().empty());
}

// A Morvanta whose main thread has ended while a thread of it still runs (a quit's last write)
// keeps the lease: that is the instance's remainder, listed as terminated whether or not the
// lease is given, and never taken for another process. Once its last thread has ended too, the
// zombie is no instance at all.
TEST(RunningInstancesTest, AnInstanceWhoseMainThreadHasEndedIsListedAsTerminated) {
    TempDirectory directory;
    const std::string identifier = "io.github.lumenfold.morvanta.test-" + Uuid::random().lowerString();
    const auto contents = makeBundle(directory.path() / "ours", identifier);
    const auto lease = directory.path() / ".instance.lock";

    TestProcess remainder(contents / "MacOS" / "Morvanta", {"lock-past-main", lease.string()});
    remainder.waitUntilReady();
    ASSERT_EQ(testing::processState(remainder.pid()), 'Z');
    for (const auto& leaseFile : {std::optional<std::filesystem::path>(), std::optional(lease)}) {
        EXPECT_EQ(ProcessInstanceFinder(identifier, leaseFile).runningInstances(),
                  (std::vector<RunningInstance>{{remainder.pid(), true}}))
            << (leaseFile ? "given the lease" : "without the lease");
    }

    remainder.closeInput();
    remainder.waitUntilExited();
    EXPECT_TRUE(ProcessInstanceFinder(identifier).runningInstances().empty());
}

TEST(RunningInstancesTest, LockHoldersAreReadFromTheKernelsTable) {
    const std::string locks =
        "1: FLOCK  ADVISORY  WRITE 1234 fd:01:5678 0 EOF\n"
        "1: -> FLOCK  ADVISORY  WRITE 4321 fd:01:5678 0 EOF\n"
        "2: POSIX  ADVISORY  WRITE 777 fd:01:5678 0 EOF\n"
        "3: FLOCK  ADVISORY  WRITE 99 08:11:5678 0 EOF\n"
        "4: FLOCK  ADVISORY  READ 55 fd:01:9 0 EOF\n"
        "garbage\n";
    EXPECT_EQ(platform::parseFileLockHolders(locks, makedev(0xfd, 0x01), 5678), (std::vector<pid_t>{1234}));
    EXPECT_EQ(platform::parseFileLockHolders(locks, makedev(0x08, 0x11), 5678), (std::vector<pid_t>{99}));
    EXPECT_TRUE(platform::parseFileLockHolders(locks, makedev(0xfd, 0x01), 1).empty());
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

// Turns of the server as an event loop runs them, each once its descriptor is readable (or
// after a short look), until `done`; false when that never came (the bound only keeps a
// broken server from hanging the test).
bool serveUntil(InstanceActivationServer& server, const WindowActivation& activate,
                const std::function<bool()>& done) {
    const auto bound = std::chrono::steady_clock::now() + testing::kEventWaitLimit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > bound) {
            return false;
        }
        pollfd entry{server.descriptor(), POLLIN, 0};
        ::poll(&entry, 1, 10);
        server.serveReadyPeers(activate);
    }
    return true;
}

// A peer of the socket that says only what the test makes it say.
platform::UniqueFd connectPeer(const std::filesystem::path& path) {
    platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const auto address = platform::unixSocketAddress(path.native());
    EXPECT_TRUE(socket && address);
    EXPECT_EQ(platform::connectBefore(socket.get(), *address, std::chrono::steady_clock::now() + testing::kEventWaitLimit),
              0);
    return socket;
}

void say(const platform::UniqueFd& peer, std::string_view text) {
    EXPECT_EQ(platform::sendAllBefore(peer.get(), text, std::chrono::steady_clock::now() + testing::kEventWaitLimit), 0);
}

// What the server sent the peer so far, and whether it has closed the connection.
struct Heard {
    std::string text;
    bool closed = false;
};
Heard heardBy(const platform::UniqueFd& peer) {
    Heard heard;
    // A peer closed with bytes of its own left unread is reset rather than ended.
    heard.closed = platform::receiveAvailable(peer.get(), 64, heard.text) != 0;
    return heard;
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
    EXPECT_TRUE(serveUntil(server, [&] {
        ++activations;
        return true;
    }, [&] { return answered.load(); }));
    asker.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(activations, 1);

    // A refusal is reported as such; an instance other than the listener is never asked.
    answered = false;
    std::thread refused([&] {
        result = activator.activate(self);
        answered = true;
    });
    EXPECT_TRUE(serveUntil(server, [] { return false; }, [&] { return answered.load(); }));
    refused.join();
    EXPECT_FALSE(result);
    EXPECT_FALSE(activator.activate({::getpid() + 1, false}));
    EXPECT_FALSE(SocketInstanceActivator(std::nullopt).activate(self));
}

// A primary that closes the connection unread (its slot went to a flood before the line
// came) never acted on it, so the second instance asks again; an answer is final.
TEST(InstanceActivationTest, ASecondInstanceClosedUnansweredAsksAgain) {
    TempDirectory directory;
    const std::filesystem::path path = directory.path() / kActivationSocketName;
    platform::UnixSocketListener primary;
    ASSERT_EQ(primary.create(), 0);
    ASSERT_EQ(primary.bindAndListen(path.native(), 0600, 4), 0);
    const auto nextConnection = [&] {
        pollfd entry{primary.descriptor(), POLLIN, 0};
        EXPECT_EQ(::poll(&entry, 1, testing::kEventWaitLimitMs), 1);
        return primary.accept();
    };

    for (const std::string answer : {"activated", "refused"}) {
        std::atomic<bool> result{false};
        std::thread secondInstance([&] {
            result = SocketInstanceActivator(path, testing::kEventWaitLimit).activate({::getpid(), false});
        });
        nextConnection().reset();
        const platform::UniqueFd asking = nextConnection();
        std::string line;
        EXPECT_EQ(platform::receiveLineBefore(asking.get(), 64, std::chrono::steady_clock::now() + testing::kEventWaitLimit,
                                              line),
                  0);
        EXPECT_EQ(line, "activate");
        say(asking, answer + "\n");
        secondInstance.join();
        EXPECT_EQ(result.load(), answer == "activated") << answer;
        // Nobody asks a third time.
        pollfd entry{primary.descriptor(), POLLIN, 0};
        EXPECT_EQ(::poll(&entry, 1, 0), 0) << answer;
    }
}

TEST(InstanceActivationTest, SomethingOtherThanASocketAtThePathIsLeftAlone) {
    TempDirectory directory;
    const std::filesystem::path path = directory.path() / kActivationSocketName;
    std::ofstream(path) << "mine";
    EXPECT_THROW(InstanceActivationServer server(path), std::system_error);
    EXPECT_THROW(InstanceActivationServer::removeLeftBehind(path), std::system_error);
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

// A second start tells a primary still starting (no socket yet) from one that quits (its
// socket closed, the file left), until the next lease holder removes what the last one left.
TEST(InstanceActivationTest, APrimaryThatQuitsIsToldFromOneStillStarting) {
    using Answer = InstanceActivating::Answer;
    using Listener = InstanceActivating::Listener;
    TempDirectory directory;
    const std::filesystem::path path = directory.path() / kActivationSocketName;
    const RunningInstance self{::getpid(), false};
    const SocketInstanceActivator activator(path, testing::kEventWaitLimit);
    EXPECT_EQ(activator.ask(self), Answer::notListeningYet);
    EXPECT_EQ(activator.listener(), Listener::none);
    {
        InstanceActivationServer server(path);
        EXPECT_EQ(activator.listener(), Listener::open);
        server.closeLeavingSocketFile();
        EXPECT_EQ(activator.ask(self), Answer::listeningNoMore);
        EXPECT_EQ(activator.listener(), Listener::gone);
    }
    EXPECT_EQ(activator.ask(self), Answer::listeningNoMore) << "the quitting primary's process has ended";
    InstanceActivationServer::removeLeftBehind(path);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    EXPECT_EQ(activator.ask(self), Answer::notListeningYet);
    EXPECT_EQ(activator.listener(), Listener::none);
    InstanceActivationServer::removeLeftBehind(path);  // nothing there: nothing to do
}

}  // namespace
}  // namespace morvanta

namespace morvanta {
namespace {

// Peers that never finish their line, or drip it, or flood the socket hold nothing up: the
// server's turns return without waiting on any of them (their time is an hour here), a real
// hand-over is answered while they stay connected, and each of the others is answered or
// closed as its own bytes decide.
TEST(InstanceActivationTest, ARealHandOverIsAnsweredWhileSilentSlowAndFloodingPeersAreConnected) {
    TempDirectory directory;
    const std::filesystem::path path = directory.path() / kActivationSocketName;
    InstanceActivationServer server(path, {.requestTimeout = std::chrono::hours(1), .peerLimit = 16});
    int activations = 0;
    const WindowActivation activate = [&] {
        ++activations;
        return true;
    };

    // Each arrives, says its piece and gets a turn of the server (the listen backlog is short).
    const auto arrive = [&](std::string_view text) {
        platform::UniqueFd peer = connectPeer(path);
        if (!text.empty()) {
            say(peer, text);
        }
        server.serveReadyPeers(activate);
        return peer;
    };
    std::vector<platform::UniqueFd> silent;
    for (int i = 0; i < 6; ++i) {
        silent.push_back(arrive(""));
    }
    const platform::UniqueFd slow = arrive("acti");
    std::vector<platform::UniqueFd> flooding;
    for (const std::string& flood : {std::string(200, 'x'), std::string("hello\n"), std::string("activate now\n")}) {
        flooding.push_back(arrive(flood));
    }
    ASSERT_TRUE(serveUntil(server, activate, [&] { return server.heldPeers() == silent.size() + 1; }));
    // One more turn with nothing new: it returns, and they are all still held.
    server.serveReadyPeers(activate);
    EXPECT_EQ(server.heldPeers(), silent.size() + 1);
    for (const platform::UniqueFd& peer : flooding) {
        const Heard heard = heardBy(peer);
        EXPECT_EQ(heard.text, "");
        EXPECT_TRUE(heard.closed);
    }

    std::atomic<bool> answered{false};
    bool result = false;
    std::thread secondInstance([&] {
        result = SocketInstanceActivator(path, testing::kEventWaitLimit).activate({::getpid(), false});
        answered = true;
    });
    EXPECT_TRUE(serveUntil(server, activate, [&] { return answered.load(); }));
    secondInstance.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(activations, 1);
    for (const platform::UniqueFd& peer : silent) {
        const Heard heard = heardBy(peer);
        EXPECT_EQ(heard.text, "");
        EXPECT_FALSE(heard.closed);
    }

    // The slow peer's line, completed, is answered like any other.
    say(slow, "vate\n");
    Heard slowHeard;
    EXPECT_TRUE(serveUntil(server, activate, [&] {
        const Heard heard = heardBy(slow);
        slowHeard.text += heard.text;
        return heard.closed;
    }));
    EXPECT_EQ(slowHeard.text, "activated\n");
    EXPECT_EQ(activations, 2);
    EXPECT_EQ(server.heldPeers(), silent.size());
}

// A bound on what is held: a newcomer takes the oldest peer's slot. And each peer has its
// own deadline, kept by the server's descriptor alone: a silent peer is let go when its time
// is up, with nothing else happening.
TEST(InstanceActivationTest, PeersAreBoundedInNumberAndInTime) {
    TempDirectory directory;
    {
        InstanceActivationServer server(directory.path() / "bounded",
                                        {.requestTimeout = std::chrono::hours(1), .peerLimit = 3});
        std::vector<platform::UniqueFd> peers;
        for (int i = 0; i < 5; ++i) {
            peers.push_back(connectPeer(directory.path() / "bounded"));
            // One at a time, so the order they are held in is the order they came.
            ASSERT_TRUE(serveUntil(server, [] { return true; }, [&] {
                return server.heldPeers() == std::min<std::size_t>(peers.size(), 3) &&
                       (peers.size() <= 3 || heardBy(peers[peers.size() - 4]).closed);
            }));
        }
        for (std::size_t i = 0; i < peers.size(); ++i) {
            EXPECT_EQ(heardBy(peers[i]).closed, i < 2) << i;
        }
    }
    {
        InstanceActivationServer server(directory.path() / "timed",
                                        {.requestTimeout = std::chrono::milliseconds(20), .peerLimit = 3});
        const platform::UniqueFd silent = connectPeer(directory.path() / "timed");
        const platform::UniqueFd dripping = connectPeer(directory.path() / "timed");
        say(dripping, "acti");
        EXPECT_TRUE(serveUntil(server, [] { return true; },
                               [&] { return heardBy(silent).closed && heardBy(dripping).closed; }));
        EXPECT_EQ(server.heldPeers(), 0U);
        // Nothing is left to wake the loop for.
        pollfd entry{server.descriptor(), POLLIN, 0};
        EXPECT_EQ(::poll(&entry, 1, 50), 0);
    }
}

}  // namespace
}  // namespace morvanta

namespace morvanta {
namespace {

// One turn of the server once its descriptor is readable, as the event loop runs it.
void serveOneTurn(InstanceActivationServer& server, const WindowActivation& activate) {
    pollfd entry{server.descriptor(), POLLIN, 0};
    ASSERT_EQ(::poll(&entry, 1, testing::kEventWaitLimitMs), 1);
    server.serveReadyPeers(activate);
}

// A line that is there is never lost: it is answered in the very turn its peer is accepted,
// and when a newcomer takes the slot of a peer whose line came before the server did.
TEST(InstanceActivationTest, ALineAlreadySentIsAnsweredEvenWhenItsPeerLosesItsSlot) {
    TempDirectory directory;
    const std::filesystem::path path = directory.path() / kActivationSocketName;
    InstanceActivationServer server(path, {.requestTimeout = std::chrono::hours(1), .peerLimit = 1});
    int activations = 0;
    const WindowActivation activate = [&] {
        ++activations;
        return true;
    };

    const platform::UniqueFd early = connectPeer(path);
    say(early, "activate\n");
    serveOneTurn(server, activate);
    EXPECT_EQ(heardBy(early).text, "activated\n");
    EXPECT_EQ(server.heldPeers(), 0U);

    const platform::UniqueFd held = connectPeer(path);
    ASSERT_TRUE(serveUntil(server, activate, [&] { return server.heldPeers() == 1; }));
    // The newcomer comes first, so the turn meets it before the held peer's line.
    const platform::UniqueFd newcomer = connectPeer(path);
    say(held, "activate\n");
    serveOneTurn(server, activate);
    const Heard heard = heardBy(held);
    EXPECT_EQ(heard.text, "activated\n");
    EXPECT_TRUE(heard.closed);
    EXPECT_EQ(activations, 2);
    EXPECT_EQ(server.heldPeers(), 1U);
    EXPECT_FALSE(heardBy(newcomer).closed);
}

// Holds a flood back for a moment: while closed no flooder starts a connection, and closing
// waits out the ones under way.
class FloodGate {
public:
    bool enter() {
        inFlight_.fetch_add(1);
        if (closed_.load()) {
            inFlight_.fetch_sub(1);
            return false;
        }
        return true;
    }
    void leave() { inFlight_.fetch_sub(1); }
    void close() {
        closed_.store(true);
        while (inFlight_.load() != 0) {
            std::this_thread::yield();
        }
    }
    void open() { closed_.store(false); }

private:
    std::atomic<bool> closed_{false};
    std::atomic<int> inFlight_{0};
};

// Silent peers of the same user connecting as fast as they can cost no real hand-over its
// answer. Every other hand-over writes its line with the flood held back for just that
// moment, so everything the flood does afterwards comes after a complete line: the guarantee
// is that such a line is answered, whatever follows it and however the turns fall.
TEST(InstanceActivationTest, NoRealHandOverGoesUnansweredUnderAFloodOfSilentPeers) {
    TempDirectory directory;
    const std::filesystem::path path = directory.path() / kActivationSocketName;
    InstanceActivationServer server(path);
    const auto address = platform::unixSocketAddress(path.native());
    ASSERT_TRUE(address);
    int activations = 0;
    const WindowActivation activate = [&] {
        ++activations;
        return true;
    };

    constexpr int kFlooders = 4;
    constexpr std::size_t kHeldByEachFlooder = 32;
    constexpr std::uint64_t kConnectionsByEachFlooder = 200'000;
    FloodGate gate;
    std::atomic<bool> stop{false};
    std::atomic<int> floodersDone{0};
    std::atomic<std::uint64_t> floodConnections{0};
    std::vector<std::thread> flooders;
    for (int i = 0; i < kFlooders; ++i) {
        flooders.emplace_back([&] {
            std::deque<platform::UniqueFd> held;
            for (std::uint64_t made = 0; made < kConnectionsByEachFlooder && !stop.load();) {
                if (!gate.enter()) {
                    std::this_thread::yield();
                    continue;
                }
                platform::UniqueFd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
                const bool connected =
                    peer && ::connect(peer.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0;
                gate.leave();
                if (!connected) {
                    std::this_thread::yield();  // the backlog is full
                    continue;
                }
                ++made;
                floodConnections.fetch_add(1);
                held.push_back(std::move(peer));
                if (held.size() > kHeldByEachFlooder) {
                    held.pop_front();
                }
            }
            floodersDone.fetch_add(1);
        });
    }

    constexpr int kHandOvers = 40;
    std::atomic<int> finished{0};
    std::atomic<int> unanswered{0};
    std::thread secondInstances([&] {
        for (int i = 0; i < kHandOvers; ++i) {
            // Each meets a flood that has filled the server's slots since the last one.
            const std::uint64_t mark = floodConnections.load();
            while (floodConnections.load() < mark + 64 && floodersDone.load() < kFlooders) {
                std::this_thread::yield();
            }
            bool answered = false;
            if (i % 2 == 0) {
                gate.close();
                const platform::UniqueFd peer = connectPeer(path);
                say(peer, "activate\n");
                gate.open();
                std::string answer;
                answered = platform::receiveLineBefore(peer.get(), 64,
                                                       std::chrono::steady_clock::now() + testing::kEventWaitLimit,
                                                       answer) == 0 &&
                           answer == "activated";
            } else {
                // The program's own, with the flood never held back: should it lose its slot
                // before its line is out, it asks again.
                answered = SocketInstanceActivator(path, testing::kEventWaitLimit).activate({::getpid(), false});
            }
            if (!answered) {
                unanswered.fetch_add(1);
            }
            finished.fetch_add(1);
        }
    });
    const bool served = serveUntil(server, activate, [&] { return finished.load() == kHandOvers; });
    stop = true;
    secondInstances.join();
    for (std::thread& flooder : flooders) {
        flooder.join();
    }
    EXPECT_TRUE(served);
    EXPECT_EQ(unanswered.load(), 0);
    EXPECT_EQ(activations, kHandOvers);
    EXPECT_GE(floodConnections.load(), 64U * kHandOvers);
}

}  // namespace
}  // namespace morvanta
