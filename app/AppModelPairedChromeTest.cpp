/*
 * Tests how AppModel routes a link from a Claude desktop profile to its paired Chrome profile.
 * Each case rebuilds a model over a scripted lifecycle service and a recording spawner, or the
 * system spawner when a test program must really run. It lists the profiles, publishes Chrome as
 * running and remembers the plan Chrome was launched with. begin runs the main thread only up to
 * the live status check, which waits on the background queue, so a case can change the catalog or
 * the state in between; finish then drains both queues. Outcomes are read from the task's bool,
 * actionError, the service's recorded calls and the spawner's recorded starts.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/AppModel.h"
#include "core/adapters/BrowserLaunchAdapters.h"
#include "core/adapters/ClaudeLaunchAdapter.h"
#include "core/adapters/ManagedBundleInspectors.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/ProfilePaths.h"
#include "core/foundation/ProfilePreparer.h"
#include "core/supervision/SanitizedEnvironment.h"
#include "platform/UniqueFd.h"
#include "platform/UnixSocket.h"
#include "testing/ProcessInspection.h"
#include "testing/ScopedEnvironmentVariable.h"
#include "testing/TempDirectory.h"
#include "testing/adapters/ChildReport.h"
#include "testing/adapters/FixtureBundle.h"
#include "testing/app/AppModelAccess.h"
#include "testing/app/AppModelHarness.h"
#include "testing/app/LifecycleDoubles.h"
#include "testing/app/ProfileFixtures.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using State = ProfileLifecycleViewState;
using RoutingCase = OAuthChromeRoutingError::Case;
using testing::AppModelAccess;
using testing::AppModelHarness;
using testing::RecordingSpawner;
using testing::ScriptedLifecycleService;
using testing::SequentialUuidSource;

// An https link the router accepts. Cases pass it through and expect it as the last argument of
// the start.
constexpr char kLink[] = "https://claude.ai/oauth/authorize?code=1";
// Published as actionError before a case runs. A start clears it, a quiet end leaves it in place,
// and a routing error replaces it.
constexpr char kEarlierFailure[] = "An earlier failure.";

// The text a routing error of this kind carries, which the tests expect actionError to show.
std::string message(RoutingCase kind) { return std::string(OAuthChromeRoutingError::kMessages.toRaw(kind)); }

// Two saved connections. Partners must sit on the same one, and moving a profile to the other
// breaks the pair.
const Uuid kConnection = SequentialUuidSource::nth(2001);
const Uuid kOtherConnection = SequentialUuidSource::nth(2002);

// Fills in the fields the router and the Chrome start read: the adapter that marks a Claude or
// Chrome profile, the bundle path and the saved connection.
AppProfile profile(std::uint64_t n, std::string name, std::string_view adapter, std::optional<Uuid> connection,
                   const fs::path& bundle) {
    AppProfile value = testing::namedProfile(std::move(name), n);
    value.adapterIdentifier = std::string(adapter);
    value.application.bundlePath = bundle.string();
    value.proxyConnectionID = connection;
    return value;
}

// The run shares its runID, the 3000th sequential id, and its root pid 4000 with snapshot(). A
// queued running snapshot therefore names the run whose plan rebuild remembered.
ProfileRunMetadata run(const AppProfile& owner) {
    ProfileRunMetadata value;
    value.profileID = owner.id;
    value.runID = SequentialUuidSource::nth(3000);
    value.rootPID = 4000;
    value.startedAt = testing::FakeClock::defaultStart;
    return value;
}

// The proxy the running Chrome was launched with, through its sidecar.
const ProfileProxyConfiguration kSidecarProxy(ProfileProxyScheme::socks5, "127.0.0.1", 41000);
// The same proxy as kSidecarProxy, written as a switch. chromeStart expects it just before the
// link.
constexpr char kSidecarSwitch[] = "--proxy-server=socks5://127.0.0.1:41000";

// The plan the real Chrome adapter makes for `owner`, whose account home is `accountHome`.
ProcessLaunchPlan chromePlan(const AppProfile& owner, const fs::path& base, const fs::path& accountHome,
                             const std::vector<ProfileEnvironmentVariable>& variables = {}) {
    CodexInstallation installation;
    installation.bundleURL = owner.application.bundlePath;
    installation.bundleIdentifier = std::string(ChromeBundleInspector::expectedBundleIdentifier);
    installation.signingTeamIdentifier = std::string(ChromeBundleInspector::expectedTeamIdentifier);
    installation.executableURL = installation.bundleURL / ChromeLaunchAdapter::executableRelativePath;
    const ChromeLaunchAdapter adapter(nullptr, nullptr, ProfilePreparer(base),
                                      [home = accountHome.string()] { return home; });
    return adapter.makeLaunchPlan(installation, ProfilePaths(owner.id, base), kSidecarProxy, variables, {}).process;
}

// The environment a start in `plan`'s environment gets: the supervisor's for that plan.
std::vector<std::string> environmentOf(const ProcessLaunchPlan& plan) {
    std::vector<std::string> entries;
    for (const auto& [name, value] : sanitizedEnvironment(currentHostEnvironment(), plan.environmentOverrides)) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

// A snapshot matching run(): the same run id, root pid, process group and start time. Only the
// state varies from case to case.
ProcessSnapshot snapshot(const AppProfile& owner, ProcessRunState state) {
    ProcessSnapshot value;
    value.profileID = owner.id;
    value.runID = SequentialUuidSource::nth(3000);
    value.rootPID = 4000;
    value.processGroupID = 4000;
    value.state = state;
    value.startedAt = testing::FakeClock::defaultStart;
    return value;
}

// Awaits a routing task and keeps its result.
Task<> keepResult(Task<bool> task, std::optional<bool>& result) { result = co_await std::move(task); }

// A Claude desktop profile "Work" and its partner, the Chrome profile "WORK" on the same
// saved connection, whose bundle holds a real executable.
class AppModelPairedChromeTest : public ::testing::Test {
protected:
    // Installs a real program at Chrome's executable path, so the executable check before the
    // start passes.
    void SetUp() override {
        chromeBundle_.addProgram(fs::path("MacOS") / "Google Chrome", "morvanta-test-report");
        rebuild();
    }
    // A fresh model, service and spawner with both profiles listed and Chrome running.
    void rebuild(std::vector<AppProfile> listed = {}) {
        // A fresh service and spawner, so each case sees only its own recorded calls.
        service_ = std::make_shared<ScriptedLifecycleService>();
        harness_.services.lifecycle = service_;
        harness_.spawner = std::make_shared<RecordingSpawner>();
        model_ = harness_.makeModel();
        // An empty list means the default pair. A case that wants an empty catalog must publish it
        // after rebuild.
        AppModelAccess::publish(model_->profiles, listed.empty() ? std::vector<AppProfile>{claude_, chrome_} : listed);
        setState(chrome_, State::running(run(chrome_)));
        // Chrome's plan is remembered for run(chrome_)'s runID. No status is queued here, so each
        // test queues what the live check should see.
        service_->rememberLaunchedPlan(chrome_.id, run(chrome_).runID, chromePlan(chrome_, base_.path(), accountHome()));
        AppModelAccess::publish(model_->actionError, std::optional<std::string>(kEarlierFailure));
    }
    // A fresh model that starts programs for real, with Chrome running on a plan that
    // carries `chromeVariables`.
    void rebuildWithSystemSpawner(const std::vector<ProfileEnvironmentVariable>& chromeVariables = {}) {
        // Unlike rebuild, this queues the running status itself and does not publish
        // kEarlierFailure.
        AppModelEnvironment environment = harness_.environment();
        environment.spawner = std::make_shared<SystemDetachedSpawner>();
        service_ = std::make_shared<ScriptedLifecycleService>();
        harness_.services.lifecycle = service_;
        model_ = std::make_unique<AppModel>(environment, base_.path(), false, harness_.services);
        AppModelAccess::publish(model_->profiles, std::vector<AppProfile>{claude_, chrome_});
        setState(chrome_, State::running(run(chrome_)));
        service_->queueStatus(snapshot(chrome_, ProcessRunState::running));
        service_->rememberLaunchedPlan(chrome_.id, run(chrome_).runID,
                                       chromePlan(chrome_, base_.path(), accountHome(), chromeVariables));
    }
    // A started program is never waited for, yet reaped once it ends: no zombie is left.
    static void expectNoChildLeft() {
        // Polls every 5 ms up to kEventWaitLimit, since the started program ends and is reaped on
        // its own schedule.
        const auto deadline = std::chrono::steady_clock::now() + testing::kEventWaitLimit;
        while (!testing::childrenOfThisProcess().empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_TRUE(testing::childrenOfThisProcess().empty());
    }
    void setState(const AppProfile& owner, State state) {
        AppModelAccess::publishEntry(model_->profileLifecycleStates, owner.id, std::move(state));
    }
    // Each drain can queue work for the other queue, so both are drained until a round runs
    // nothing.
    void finish() {
        while (harness_.background->drain() + harness_.main->drain() > 0) {
        }
    }
    // Starts routing `url` from the source profile (without one, as the public entry does)
    // and runs the main thread up to the live check.
    std::optional<bool>& begin(std::string url, std::optional<Uuid> source) {
        // Only the main queue is drained, so the task stops at the offloaded status query. finish
        // later fills the returned reference.
        result_.reset();
        // With a source, the private entry is used. Without one, openOAuthURL routes from any
        // Claude profile that has a partner.
        Task<bool> routing = source ? AppModelAccess::openURLInPairedChrome(*model_, std::move(url), source)
                                    : model_->openOAuthURL(std::move(url));
        AppModelAccess::startWorkflow(*model_, keepResult(std::move(routing), result_));
        harness_.main->drain();
        return result_;
    }
    std::optional<bool> open(std::string url, std::optional<Uuid> source) {
        begin(std::move(url), source);
        finish();
        return result_;
    }
    [[nodiscard]] fs::path chromeExecutable() const { return chromeBundle_.path() / "Contents/MacOS/Google Chrome"; }
    [[nodiscard]] fs::path accountHome() const { return applications_.path() / "account"; }
    // What a start of Chrome for `url` must run: the profile's own user data, and the
    // running Chrome's proxy switch and environment.
    [[nodiscard]] RecordingSpawner::Call chromeStart(const std::string& url) const {
        // The router's arguments with the sidecar switch placed before the link, plus the
        // environment the supervisor gives that plan. The account home must match the one rebuild
        // remembered.
        return {chromeExecutable(),
                {"--user-data-dir=" + ProfilePaths(chrome_.id, base_.path()).userData.string(),
                 "--password-store=basic", "--use-mock-keychain", kSidecarSwitch, url},
                environmentOf(chromePlan(chrome_, base_.path(), accountHome()))};
    }
    [[nodiscard]] ScriptedLifecycleService::Call statusCall() const {
        // The only service call a routed link makes: one status query on Chrome's root path.
        return {"status", chrome_.id, std::nullopt, std::nullopt, ProfilePaths(chrome_.id, base_.path()).root};
    }

    testing::TempDirectory base_;
    testing::TempDirectory applications_;
    // Declared after applications_, whose path it needs, just as harness_ comes after base_,
    // because members are initialized in declaration order.
    testing::FixtureBundle chromeBundle_{applications_.path(), "Google Chrome", {}};
    AppModelHarness harness_{base_.path()};
    std::shared_ptr<ScriptedLifecycleService> service_;
    std::unique_ptr<AppModel> model_;
    std::optional<bool> result_;
    // Names that differ only in case, on one connection: a pair the router accepts.
    const AppProfile claude_ = profile(1, "Work", ClaudeLaunchAdapter::adapterIdentifier, kConnection,
                                       applications_.path() / "Claude.app");
    const AppProfile chrome_ = profile(2, "WORK", ChromeLaunchAdapter::adapterIdentifier, kConnection,
                                       chromeBundle_.path());
};

// The handler runs on another thread and returns handled before the main thread has run anything.
// The status query, the start and the clearing of the earlier failure all wait for finish.
TEST_F(AppModelPairedChromeTest, TheBridgeIsAnsweredAtOnceAndTheLinkRoutedLaterOnTheMainThread) {
    service_->queueStatus(snapshot(chrome_, ProcessRunState::running));
    const ClaudeBrowserBridge::Handler handler = AppModelAccess::claudeBrowserBridgeHandler(*model_);

    // The main thread runs nothing meanwhile: an answer that waited for it would never come.
    std::optional<ClaudeBrowserBridgeDecision> decision;
    std::thread bridge([&] { decision = handler(claude_.id, kLink); });
    bridge.join();
    EXPECT_EQ(decision, ClaudeBrowserBridgeDecision::handled);
    EXPECT_TRUE(harness_.spawner->calls().empty());
    EXPECT_TRUE(service_->calls().empty());
    EXPECT_EQ(model_->actionError(), kEarlierFailure);

    finish();
    EXPECT_EQ(service_->calls(), std::vector<ScriptedLifecycleService::Call>{statusCall()});
    EXPECT_EQ(harness_.spawner->calls(), std::vector<RecordingSpawner::Call>{chromeStart(kLink)});
    EXPECT_EQ(model_->actionError(), std::nullopt);
}

// A real bridge on a Unix socket in a temporary directory, so the request arrives as it would from
// Claude desktop.
TEST_F(AppModelPairedChromeTest, ARealBridgeAnswersWhileTheMainThreadWaitsOnIt) {
    service_->queueStatus(snapshot(chrome_, ProcessRunState::running));
    testing::TempDirectory sockets;
    ClaudeBrowserBridge::Options options;
    options.socketDirectory = sockets.path().string();
    // The same key is given to the bridge and written into the request.
    const std::string key(64, 'a');
    ClaudeBrowserBridge bridge(claude_.id, "/shim", key, AppModelAccess::claudeBrowserBridgeHandler(*model_),
                               options);
    const std::string path = bridge.start().socketPath;

    // Claude desktop's side, served while the main thread only waits: for the reply, then
    // for the bridge to fall idle, as a bridge stop on that thread would.
    const auto deadline = std::chrono::steady_clock::now() + testing::kEventWaitLimit;
    // The socket is non-blocking, so each step gives up at the deadline instead of hanging.
    const platform::UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    ASSERT_EQ(platform::connectBefore(client.get(), *platform::unixSocketAddress(path), deadline), 0);
    const std::string request =
        std::string(R"({"v":1,"key":")") + key + R"(","url":")" + kLink + "\"}\n";
    ASSERT_EQ(platform::sendAllBefore(client.get(), request, deadline), 0);
    std::string reply;
    ASSERT_EQ(platform::receiveLineBefore(client.get(), 4096, deadline, reply), 0);
    // The reply for a link the handler took over, received before any main-thread work has run.
    EXPECT_EQ(reply, R"({"result":"pane"})");
    bridge.stop();
    bridge.waitUntilIdle();
    // Even with the bridge stopped and idle, nothing has started, since the routing task has not
    // run yet.
    EXPECT_TRUE(harness_.spawner->calls().empty());

    finish();
    EXPECT_EQ(harness_.spawner->calls(), std::vector<RecordingSpawner::Call>{chromeStart(kLink)});
}

// The handler holds the model's task context and a raw pointer to it. Once the model is reset, no
// step of any routing task runs, so the service and the spawner stay untouched.
TEST_F(AppModelPairedChromeTest, AHandlerThatOutlivesTheModelAnswersAndTouchesNothing) {
    const ClaudeBrowserBridge::Handler handler = AppModelAccess::claudeBrowserBridgeHandler(*model_);
    // One link taken while the model exists, one after it is gone; neither is routed.
    EXPECT_EQ(handler(claude_.id, kLink), ClaudeBrowserBridgeDecision::handled);
    model_.reset();
    std::optional<ClaudeBrowserBridgeDecision> decision;
    std::thread bridge([&] { decision = handler(claude_.id, kLink); });
    bridge.join();
    EXPECT_EQ(decision, ClaudeBrowserBridgeDecision::handled);

    finish();
    EXPECT_TRUE(service_->calls().empty());
    EXPECT_TRUE(harness_.spawner->calls().empty());
}

// Each case queues one status answer and may change the model between the main thread's first part
// and the background query. Every case still makes exactly one status call.
TEST_F(AppModelPairedChromeTest, ChromeMustBeLiveAndTheRouteCurrentRightBeforeTheStart) {
    AppProfile renamedChrome = chrome_;
    renamedChrome.name = "Work 2";
    AppProfile editedClaude = claude_;
    editedClaude.launchArguments = {"--verbose"};
    const std::string stoppedText = message(RoutingCase::chromeProfileNotRunning);
    const struct {
        const char* name;
        ScriptedLifecycleService::StatusOutcome status;
        // Done on the main thread while the status query runs.
        std::function<void()> meanwhile;
        bool started;
        std::optional<std::string> error;
    } cases[] = {
        {"live and still listed", snapshot(chrome_, ProcessRunState::running), {}, true, std::nullopt},
        // The published state said running; the supervisor knows better.
        {"no run any more", std::optional<ProcessSnapshot>(), {}, false, stoppedText},
        {"stopped, awaiting confirmation", snapshot(chrome_, ProcessRunState::managedGroupStoppedAwaitingConfirmation),
         {}, false, stoppedText},
        {"its root exited", snapshot(chrome_, ProcessRunState::rootExitedDescendantsRunning), {}, false, stoppedText},
        {"the query failed", MorvantaCoreError::completionNotReady(), {}, false, stoppedText},
        {"published stopped meanwhile", snapshot(chrome_, ProcessRunState::running),
         [&] { setState(chrome_, State::stopped()); }, false, stoppedText},
        {"Chrome renamed meanwhile", snapshot(chrome_, ProcessRunState::running),
         [&] { AppModelAccess::publish(model_->profiles, std::vector<AppProfile>{claude_, renamedChrome}); }, false,
         kEarlierFailure},
        {"Claude edited meanwhile", snapshot(chrome_, ProcessRunState::running),
         [&] { AppModelAccess::publish(model_->profiles, std::vector<AppProfile>{editedClaude, chrome_}); }, false,
         kEarlierFailure},
    };
    // Each case starts from a fresh model with the default pair published and Chrome running.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rebuild();
        service_->queueStatus(c.status);
        const std::optional<bool>& result = begin(kLink, claude_.id);
        EXPECT_TRUE(harness_.spawner->calls().empty()) << "nothing starts before the live check";
        // Runs after begin, so the change lands between the two route and state checks on either
        // side of the query.
        if (c.meanwhile) {
            c.meanwhile();
        }
        finish();
        // A run that is not live, or a failed query, gives chromeProfileNotRunning. A changed
        // route ends with false and leaves kEarlierFailure as it was.
        EXPECT_EQ(result, c.started);
        EXPECT_EQ(model_->actionError(), c.error);
        EXPECT_EQ(service_->calls(), std::vector<ScriptedLifecycleService::Call>{statusCall()});
        EXPECT_EQ(harness_.spawner->calls().size(), c.started ? 1U : 0U);
    }

    // A live run whose launch plan this Morvanta does not know (the plan it knows is of an
    // earlier run): nothing to start the link in.
    rebuild();
    // The plan here belongs to run 2999, while the queued snapshot reports run 3000. The expected
    // outcome is that no plan is found for the live run, so the link is refused as not running.
    service_->rememberLaunchedPlan(chrome_.id, SequentialUuidSource::nth(2999),
                                   chromePlan(chrome_, base_.path(), accountHome()));
    service_->queueStatus(snapshot(chrome_, ProcessRunState::running));
    EXPECT_EQ(open(kLink, claude_.id), false);
    EXPECT_EQ(model_->actionError(), stoppedText);
    EXPECT_TRUE(harness_.spawner->calls().empty());
}

// launchPairedChrome gets the original pair's route while the listed catalog differs. It ends
// before any status query, and actionError is cleared first to show that the quiet end sets
// nothing.
TEST_F(AppModelPairedChromeTest, ACatalogChangedSinceRoutingEndsQuietly) {
    AppProfile movedChrome = chrome_;
    movedChrome.proxyConnectionID = kOtherConnection;
    const struct {
        const char* name;
        std::vector<AppProfile> listed;
    } cases[] = {
        {"Chrome moved to another connection", {claude_, movedChrome}},
        {"Claude deleted", {chrome_}},
        {"an empty catalog", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rebuild();
        // Published after rebuild, since rebuild treats an empty list as the default pair.
        AppModelAccess::publish(model_->profiles, c.listed);
        AppModelAccess::publish(model_->actionError, std::optional<std::string>());
        std::optional<bool> result;
        AppModelAccess::startWorkflow(
            *model_, keepResult(AppModelAccess::launchPairedChrome(*model_, kLink, {claude_, chrome_}), result));
        finish();
        EXPECT_EQ(result, false);
        EXPECT_EQ(model_->actionError(), std::nullopt);
        EXPECT_TRUE(service_->calls().empty());
        EXPECT_TRUE(harness_.spawner->calls().empty());
    }
}

// Routing rules as a table. Partners are matched by name without regard to case and must share a
// saved connection. The published state must be plainly running, and only http and https links
// pass, kept exactly as given.
TEST_F(AppModelPairedChromeTest, LinksOpenOnlyInTheRunningChromeOfTheSameNameAndConnection) {
    const auto claudeOn = [&](std::optional<Uuid> connection) {
        return profile(1, "Work", ClaudeLaunchAdapter::adapterIdentifier, connection, applications_.path() / "C.app");
    };
    const auto chromeNamed = [&](std::string name, std::optional<Uuid> connection, fs::path bundle) {
        return profile(2, std::move(name), ChromeLaunchAdapter::adapterIdentifier, connection, bundle);
    };
    const fs::path bundle = chromeBundle_.path();
    const fs::path emptyBundle = applications_.path() / "Empty.app";
    fs::create_directories(emptyBundle / "Contents/MacOS");
    const std::string notRunning = message(RoutingCase::chromeProfileNotRunning);
    const std::string noPartner = message(RoutingCase::noPairedChromeProfile);
    enum class Source { claude, none, chrome };
    const struct {
        const char* name;
        AppProfile claude;
        AppProfile chrome;
        std::optional<State> chromeState;  // none: running
        std::string url;
        Source source;
        bool queried;  // reaches the live check
        std::optional<std::string> error;  // none: Chrome starts
    } cases[] = {
        {"names differing in case on one connection", claudeOn(kConnection), chromeNamed("WORK", kConnection, bundle),
         {}, kLink, Source::claude, true, {}},
        {"the same name on two connections", claudeOn(kConnection), chromeNamed("Work", kOtherConnection, bundle),
         {}, kLink, Source::claude, false, noPartner},
        {"no saved connection on either side", claudeOn({}), chromeNamed("Work", {}, bundle), {}, kLink,
         Source::claude, false, noPartner},
        {"Chrome stopped", claudeOn(kConnection), chromeNamed("Work", kConnection, bundle), State::stopped(), kLink,
         Source::claude, false, notRunning},
        {"Chrome restored after a restart", claudeOn(kConnection), chromeNamed("Work", kConnection, bundle),
         State::restoredRunning(run(chrome_), RestoredProxyStatus::available), kLink, Source::claude, false,
         notRunning},
        {"only Chrome's descendants run", claudeOn(kConnection), chromeNamed("Work", kConnection, bundle),
         State::descendantsRunning(run(chrome_)), kLink, Source::claude, false, notRunning},
        {"a scheme in capitals", claudeOn(kConnection), chromeNamed("Work", kConnection, bundle), {},
         "HTTPS://Example.COM/Path", Source::claude, true, {}},
        {"another scheme", claudeOn(kConnection), chromeNamed("Work", kConnection, bundle), {}, "file:///etc/passwd",
         Source::claude, false, message(RoutingCase::unsupportedURL)},
        {"no source profile: the first Claude profile with a partner", claudeOn(kConnection),
         chromeNamed("work", kConnection, bundle), {}, kLink, Source::none, true, {}},
        {"a source that is no Claude profile", claudeOn(kConnection), chromeNamed("Work", kConnection, bundle), {},
         kLink, Source::chrome, false, message(RoutingCase::noClaudeProfile)},
        {"a Chrome bundle without its executable", claudeOn(kConnection),
         chromeNamed("Work", kConnection, emptyBundle), {}, kLink, Source::claude, true, noPartner},
    };
    // In the empty-bundle case the status query happens before the missing executable is found,
    // which then reads as having no paired profile.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both case profiles replace the default pair, and the case's published state replaces the
        // running state rebuild set.
        rebuild({c.claude, c.chrome});
        setState(c.chrome, c.chromeState.value_or(State::running(run(c.chrome))));
        // Only cases that reach the live check queue a status. A case that stops earlier must make
        // no service call.
        if (c.queried) {
            service_->queueStatus(snapshot(c.chrome, ProcessRunState::running));
        }
        const std::optional<Uuid> source = c.source == Source::claude   ? std::optional(c.claude.id)
                                           : c.source == Source::chrome ? std::optional(c.chrome.id)
                                                                        : std::nullopt;
        // A case reports a start exactly when it expects no error.
        EXPECT_EQ(open(c.url, source), !c.error.has_value());
        EXPECT_EQ(model_->actionError(), c.error);
        EXPECT_EQ(service_->calls().size(), c.queried ? 1U : 0U);
        const auto calls = harness_.spawner->calls();
        if (c.error) {
            EXPECT_TRUE(calls.empty());
        } else {
            ASSERT_EQ(calls.size(), 1U);
            EXPECT_EQ(calls[0], chromeStart(c.url)) << "the link goes on exactly as given";
        }
    }
}

// Chrome's file is replaced by a text file with execute bits. The system spawner's ENOEXEC reaches
// actionError as a system_error naming the path, and the link is not reported as started.
TEST_F(AppModelPairedChromeTest, ChromeStartsThroughTheSystemSpawnerAndItsFailureIsShown) {
    // Executable by its mode, yet no program the system can run.
    fs::remove(chromeExecutable());
    std::ofstream(chromeExecutable()) << "not a program\n";
    fs::permissions(chromeExecutable(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec);
    rebuildWithSystemSpawner();
    EXPECT_EQ(open(kLink, claude_.id), false);
    EXPECT_EQ(model_->actionError(),
              std::system_error(ENOEXEC, std::generic_category(), "could not start " + chromeExecutable().string())
                  .what());

    // A program that writes down how it was started, and exits.
    chromeBundle_.addProgram(fs::path("MacOS") / "Google Chrome", "morvanta-test-report");
    // The report path reaches the program only through the plan's environment variables, so
    // finding it in the report shows the plan's environment was used.
    const fs::path reportPath = applications_.path() / "report";
    rebuildWithSystemSpawner({{"MORVANTA_TEST_REPORT", reportPath.string()}});
    // The new model starts without kEarlierFailure, so it is published here to see the start clear
    // it.
    AppModelAccess::publish(model_->actionError, std::optional<std::string>(kEarlierFailure));
    EXPECT_EQ(open(kLink, claude_.id), true);
    EXPECT_EQ(model_->actionError(), std::nullopt);

    ASSERT_TRUE(testing::waitForFile(reportPath));
    const testing::ChildReport report = testing::ChildReport::read(reportPath);
    EXPECT_EQ(report.arguments, chromeStart(kLink).arguments);
    EXPECT_EQ(report.environment.at("MORVANTA_TEST_REPORT"), reportPath.string());
    // The started program may find only descriptors 0 to 2 open.
    for (const int descriptor : report.descriptors) {
        EXPECT_LE(descriptor, 2) << "none of our descriptors beyond the standard streams";
    }
    expectNoChildLeft();
}

// The started Chrome is a browser of its own until it has handed the link over, and
// Chromium writes its settings at once: in the running profile's environment (its HOME and
// XDG folders), nothing lands in Morvanta's own home.
TEST_F(AppModelPairedChromeTest, TheStartedChromeWritesOnlyWhereTheRunningProfileDoes) {
    // The test process's own HOME and XDG_CONFIG_HOME point at a folder that must never come into
    // being.
    const fs::path morvantaHome = applications_.path() / "morvanta-home";
    const testing::ScopedEnvironmentVariable home("HOME", morvantaHome.string());
    const testing::ScopedEnvironmentVariable config("XDG_CONFIG_HOME", (morvantaHome / ".config").string());
    // A program that reports its home and the file it wrote.
    chromeBundle_.addProgram(fs::path("MacOS") / "Google Chrome", "morvanta-fake-chrome");
    const fs::path reportPath = applications_.path() / "report";
    rebuildWithSystemSpawner({{"MORVANTA_TEST_REPORT", reportPath.string()}});

    EXPECT_EQ(open(kLink, claude_.id), true);
    const auto text = testing::waitForFile(reportPath);
    ASSERT_TRUE(text);
    const auto report = testing::parseReport(*text);
    // The settings file is expected under the Chrome profile's config folder, not under the test
    // process's home.
    const fs::path settings =
        ProfilePaths(chrome_.id, base_.path()).config / "chromium" / "Crash Reports" / "settings.dat";
    EXPECT_EQ(testing::onlyValue(report, "home"), accountHome().string());
    EXPECT_EQ(testing::onlyValue(report, "wrote"), settings.string());
    EXPECT_TRUE(fs::exists(settings));
    EXPECT_FALSE(fs::exists(morvantaHome)) << "Chrome wrote into Morvanta's own home";
    // The arguments the program saw are the same as chromeStart's.
    EXPECT_EQ(report.at("arg"), chromeStart(kLink).arguments);
    expectNoChildLeft();
}

}  // namespace
}  // namespace morvanta
