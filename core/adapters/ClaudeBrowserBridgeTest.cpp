/*
 * Exercises ClaudeBrowserBridge over real Unix sockets in a temporary directory. The fixture
 * builds bridges with a fixed profile and key and a RecordingHandler that logs each relayed link
 * under a mutex. Helpers connect, send bytes and read the single reply line, and also check that
 * the bridge then closes the connection. The tests cover the wire texts, the environment of a
 * configuration, key generation, socket naming and mode, start and stop in any order, request
 * validation, the handler's decision, the request deadline, the connection bound, answers after
 * release and the peer-user check.
 */
#include "core/adapters/ClaudeBrowserBridge.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/foundation/MorvantaCoreError.h"
#include "platform/UniqueFd.h"
#include "platform/UnixSocket.h"
#include "testing/ChildProcess.h"
#include "testing/ProcessInspection.h"
#include "testing/TempDirectory.h"
#include "testing/ThrownMessage.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Decision = ClaudeBrowserBridgeDecision;

// Its dashless lowercase text begins "0f3c1b2a1111", the 12 digits the socket names below are
// expected to carry.
const Uuid kProfile = *Uuid::parse("0F3C1B2A-1111-4222-8333-944455556666");
// 64 characters, the length of a generated key.
const std::string kKey(64, 'a');
// These are the reply lines as replyOn returns them, without the trailing newline the bridge
// sends.
const std::string kPane = "{\"result\":\"pane\"}";
const std::string kDeclined = "{\"result\":\"declined\"}";

// What the handler was asked, and what it answers.
struct RecordingHandler {
    // Guards calls, because the handler runs on the bridge's connection threads while the test
    // reads the count.
    std::mutex mutex;
    std::vector<std::pair<Uuid, std::string>> calls;
    // What every call returns; tests set it before sending the requests it should affect.
    Decision answer = Decision::handled;

    // The lambda captures this, so the recorder must outlive every bridge and connection thread
    // that may call it.
    ClaudeBrowserBridge::Handler handler() {
        return [this](const Uuid& profile, const std::string& url) {
            const std::lock_guard guard(mutex);
            calls.emplace_back(profile, url);
            return answer;
        };
    }
    std::size_t count() {
        const std::lock_guard guard(mutex);
        return calls.size();
    }
};

platform::UniqueFd connectTo(const std::string& path) {
    // The socket is nonblocking because every helper waits against a deadline instead of blocking.
    platform::UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // A failed connect is only reported; the descriptor is still returned, and the failure then
    // shows again as no reply.
    EXPECT_EQ(platform::connectBefore(client.get(), *platform::unixSocketAddress(path),
                                      Clock::now() + testing::kEventWaitLimit),
              0);
    return client;
}

// The one reply line, after which the bridge must have closed the connection.
std::string replyOn(int fd) {
    // One deadline covers both reads, so a connection the bridge leaves open fails within the wait
    // limit instead of hanging.
    const auto deadline = Clock::now() + testing::kEventWaitLimit;
    std::string line;
    // The reply may be at most 4096 bytes. On error, the returned text names the errno so a failed
    // expectation shows it.
    if (const int error = platform::receiveLineBefore(fd, 4096, deadline, line); error != 0) {
        return "<no reply: " + std::to_string(error) + ">";
    }
    // Closed: the end of the stream, or a reset when it left part of the request unread.
    std::string after;
    // A second line here would mean more than one reply; the expectation accepts only end of
    // stream or a reset.
    const int closed = platform::receiveLineBefore(fd, 4096, deadline, after);
    EXPECT_TRUE(closed == ENODATA || closed == ECONNRESET) << "the connection stayed open: " << closed;
    return line;
}

// Sends `bytes`, optionally ends the sending side, and returns the reply line.
std::string askBridge(const std::string& path, const std::string& bytes, bool endAfter = false) {
    const platform::UniqueFd client = connectTo(path);
    // A bridge that declines at once may close before it has everything (EPIPE here).
    (void)platform::sendAllBefore(client.get(), bytes, Clock::now() + testing::kEventWaitLimit);
    // Ending the sending side gives the bridge end of stream, which tells a request without a
    // newline apart from one still arriving.
    if (endAfter) {
        ::shutdown(client.get(), SHUT_WR);
    }
    return replyOn(client.get());
}

// dump gives compact JSON with members in key order, {"key":…,"url":…,"v":1}, followed by the
// newline that ends the request line.
std::string requestLine(const std::string& url, const std::string& key = kKey) {
    return nlohmann::json{{"v", 1}, {"key", key}, {"url", url}}.dump() + "\n";
}

// Lists every entry, not only sockets, so a leftover file of any kind is counted.
std::vector<std::string> socketFilesIn(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

class ClaudeBrowserBridgeTest : public ::testing::Test {
protected:
    // These are the default options, except that the socket directory is the test's own temporary
    // directory, so names and removal can be checked there.
    ClaudeBrowserBridge::Options options() const {
        ClaudeBrowserBridge::Options options;
        options.socketDirectory = temp_.path().string();
        return options;
    }
    std::unique_ptr<ClaudeBrowserBridge> makeBridge(ClaudeBrowserBridge::Options options) {
        // The shim path is already standardized, so the configuration reports it unchanged.
        return std::make_unique<ClaudeBrowserBridge>(kProfile, "/Apps/Claude.app/Contents/Resources/shim.js",
                                                     kKey, recorder_.handler(), std::move(options));
    }

    testing::TempDirectory temp_;
    RecordingHandler recorder_;
};

TEST(ClaudeBrowserBridgeDecisionTest, WireTexts) {
    EXPECT_EQ(toRaw(Decision::handled), "pane");
    EXPECT_EQ(toRaw(Decision::declined), "declined");
    EXPECT_EQ(claudeBrowserBridgeDecisionFromRaw("pane"), Decision::handled);
    EXPECT_EQ(claudeBrowserBridgeDecisionFromRaw("declined"), Decision::declined);
    // Only the exact wire texts map back. The enum's own name, other letter cases and the empty
    // text do not.
    for (const char* raw : {"handled", "PANE", "", "Declined"}) {
        EXPECT_EQ(claudeBrowserBridgeDecisionFromRaw(raw), std::nullopt) << raw;
    }
}

TEST(ClaudeBrowserBridgeConfigurationTest, EnvironmentNamesTheSocketTheKeyAndTheStandardizedShim) {
    // The shim path holds "." and ".." components for the configuration to resolve, and the key
    // holds a quote that the JSON must escape.
    const ClaudeBrowserBridgeConfiguration configuration(
        "/tmp/morvanta-0f3c1b2a1111-0123456789ab.sock", "k\"ey",
        "/Apps/Claude.app/Contents/./MacOS/../Resources/claude-browser-shim.js");
    EXPECT_EQ(configuration.shimURL, "/Apps/Claude.app/Contents/Resources/claude-browser-shim.js");
    const auto environment = configuration.environment();
    ASSERT_EQ(environment.size(), 2u);
    EXPECT_EQ(environment.at("BROWSER"), "/Apps/Claude.app/Contents/Resources/claude-browser-shim.js");
    const std::string& bridge = environment.at("CLAUDE_BROWSER_BRIDGE");
    // No whitespace at all, so the variable holds compact JSON on one line.
    EXPECT_EQ(bridge.find_first_of(" \n\t"), std::string::npos);
    const auto members = nlohmann::json::parse(bridge);
    EXPECT_EQ(members, (nlohmann::json{{"socket", "/tmp/morvanta-0f3c1b2a1111-0123456789ab.sock"},
                                       {"key", "k\"ey"}}));
    // Equality compares all three members, so a configuration with a different key is unequal.
    EXPECT_EQ(configuration, ClaudeBrowserBridgeConfiguration(configuration.socketPath, "k\"ey",
                                                              configuration.shimURL));
    EXPECT_NE(configuration, ClaudeBrowserBridgeConfiguration(configuration.socketPath, "other",
                                                              configuration.shimURL));
}

TEST(ClaudeBrowserBridgeKeyTest, GeneratedKeysAreFreshHexadecimalSecrets) {
    // The handlers are empty; these bridges are never started, so no handler is ever called.
    const ClaudeBrowserBridge first(kProfile, "/shim", std::nullopt, {});
    const ClaudeBrowserBridge second(kProfile, "/shim", std::nullopt, {});
    for (const auto* bridge : {&first, &second}) {
        EXPECT_EQ(bridge->key().size(), 64u);
        EXPECT_EQ(bridge->key().find_first_not_of("0123456789abcdef"), std::string::npos) << bridge->key();
    }
    EXPECT_NE(first.key(), second.key());
    EXPECT_EQ(ClaudeBrowserBridge(kProfile, "/shim", "given", {}).key(), "given");
}

TEST_F(ClaudeBrowserBridgeTest, ListensOnOnePrivateSocketUntilStopped) {
    auto bridge = makeBridge(options());
    bridge->stop();  // before any start: nothing to do
    const auto configuration = bridge->start();
    // After this prefix come 12 random hexadecimal digits and ".sock", which is 17 characters.
    const std::string prefix = temp_.path().string() + "/morvanta-0f3c1b2a1111-";
    ASSERT_EQ(configuration.socketPath.substr(0, prefix.size()), prefix);
    const std::string random = configuration.socketPath.substr(prefix.size());
    ASSERT_EQ(random.size(), 12u + 5u);
    // A result of 12 means the first 12 characters are all hexadecimal digits and the 13th is the
    // "." of ".sock".
    EXPECT_EQ(random.find_first_not_of("0123456789abcdef"), 12u);
    EXPECT_EQ(random.substr(12), ".sock");
    EXPECT_EQ(configuration.key, kKey);
    EXPECT_EQ(configuration.shimURL, "/Apps/Claude.app/Contents/Resources/shim.js");

    struct stat info {};
    ASSERT_EQ(::lstat(configuration.socketPath.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // Only the permission bits are compared; the mask drops the file-type bits.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // A second start while listening returns the same configuration and binds nothing new, as the
    // single directory entry shows.
    EXPECT_EQ(bridge->start(), configuration);
    EXPECT_EQ(socketFilesIn(temp_.path()).size(), 1u);

    // stop removes the socket file, and calling stop again afterwards changes nothing.
    bridge->stop();
    EXPECT_TRUE(socketFilesIn(temp_.path()).empty());
    bridge->stop();

    // A restart draws a new random part, so the path differs while the profile prefix stays.
    const auto again = bridge->start();
    EXPECT_NE(again.socketPath, configuration.socketPath);
    EXPECT_EQ(again.socketPath.substr(0, prefix.size()), prefix);
    EXPECT_EQ(askBridge(again.socketPath, requestLine("https://example.com/")), kPane);
    bridge.reset();  // releasing stops it too
    EXPECT_TRUE(socketFilesIn(temp_.path()).empty());
}

TEST(ClaudeBrowserBridgeDefaultsTest, BindsInTheSharedTemporaryDirectory) {
    ClaudeBrowserBridge bridge(kProfile, "/shim", std::nullopt, [](const Uuid&, const std::string&) {
        return Decision::handled;
    });
    const auto configuration = bridge.start();
    // 27 is "/tmp/" (5) plus "morvanta-" (9) plus 12 profile digits plus "-" (1). Adding 12 random
    // digits and ".sock" (5) gives 44.
    EXPECT_EQ(configuration.socketPath.substr(0, 27), "/tmp/morvanta-0f3c1b2a1111-");
    EXPECT_EQ(configuration.socketPath.size(), 44u);
    EXPECT_TRUE(fs::is_socket(configuration.socketPath));
    bridge.stop();
    // symlink_status is used so that even a dangling entry would count as still existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(configuration.socketPath)));
}

TEST_F(ClaudeBrowserBridgeTest, StopLeavesAFileThatReplacedItsSocket) {
    const auto bridge = makeBridge(options());
    const auto configuration = bridge->start();
    // The socket is replaced by a regular file of the same name, which stop must leave alone
    // because it is no longer the bridge's socket.
    fs::remove(configuration.socketPath);
    std::ofstream(configuration.socketPath) << "not the bridge's";
    bridge->stop();
    EXPECT_TRUE(fs::is_regular_file(configuration.socketPath));
}

TEST_F(ClaudeBrowserBridgeTest, StartFailuresLeaveItIdleAndStartableAgain) {
    auto tooLong = options();
    // An 80-character directory name makes the path too long for a Unix socket address, so start
    // fails before creating anything.
    tooLong.socketDirectory = temp_.path().string() + "/" + std::string(80, 'd');
    EXPECT_EQ(testing::thrownMessage<MorvantaCoreError>([&] { makeBridge(tooLong)->start(); }),
              "Could not prepare profile: browser bridge socket path is too long.");

    auto missing = options();
    // The directory does not exist yet, so binding fails. Once it is created, the same bridge
    // starts, which shows that a failed start leaves it startable.
    missing.socketDirectory = (temp_.path() / "later").string();
    const auto bridge = makeBridge(missing);
    EXPECT_EQ(testing::thrownMessage<MorvantaCoreError>([&] { bridge->start(); }),
              "Could not prepare profile: browser bridge socket could not be started.");
    fs::create_directory(temp_.path() / "later");
    const auto configuration = bridge->start();
    EXPECT_EQ(askBridge(configuration.socketPath, requestLine("https://example.com/")), kPane);

    // One descriptor left, for the accepting thread's wake-up: none for the socket.
    const auto outcome = testing::runInChild([&] {
        // Finds the lowest free descriptor number by opening and closing one.
        const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(lowestFree, 0);
        ::close(lowestFree);
        // Both soft and hard limits are lowestFree + 1, so only one more descriptor can be opened.
        // The limit is set inside runInChild, so it stays with that child.
        const rlimit limit{static_cast<rlim_t>(lowestFree + 1), static_cast<rlim_t>(lowestFree + 1)};
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        const auto starved = makeBridge(options());
        EXPECT_EQ(testing::thrownMessage<MorvantaCoreError>([&] { starved->start(); }),
                  "Could not prepare profile: browser bridge socket could not be created.");
    });
    EXPECT_TRUE(outcome.passed());
}

TEST_F(ClaudeBrowserBridgeTest, RelaysOnlyWellFormedRequestsForHTTPLinks) {
    const auto bridge = makeBridge(options());
    const std::string path = bridge->start().socketPath;
    std::string upperKey = kKey;
    upperKey[0] = 'A';

    // A request line of exactly the limit, its newline included.
    const auto padded = [](std::size_t total, bool newline) {
        const std::string head = R"({"v":1,"key":")" + kKey + R"(","url":"https://example.com/","pad":")";
        const std::string tail = newline ? "\"}\n" : "\"}";
        return head + std::string(total - head.size() - tail.size(), 'p') + tail;
    };
    ASSERT_EQ(padded(8192, true).size(), 8192u);

    struct Case {
        const char* name;
        std::string bytes;
        std::string reply;
        std::optional<std::string> relayed;  // the link the handler got, if it was called
        bool endAfter = false;
    };
    // Each case uses a new connection and checks the reply and whether the handler got exactly
    // this link. "scheme in capitals" shows that links are relayed as sent, and "version null"
    // fails like a missing version.
    const std::vector<Case> cases = {
        {"https link", requestLine("https://example.com/a?b=c"), kPane, "https://example.com/a?b=c"},
        {"scheme in capitals", requestLine("HTTPS://x"), kPane, "HTTPS://x"},
        {"plain http", requestLine("http://example.com"), kPane, "http://example.com"},
        {"other members ignored",
         R"({"url":"https://e.com","extra":[1,{"x":null}],"v":1,"key":")" + kKey + "\"}\n", kPane,
         "https://e.com"},
        {"exactly the limit", padded(8192, true), kPane, "https://example.com/"},
        {"one byte over the limit", padded(8193, true), kDeclined, std::nullopt},
        {"the limit without a newline", padded(8192, false), kDeclined, std::nullopt},
        {"no final newline, sender done", requestLine("https://e.com").substr(0, requestLine("https://e.com").size() - 1),
         kDeclined, std::nullopt, true},
        {"empty request, sender done", "", kDeclined, std::nullopt, true},
        {"empty line", "\n", kDeclined, std::nullopt},
        {"key differing in case", requestLine("https://e.com", upperKey), kDeclined, std::nullopt},
        {"wrong key", requestLine("https://e.com", "b" + kKey.substr(1)), kDeclined, std::nullopt},
        {"key missing", R"({"v":1,"url":"https://e.com"})" "\n", kDeclined, std::nullopt},
        {"key not a string", R"({"v":1,"key":1,"url":"https://e.com"})" "\n", kDeclined, std::nullopt},
        {"version as a string", R"({"v":"1","key":")" + kKey + R"(","url":"https://e.com"})" "\n",
         kDeclined, std::nullopt},
        {"version 2", R"({"v":2,"key":")" + kKey + R"(","url":"https://e.com"})" "\n", kDeclined,
         std::nullopt},
        {"version missing", R"({"key":")" + kKey + R"(","url":"https://e.com"})" "\n", kDeclined,
         std::nullopt},
        {"version null", R"({"v":null,"key":")" + kKey + R"(","url":"https://e.com"})" "\n", kDeclined,
         std::nullopt},
        {"url missing", R"({"v":1,"key":")" + kKey + "\"}\n", kDeclined, std::nullopt},
        {"url not a string", R"({"v":1,"key":")" + kKey + R"(","url":5})" "\n", kDeclined, std::nullopt},
        {"url unparsable", requestLine("https://exa mple.com"), kDeclined, std::nullopt},
        {"url with a user name", requestLine("https://user@example.com/"), kDeclined, std::nullopt},
        {"url with a password", requestLine("http://:secret@example.com/"), kDeclined, std::nullopt},
        {"ftp link", requestLine("ftp://example.com/f"), kDeclined, std::nullopt},
        {"mailto link", requestLine("mailto:someone@example.com"), kDeclined, std::nullopt},
        {"file link", requestLine("file:///etc/passwd"), kDeclined, std::nullopt},
        {"link without scheme", requestLine("example.com/a"), kDeclined, std::nullopt},
        {"malformed JSON", "{\"v\":1,\n", kDeclined, std::nullopt},
        {"not an object", "[1]\n", kDeclined, std::nullopt},
        {"repeated member", R"({"v":1,"v":1,"key":")" + kKey + R"(","url":"https://e.com"})" "\n",
         kDeclined, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = recorder_.count();
        // endAfter is set only for cases whose bytes lack a final newline, so the bridge sees end
        // of stream instead of waiting out its deadline.
        EXPECT_EQ(askBridge(path, c.bytes, c.endAfter), c.reply);
        // Waits for the connection's thread to finish, so each case starts with no connection in
        // progress and the count includes only finished requests.
        bridge->waitUntilIdle();
        ASSERT_EQ(recorder_.count(), before + (c.relayed ? 1 : 0));
        if (c.relayed) {
            const std::lock_guard guard(recorder_.mutex);
            EXPECT_EQ(recorder_.calls.back(), std::make_pair(kProfile, *c.relayed));
        }
    }
}

TEST_F(ClaudeBrowserBridgeTest, RepliesWithTheHandlersDecision) {
    const auto bridge = makeBridge(options());
    const std::string path = bridge->start().socketPath;
    // Set before any request, so no connection thread is reading it at the time.
    recorder_.answer = Decision::declined;
    EXPECT_EQ(askBridge(path, requestLine("https://e.com")), kDeclined);
    EXPECT_EQ(recorder_.count(), 1u);

    // A handler that throws still gets a reply sent, and it is "declined".
    ClaudeBrowserBridge throwing(kProfile, "/shim", kKey,
                                 [](const Uuid&, const std::string&) -> Decision {
                                     throw std::runtime_error("no decision");
                                 },
                                 options());
    EXPECT_EQ(askBridge(throwing.start().socketPath, requestLine("https://e.com")), kDeclined);
}

// A client that keeps sending a byte now and then, never a newline, is cut off by the one
// deadline for the whole request, and meanwhile others are served.
TEST_F(ClaudeBrowserBridgeTest, ATricklingClientIsDeclinedWhileOthersAreServed) {
    auto shortDeadline = options();
    // 300 ms covers the whole request line, however the bytes are spread out.
    shortDeadline.requestTimeout = std::chrono::milliseconds(300);
    const auto bridge = makeBridge(shortDeadline);
    const std::string path = bridge->start().socketPath;

    const platform::UniqueFd trickler = connectTo(path);
    std::promise<std::string> trickled;
    std::thread dripping([&] {
        // The loop sends one "{" every 20 ms while no reply is readable. The 4096 bytes stay below
        // the 8192-byte limit and would take over 80 seconds, so only the request deadline can end
        // it.
        for (int sent = 0; sent < 4096; ++sent) {
            pollfd entry{trickler.get(), POLLIN, 0};
            if (::poll(&entry, 1, 20) > 0) {
                trickled.set_value(replyOn(trickler.get()));
                return;
            }
            (void)::send(trickler.get(), "{", 1, MSG_NOSIGNAL);
        }
        trickled.set_value("<never answered>");
    });
    // Served while the trickler still holds its own connection thread.
    EXPECT_EQ(askBridge(path, requestLine("https://example.com/")), kPane);
    EXPECT_EQ(trickled.get_future().get(), kDeclined);
    dripping.join();
    bridge->waitUntilIdle();
    EXPECT_EQ(recorder_.count(), 1u);
}

TEST_F(ClaudeBrowserBridgeTest, AConnectionPastTheBoundIsDeclinedAtOnce) {
    auto one = options();
    one.maximumConnections = 1;
    // A long timeout, so the silent holder keeps the only slot for the whole test instead of being
    // cut off.
    one.requestTimeout = testing::kEventWaitLimit;
    const auto bridge = makeBridge(one);
    const std::string path = bridge->start().socketPath;

    // Accepted first, so it holds the only handler while it says nothing.
    const platform::UniqueFd holder = connectTo(path);
    // This second connection is past the bound of one, so it is declined without reaching the
    // handler.
    EXPECT_EQ(askBridge(path, requestLine("https://example.com/")), kDeclined);
    EXPECT_EQ(recorder_.count(), 0u);

    ASSERT_EQ(platform::sendAllBefore(holder.get(), requestLine("https://held.example/"),
                                      Clock::now() + testing::kEventWaitLimit),
              0);
    EXPECT_EQ(replyOn(holder.get()), kPane);
    bridge->waitUntilIdle();
    // Once the holder has been answered and its slot released, a new request is served again.
    EXPECT_EQ(askBridge(path, requestLine("https://example.com/")), kPane);
    EXPECT_EQ(recorder_.count(), 2u);
}

TEST_F(ClaudeBrowserBridgeTest, ARelayedRequestIsAnsweredAfterStopAndRelease) {
    // The handler signals entered and then blocks on released, so the connection is still inside
    // the handler while the bridge is stopped and destroyed.
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    auto bridge = std::make_unique<ClaudeBrowserBridge>(
        kProfile, "/shim", kKey,
        [&](const Uuid&, const std::string&) {
            entered.set_value();
            released.wait();
            return Decision::handled;
        },
        options());
    const std::string path = bridge->start().socketPath;
    const platform::UniqueFd client = connectTo(path);
    ASSERT_EQ(platform::sendAllBefore(client.get(), requestLine("https://example.com/"),
                                      Clock::now() + testing::kEventWaitLimit),
              0);
    entered.get_future().wait();
    bridge->stop();
    bridge.reset();
    // The socket file is already gone, although a connection is still being served.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    release.set_value();
    // The reply still arrives because the connection's thread holds the service it uses.
    EXPECT_EQ(replyOn(client.get()), kPane);
}

// Root can reach any socket file, so only the peer check keeps root's request away from a
// bridge run by another user.
TEST(ClaudeBrowserBridgePeerTest, APeerOfAnotherUserIsDeclined) {
    // Returns early when the other-user setup is not possible.
    if (!testing::rootMaySetUp("a peer of another user")) {
        return;
    }
    testing::TempDirectory temp;
    // The bridge runs as nobody and must be able to bind its socket in this directory.
    testing::giveToUnprivilegedUser(temp.path());
    // Two pipes: the bridge side sends its socket path, and the test side sends one byte once it
    // has asked, so the bridge stays up until then.
    int toParent[2];
    int toChild[2];
    ASSERT_EQ(::pipe2(toParent, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(toChild, O_CLOEXEC), 0);
    const platform::UniqueFd parentRead(toParent[0]), childWrite(toParent[1]);
    const platform::UniqueFd childRead(toChild[0]), parentWrite(toChild[1]);

    std::thread bridgeOwner([&] {
        const auto outcome = testing::runAsNobody([&] {
            std::atomic<int> calls{0};
            ClaudeBrowserBridge::Options options;
            options.socketDirectory = temp.path().string();
            ClaudeBrowserBridge bridge(kProfile, "/shim", kKey,
                                       [&](const Uuid&, const std::string&) {
                                           ++calls;
                                           return Decision::handled;
                                       },
                                       options);
            const std::string path = bridge.start().socketPath + "\n";
            ASSERT_EQ(::write(childWrite.get(), path.data(), path.size()),
                      static_cast<ssize_t>(path.size()));
            char done = 0;
            ASSERT_EQ(::read(childRead.get(), &done, 1), 1);
            // Waits for the declined connection to finish before checking that no call was made.
            bridge.waitUntilIdle();
            EXPECT_EQ(calls.load(), 0);
        });
        EXPECT_TRUE(outcome.passed());
    });

    std::string path;
    char c = 0;
    // Reads the socket path byte by byte up to its newline.
    while (::read(parentRead.get(), &c, 1) == 1 && c != '\n') {
        path.push_back(c);
    }
    EXPECT_FALSE(path.empty());
    if (!path.empty()) {
        // This thread keeps the test's own user, which differs from the bridge's, so the peer
        // check declines it even though the socket file is reachable.
        EXPECT_EQ(askBridge(path, requestLine("https://example.com/")), kDeclined);
    }
    // Releases the bridge side; without this byte its read blocks and the join never returns.
    ASSERT_EQ(::write(parentWrite.get(), "x", 1), 1);
    bridgeOwner.join();
}

}  // namespace
}  // namespace morvanta
