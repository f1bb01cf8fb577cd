/*
 * Tests the app-server client against a scripted helper backend. Each fixture test writes a script
 * into the profile's codex home and opens a stream. It then reads the events, and the files the
 * helper writes there, such as "received", "environment", pid files and marks. A manual timer lets
 * a test fire ticks by hand. TearDown checks that the stream leaves no child process and no extra
 * open descriptor.
 */
#include "core/usage/CodexUsageAppServerClient.h"

#include <poll.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/ProfilePreparer.h"
#include "platform/EventDescriptors.h"
#include "testing/FileInspection.h"
#include "testing/ProcessInspection.h"
#include "testing/TempDirectory.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using Event = CodexUsageMonitorEvent;
using Reason = CodexUsageUnavailableReason;

// The helper directory comes from a build-defined macro.
const fs::path kFakeServer = fs::path(MORVANTA_TEST_HELPER_DIR) / "morvanta-fake-codex-app-server";
// Every snapshot uses this fixed time, so expected events compare equal.
const CodexUsageTime kObservedAt = CodexUsageTime(1'700'000'000s);

// This answers request 2, the first rate-limit read.
const char* const kReply =
    R"({"id":2,"result":{"accountId":"acct","rateLimits":{"primary":{"usedPercent":25}}}})";
// This answers request 3, sent after one tick. Without an accountId, its snapshot has no account.
const char* const kReplyToThree =
    R"({"id":3,"result":{"rateLimits":{"primary":{"usedPercent":30}}}})";

// A refresh timer the test fires by hand.
class ManualTimer final : public CodexUsageRefreshTimer {
public:
    explicit ManualTimer(std::shared_ptr<platform::Wakeup> ticks) : ticks_(std::move(ticks)) {}
    [[nodiscard]] int descriptor() const override { return ticks_->descriptor(); }
    // Draining empties the shared wakeup, which `tick()` watches to learn that the session has
    // taken the tick.
    void acknowledge() override { ticks_->drain(); }

private:
    std::shared_ptr<platform::Wakeup> ticks_;
};

class CodexUsageAppServerClientTest : public ::testing::Test {
protected:
    // The profile and codex home are prepared so that `validatePrepared` passes. The descriptor
    // set is taken afterward, so TearDown compares against it.
    void SetUp() override {
        const ProfilePreparer preparer(base.path());
        preparer.prepare(paths);
        preparer.prepareCodexHome(paths);
        descriptorsBefore = testing::openDescriptors();
    }

    void TearDown() override {
        // The stream is destroyed before the checks for leftover children and descriptors.
        stream.reset();
        EXPECT_TRUE(testing::childrenOfThisProcess().empty());
        EXPECT_EQ(testing::openDescriptors(), descriptorsBefore);
    }

    CodexUsageAppServerClientOptions options() {
        CodexUsageAppServerClientOptions made;
        // This is the minimum interval. The timer factory asserts that it arrives as exactly 5 s.
        made.refreshInterval = 5;
        made.now = [] { return kObservedAt; };
        made.makeTimer = [ticks = ticks](std::chrono::nanoseconds interval) {
            EXPECT_EQ(interval, 5s);
            return std::make_unique<ManualTimer>(ticks);
        };
        // SIGKILL follows SIGTERM after 200 ms.
        made.terminationGrace = 200ms;
        return made;
    }

    // No proxy and no installation check.
    CodexUsageSource source() const { return {kFakeServer, paths, std::nullopt, nullptr}; }

    void start(const std::string& script) { start(script, options(), source()); }
    void start(const std::string& script, CodexUsageAppServerClientOptions made, CodexUsageSource from) {
        // The script is written before the stream starts, so the helper finds it at launch.
        std::ofstream(paths.codexHome() / "script") << script;
        stream = CodexUsageAppServerClient(std::move(made)).events(std::move(from));
    }

    // Returns no event at the end of the stream, or when the wait limit passes first.
    std::optional<Event> next() { return stream->next(std::chrono::steady_clock::now() + testing::kEventWaitLimit); }

    // Every event up to the end of the stream.
    std::vector<Event> remaining() {
        std::vector<Event> events;
        while (auto event = next()) {
            events.push_back(std::move(*event));
        }
        EXPECT_TRUE(stream->ended());
        return events;
    }

    std::vector<json> received() const {
        std::vector<json> lines;
        // With no "received" file, the list is empty.
        std::istringstream in(testing::readFileIfPresent(paths.codexHome() / "received").value_or(""));
        for (std::string line; std::getline(in, line);) {
            lines.push_back(json::parse(line));
        }
        return lines;
    }

    // Fires the refresh timer and returns once the session has taken the tick.
    void tick() const {
        ticks->raise();
        const auto deadline = std::chrono::steady_clock::now() + testing::kEventWaitLimit;
        pollfd entry{ticks->descriptor(), POLLIN, 0};
        // The loop waits while the descriptor still polls readable, meaning the session has not
        // yet acknowledged the tick, until the deadline passes.
        while (::poll(&entry, 1, 0) == 1 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
    }

    void waitForMark(const std::string& name) const {
        ASSERT_TRUE(testing::waitForFile(paths.codexHome() / name, testing::kEventWaitLimit)) << name;
    }

    // Builds the expected event: one "codex" bucket whose primary window has the given used
    // percent and no duration or reset time.
    static Event snapshot(std::int64_t used, std::optional<std::string> account = "acct") {
        return Event::snapshotEvent(CodexUsageSnapshot(
            std::move(account), {{"codex", {}, CodexUsageWindow::make(used, std::nullopt, std::nullopt), {}}},
            std::nullopt, kObservedAt));
    }

    testing::TempDirectory base;
    ProfilePaths paths{*Uuid::parse("33333333-3333-4333-8333-333333333333"), base.path()};
    std::shared_ptr<platform::Wakeup> ticks = std::make_shared<platform::Wakeup>();
    std::set<int> descriptorsBefore;
    std::unique_ptr<CodexUsageEventStream> stream;
};

TEST_F(CodexUsageAppServerClientTest, OpensTheDialogueAndFoldsNotificationsIntoTheFirstReply) {
    start(std::string("expect 3\n") +
          R"(send {"id":1,"error":{"message":"no"}})" "\n"
          R"(send {"method":"account/rateLimits/updated","params":{"rateLimits":{"primary":{"usedPercent":90}}}})" "\n"
          R"(send {"method":"thread/tokenUsage/updated","params":{"tokenUsage":{"total":{"totalTokens":5}}}})" "\n"
          R"(send {"id":7,"result":{}})" "\n"
          "send {\"id\":2,\"result\":{\"accountId\":\"acct\",\n"
          "send \"rateLimits\":{\"primary\":{\"usedPercent\":25}}}}\n"
          "send\n"
          R"(send {"method":"account/rateLimits/updated","params":{"rateLimits":{"primary":{"usedPercent":40}}}})" "\n");
    // The split reply is not JSON on either line: two rejected lines, and the session goes on.
    EXPECT_EQ(next(), Event::unavailable(Reason::invalidResponse));
    // Id 1, id 7, notifications that arrive before any valid reply, and the empty line all produce
    // no event, so only the two rejected halves appear.
    EXPECT_EQ(next(), Event::unavailable(Reason::invalidResponse));
    // Stopping emits no disconnected event.
    stream->stop();
    EXPECT_EQ(remaining(), std::vector<Event>{});

    const auto lines = received();
    // No tick was fired, so the only read sent is request 2 after the two handshake messages.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], json::parse(R"({"method":"initialize","id":1,"params":{"clientInfo":
        {"name":"morvanta","title":"Morvanta","version":"0.1.0"}}})"));
    EXPECT_EQ(lines[1], json::parse(R"({"method":"initialized","params":{}})"));
    EXPECT_EQ(lines[2], json::parse(R"({"method":"account/rateLimits/read","id":2})"));
}

TEST_F(CodexUsageAppServerClientTest, SnapshotsFromTheReplyAndLaterNotifications) {
    start(std::string("expect 3\n") +
          R"(send {"method":"account/rateLimits/updated","params":{"rateLimits":{"primary":{"usedPercent":90}}}})" "\n"
          "send " + kReply + "\n"
          R"(send {"method":"account/rateLimits/updated","params":{"rateLimits":{"primary":{"usedPercent":40}}}})" "\n"
          R"(send {"method":"account/rateLimits/updated","params":{"rateLimits":{"primary":{"usedPercent":400}}}})" "\n"
          R"(send {"method":"other","params":{}})" "\n"
          R"(send {"method":"account/rateLimits/updated","params":{"rateLimits":{"primary":{"usedPercent":41}}}})" "\n");
    // The notification with 90 came before any reply and was dropped.
    EXPECT_EQ(next(), snapshot(25));
    EXPECT_EQ(next(), snapshot(40));
    // The 400 notification is rejected, and "other" is ignored without an event.
    EXPECT_EQ(next(), Event::unavailable(Reason::invalidResponse));
    // 41 merges into the snapshot that still shows 40.
    EXPECT_EQ(next(), snapshot(41));
}

TEST_F(CodexUsageAppServerClientTest, RepliesAreMatchedByIntegralIdAndErrorsKeepTheSessionGoing) {
    struct Case {
        std::string reply;
        std::vector<Event> events;  // before the reply to request 3
    };
    const std::vector<Case> cases{
        {R"({"id":2,"error":{"message":"x: authentication required."}})",
         {Event::unavailable(Reason::authenticationRequired)}},
        {R"({"id":2,"error":{"message":"Authentication required"}})",
         {Event::unavailable(Reason::unsupportedProtocol)}},
        {R"({"id":2,"error":{"code":-32600}})", {Event::unavailable(Reason::unsupportedProtocol)}},
        // Not an object: the line goes to the reply parser, which misses "result".
        {R"({"id":2,"error":"authentication required"})", {Event::unavailable(Reason::invalidResponse)}},
        {R"({"id":2.0,"result":{"accountId":"acct","rateLimits":{"primary":{"usedPercent":25}}}})",
         {snapshot(25)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        // Each case starts with a fresh log, so index 3 is the read for request 3.
        fs::remove(paths.codexHome() / "received");
        start("expect 3\nsend " + c.reply + "\nexpect 4\nsend " + kReplyToThree + "\n");
        for (const auto& expected : c.events) {
            EXPECT_EQ(next(), expected);
        }
        // The tick sends request 3 only because request 2 has been answered, whatever the answer
        // was.
        tick();
        EXPECT_EQ(next(), snapshot(30, std::nullopt));
        EXPECT_EQ(received().at(3), json::parse(R"({"method":"account/rateLimits/read","id":3})"));
        // Destroying the stream ends this case's session before the next case starts.
        stream.reset();
    }
}

TEST_F(CodexUsageAppServerClientTest, AnUnansweredRequestHoldsBackLaterTicks) {
    // A string id matches nothing, so request 2 stays outstanding. The server outlives
    // SIGTERM, so it records everything it was sent until its input closes.
    start(std::string("ignore-term\nexpect 3\n") + R"(send {"id":"2","result":{"rateLimits":{}}})" "\nmark sent\n");
    // Waits until the helper has sent its string-id reply.
    waitForMark("sent");
    tick();
    tick();
    stream->stop();
    EXPECT_EQ(remaining(), std::vector<Event>{});
    // Neither tick sent request 3: only the two handshake messages and request 2 were recorded.
    EXPECT_EQ(received().size(), 3u);
}

TEST_F(CodexUsageAppServerClientTest, AnOverlongLineEndsTheSessionWithoutADisconnection) {
    // A line of exactly the limit is only not JSON; one byte more ends the session.
    start("expect 3\nsend-long 1048576\nsend " + std::string(kReply) + "\nsend-long 1048577\nhold\n");
    // The first long line and the reply each give one event. The longer line ends the stream with
    // no disconnection.
    EXPECT_EQ(remaining(), (std::vector<Event>{Event::unavailable(Reason::invalidResponse), snapshot(25),
                                               Event::unavailable(Reason::invalidResponse)}));
}

TEST_F(CodexUsageAppServerClientTest, TheBackendsExitDisconnectsOnce) {
    start("expect 3\nsend " + std::string(kReply) + "\nexit 0\n");
    EXPECT_EQ(remaining(), (std::vector<Event>{snapshot(25), Event::disconnected()}));
    // After the disconnection the stream is already over, so stopping adds nothing.
    stream->stop();
    EXPECT_EQ(next(), std::nullopt);
}

TEST_F(CodexUsageAppServerClientTest, AWriteToAServerThatStoppedReadingIsAFailedSend) {
    // SIGPIPE keeps its default disposition here: the write must not raise it.
    struct sigaction current {};
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &current), 0);
    ASSERT_EQ(current.sa_handler, SIG_DFL);
    start("expect 3\nsend " + std::string(kReply) + "\nclose-input\nmark closed\nhold\n");
    EXPECT_EQ(next(), snapshot(25));
    waitForMark("closed");
    // The tick sends request 3 to a helper that closed its input. The write fails, and the session
    // disconnects.
    tick();
    EXPECT_EQ(remaining(), std::vector<Event>{Event::disconnected()});
}

TEST_F(CodexUsageAppServerClientTest, StoppingEndsTheWholeGroupEvenWhenItIgnoresSigterm) {
    start("ignore-term\nspawn-child\nexpect 3\nmark ready\nhold\n");
    waitForMark("ready");
    // These pid files are written by the helper and by the member it spawned.
    const pid_t server = std::stoi(testing::readFileContents(paths.codexHome() / "server.pid"));
    const pid_t member = std::stoi(testing::readFileContents(paths.codexHome() / "child.pid"));
    stream->stop();
    EXPECT_EQ(remaining(), std::vector<Event>{});
    // The server no longer exists, so it was killed and reaped.
    EXPECT_NE(::kill(server, 0), 0);
    // The member was not ours to reap; it must at least die.
    const char state = testing::stateOnceDead(member);
    EXPECT_TRUE(state == '?' || state == 'Z') << state;
}

TEST_F(CodexUsageAppServerClientTest, TheChildSeesOnlyTheAllowedEnvironment) {
    ::setenv("MORVANTA_USAGE_TEST_SECRET", "1", 1);
    start("expect 3\nmark ready\nhold\n");
    waitForMark("ready");
    ::unsetenv("MORVANTA_USAGE_TEST_SECRET");
    const std::set<std::string> allowed{"PATH", "TMPDIR", "LANG", "LC_ALL", "SHELL", "HOME",
                                        "USERPROFILE", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "CODEX_HOME"};
    std::istringstream environment(testing::readFileContents(paths.codexHome() / "environment"));
    std::set<std::string> names;
    for (std::string entry; std::getline(environment, entry);) {
        names.insert(entry.substr(0, entry.find('=')));
    }
    // The child's variable names must all be in the allowed set, and CODEX_HOME must be among
    // them.
    EXPECT_TRUE(std::includes(allowed.begin(), allowed.end(), names.begin(), names.end()));
    EXPECT_TRUE(names.contains("CODEX_HOME"));
}

TEST(CodexUsageAppServerEnvironment, ProfileDirectoriesAndProxy) {
    const ProfilePaths paths(*Uuid::parse("33333333-3333-4333-8333-333333333333"), "/base");
    const auto inherited = [](const char* name) -> const char* {
        const std::string text = name;
        // Only PATH, LC_ALL and SECRET have values. SECRET is never asked for, and the rest are
        // unset.
        return text == "PATH" ? "/bin" : text == "LC_ALL" ? "C" : text == "SECRET" ? "x" : nullptr;
    };
    const std::string root = "/base/Profiles/33333333-3333-4333-8333-333333333333";
    // The expected order is the inherited names in the client's lookup order, then the profile
    // directories.
    const std::vector<std::string> plain{"PATH=/bin", "LC_ALL=C", "HOME=" + root + "/home",
                                         "USERPROFILE=" + root + "/home",
                                         "XDG_CONFIG_HOME=" + root + "/config",
                                         "XDG_CACHE_HOME=" + root + "/cache",
                                         "CODEX_HOME=" + root + "/home/.codex"};
    EXPECT_EQ(CodexUsageAppServerClient::environment({"/backend", paths, std::nullopt, nullptr}, inherited),
              plain);
    auto proxied = plain;
    for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
        proxied.push_back(std::string(name) + "=https://[::1]:8443");
    }
    proxied.push_back("NO_PROXY=localhost,127.0.0.1,::1");
    const CodexUsageSource source{"/backend", paths,
                                  ProfileProxyConfiguration(ProfileProxyScheme::https, "::1", 8443), nullptr};
    EXPECT_EQ(CodexUsageAppServerClient::environment(source, inherited), proxied);
}

TEST_F(CodexUsageAppServerClientTest, AFailedStartIsOneConnectionFailedAndNoChild) {
    struct Case {
        const char* name;
        std::function<void(CodexUsageAppServerClientOptions&, CodexUsageSource&)> change;
    };
    const std::vector<Case> cases{
        {"interval 4.9", [](auto& o, auto&) { o.refreshInterval = 4.9; }},
        {"interval NaN", [](auto& o, auto&) { o.refreshInterval = std::nan(""); }},
        {"installation changed",
         [](auto&, auto& s) { s.checkInstallation = [] { throw MorvantaCoreError::installationChanged(); }; }},
        {"missing backend", [](auto&, auto& s) { s.backendExecutable = "/nonexistent/codex"; }},
        {"unprepared profile",
         [](auto&, auto& s) {
             // A profile under another id was never prepared, so `validatePrepared` fails.
             s.paths = ProfilePaths(*Uuid::parse("44444444-4444-4444-8444-444444444444"), s.paths.baseDirectory);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = options();
        auto from = source();
        c.change(made, from);
        start("mark started\n", std::move(made), std::move(from));
        // Each failure yields exactly one connectionFailed, and no helper process starts.
        EXPECT_EQ(remaining(), std::vector<Event>{Event::unavailable(Reason::connectionFailed)});
        EXPECT_FALSE(fs::exists(paths.codexHome() / "server.pid"));
    }
    // Five seconds is enough.
    start("expect 3\nmark started\nhold\n");
    waitForMark("started");
}

TEST(UnavailableCodexUsageClient, YieldsUnsupportedProtocolAndEnds) {
    const ProfilePaths paths(Uuid::random(), "/base");
    auto stream = UnavailableCodexUsageClient().events({"/backend", paths, std::nullopt, nullptr});
    // No deadline is passed: the stream already holds its one event and its end.
    EXPECT_EQ(stream->next(), Event::unavailable(Reason::unsupportedProtocol));
    EXPECT_EQ(stream->next(), std::nullopt);
    EXPECT_TRUE(stream->ended());
}

}  // namespace
}  // namespace morvanta
