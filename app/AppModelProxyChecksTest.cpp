/*
 * Tests of the model's two proxy checks: the library test of a saved connection and the check of
 * one profile's route. ProxyCheckTest builds a model over a fresh temporary base with recording
 * doubles: RecordingConnectionTester logs every call to the test-sidecar interface,
 * RecordingRouteProbe answers manual-proxy probes, and ObservingLifecycleService answers status
 * observations. Tests drive the model's main and background executors step by step, so each one
 * can inspect markers mid-flight and change the model while background work is pending.
 * ReplacedLinkTest adds link edits that race with a running test. RealTestSidecarTest runs the
 * real supervisor against a fake binary and requires that no child process is left behind.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/AppModel.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/ProfilePaths.h"
#include "core/foundation/ProfilePreparer.h"
#include "core/sidecar/XraySidecarSupervisor.h"
#include "testing/FailingFileWriter.h"
#include "testing/ProcessInspection.h"
#include "testing/TempDirectory.h"
#include "testing/app/ActivityJournalReading.h"
#include "testing/app/AppModelAccess.h"
#include "testing/app/AppModelHarness.h"
#include "testing/app/CatalogDoubles.h"
#include "testing/app/ProfileFixtures.h"
#include "testing/app/RouteProbeDoubles.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = ProfileActivityKind;
using State = ProfileLifecycleViewState;
using testing::AppModelAccess;
using testing::AppModelHarness;
using testing::ObservingLifecycleService;
using testing::RecordingRouteProbe;
using testing::SequentialUuidSource;

// The same identifier the model's test sidecars run for; the expected calls and paths are compared
// against it.
const Uuid kTestProfile = *Uuid::parse("00000000-0000-4000-8000-000000000031");
// A test's failure says only what happened; a refused launch also says Codex did not start.
constexpr char kReason[] = "The proxy connection could not be verified.";
// The health a refused launch leaves (written by markProxyUnavailable), which a later check must
// replace with kReason.
constexpr char kLaunchRefused[] = "The proxy connection could not be verified. Codex was not launched.";
// The description the model publishes when an observed run's identifier differs from the one it
// expected.
constexpr char kMismatch[] = "Run identifier does not match the supervised run.";
// A link the library accepts; Berlin and, in ReplacedLinkTest, Paris both store it, so an edit
// counts as a change only when its link differs from this one.
const std::string kLink = "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.com:443"
                          "?type=tcp&security=reality&encryption=none&sni=www.example.org"
                          "&flow=xtls-rprx-vision&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&fp=chrome";

// Every call a test sidecar receives, in order, answered as the test scripted.
class RecordingConnectionTester final : public VLESSConnectionTesting {
public:
    // One recorded call; fields an operation does not carry stay empty, so whole call lists
    // compare with the defaulted ==.
    struct Call {
        std::string operation;
        Uuid profileID;
        std::optional<Uuid> connectionID;
        std::optional<Uuid> generation;
        std::optional<double> interval;
        std::optional<fs::path> root;
        bool operator==(const Call&) const = default;
    };

    // Records the root of the paths handed in, which shows that the test profile's tree lies under
    // the check base.
    void initializeManagedProfile(const ProfilePaths& paths) override {
        record({"initialize", paths.profileID, {}, {}, {}, paths.root});
    }
    // Records before it may throw, so a failed start still shows as "start" in operations(), e.g.
    // {"initialize", "start"}.
    XraySidecarHandle start(const Uuid& profileID, const Uuid& connectionID, const VLESSRealityConfiguration&,
                            const ProfilePaths& paths) override {
        record({"start", profileID, connectionID, {}, {}, paths.root});
        if (startFailure) {
            throw *startFailure;
        }
        // The handle carries the fixed generation; the model must hand it back to stop(), which
        // the first test checks against tester_->generation.
        XraySidecarHandle handle;
        handle.profileID = profileID;
        handle.connectionID = connectionID;
        handle.generation = generation;
        return handle;
    }
    // Records the interval the model asked for; then throws the scripted error, or returns the
    // scripted address, where an empty optional makes the model raise a preflight failure.
    std::optional<std::string> assertHealthy(const Uuid& profileID, double minimumProbeInterval) override {
        record({"assertHealthy", profileID, {}, {}, minimumProbeInterval, {}});
        if (const auto* error = std::get_if<MorvantaCoreError>(&health)) {
            throw *error;
        }
        return std::get<std::optional<std::string>>(health);
    }
    // Records the generation it was asked to stop, so the test can see it matches the one start()
    // returned.
    void stop(const Uuid& profileID, const std::optional<Uuid>& stopped) override {
        record({"stop", profileID, {}, stopped, {}, {}});
    }
    // A true answer fails a library test with recovery required; a profile check calls this too
    // but ignores the answer.
    bool hasDurableSidecar(const Uuid& profileID, const ProfilePaths& paths) override {
        record({"hasDurableSidecar", profileID, {}, {}, {}, paths.root});
        return durableSidecarRemains;
    }

    // Every access to calls_ takes mutex_, so reads by the test never interleave with records made
    // by background work.
    [[nodiscard]] std::vector<std::string> operations() const {
        const std::lock_guard lock(mutex_);
        std::vector<std::string> names;
        for (const Call& call : calls_) {
            names.push_back(call.operation);
        }
        return names;
    }
    // Returns a copy taken under the lock, so the caller can compare it after the lock is
    // released.
    [[nodiscard]] std::vector<Call> calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

    // Fixed so expected stop calls can name it before any start has run.
    const Uuid generation = SequentialUuidSource::nth(9000);
    // When set, start() throws a copy of it after recording the call.
    std::optional<MorvantaCoreError> startFailure;
    // Either the address assertHealthy returns (possibly empty) or the error it throws; defaults
    // to a healthy answer with an address.
    std::variant<std::optional<std::string>, MorvantaCoreError> health = std::optional<std::string>("203.0.113.9");
    // What hasDurableSidecar answers after the stop; false means the record names no sidecar.
    bool durableSidecarRemains = false;

private:
    // Appends under the lock; each override calls this first, so the order of calls_ is the order
    // of the calls.
    void record(Call call) {
        const std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

using Entry = testing::JournalEntry;

// A run of the owner whose identifiers follow n: n = 1 gives run nth(3001) and root PID 4001, n =
// 2 gives nth(3002) and 4002, so two values of n always differ in runID, which the mismatch case
// relies on.
ProfileRunMetadata runOf(const Uuid& owner, std::uint64_t n) {
    ProfileRunMetadata value;
    value.profileID = owner;
    value.runID = SequentialUuidSource::nth(3000 + n);
    value.rootPID = static_cast<std::int32_t>(4000 + n);
    value.startedAt = testing::FakeClock::defaultStart;
    return value;
}

// A model over a loaded catalog of VLESS and manual-proxy profiles, with a recording
// tester, route probe and lifecycle observation, driven step by step.
class ProxyCheckTest : public ::testing::Test {
public:
    // Every test starts from a fresh model; looping tests call fresh() again for each case.
    void SetUp() override { fresh(); }

    // A new model over a new base, with new doubles.
    void fresh() {
        // The old model goes first, before the harness and directory it was built over are
        // replaced.
        model_.reset();
        base_ = std::make_unique<testing::TempDirectory>();
        harness_ = std::make_unique<AppModelHarness>(base_->path());
        tester_ = std::make_shared<RecordingConnectionTester>();
        probe_ = std::make_shared<RecordingRouteProbe>();
        lifecycle_ = std::make_shared<ObservingLifecycleService>();
        // The doubles are installed before makeModel, so the model captures these instances and
        // not the harness defaults.
        harness_->services.proxyTester = tester_;
        harness_->services.networkRouteTester = probe_;
        harness_->services.lifecycle = lifecycle_;
        model_ = harness_->makeModel();
        // Only Berlin is stored; goneID_ is never created, so missing_ points at a connection the
        // library does not hold.
        library().create(berlinID_, "Berlin", kLink);
        // The model finds a profile's connection only through this published list, so it must
        // mirror what the library holds.
        AppModelAccess::publish(model_->proxyConnections, library().load().connections);
        AppModelAccess::publish(model_->catalogState, CatalogViewState::loaded());
        // This order is the order in which a full status refresh observes the profiles, as the
        // refresh case expects.
        AppModelAccess::publish(model_->profiles, std::vector<AppProfile>{vless_, missing_, manual_, system_});
        // Each profile's tree must exist before its journal can be written.
        for (const AppProfile& listed : model_->profiles()) {
            prepare(listed);
        }
    }
    // The profile's private tree, where its journal goes.
    void prepare(const AppProfile& owner) const {
        // Prepares the profile's own tree under the base, not the test profile's tree under the
        // check base.
        ProfilePreparer(base_->path()).prepare(ProfilePaths(owner.id, base_->path()));
    }

    // The repository the model itself uses, so links created here are what the model's tests read.
    VLESSConnectionRepository& library() { return *AppModelAccess::proxyRepository(*model_); }

    // A profile routed through a saved connection, with no manual proxy.
    static AppProfile vlessProfile(const std::string& name, std::uint64_t n, const Uuid& connection) {
        AppProfile value = testing::namedProfile(name, n);
        value.proxyConnectionID = connection;
        return value;
    }
    // A profile with a manual proxy at proxy.example:3128 and no saved connection.
    static AppProfile manualProfile(const std::string& name, std::uint64_t n, ProfileProxyScheme scheme) {
        AppProfile value = testing::namedProfile(name, n);
        value.proxy = ProfileProxyConfiguration(scheme, "proxy.example", 3128);
        return value;
    }

    // Publishes one profile's state without touching the others.
    void setState(const AppProfile& owner, State state) {
        AppModelAccess::publishEntry(model_->profileLifecycleStates, owner.id, std::move(state));
    }
    // Empty when no state was published for the profile.
    [[nodiscard]] std::optional<State> state(const AppProfile& owner) const {
        return AppModelAccess::entry(model_->profileLifecycleStates, owner.id);
    }
    // The stored entry only; unlike model_->proxyHealth, this is empty when nothing is stored.
    [[nodiscard]] std::optional<ProfileProxyHealth> health(const AppProfile& owner) const {
        return AppModelAccess::entry(model_->profileProxyHealth, owner.id);
    }
    // Empty when the connection has no recorded result.
    [[nodiscard]] std::optional<std::string> result(const Uuid& connection) const {
        const auto found = model_->proxyConnectionTestResults().find(connection);
        return found == model_->proxyConnectionTestResults().end() ? std::nullopt : std::optional(found->second);
    }
    // Reads 0 for a profile with no stored revision, as the model's runtime refresh does.
    [[nodiscard]] std::uint64_t revision(const AppProfile& owner) const {
        const auto found = AppModelAccess::lifecycleRevisions(*model_).find(owner.id);
        return found == AppModelAccess::lifecycleRevisions(*model_).end() ? 0 : found->second;
    }

    // Starts a workflow and runs the main thread up to its first background step.
    void begin(Task<> workflow) {
        // Main drain only: the workflow runs to its first offload and that work stays queued, so
        // markers and interim health can be inspected before the outcome.
        AppModelAccess::startWorkflow(*model_, std::move(workflow));
        harness_->main->drain();
    }
    // Loops until neither executor had anything to run: finished background work posts its
    // continuation to main, and main may queue more, such as a journal write.
    void finish() {
        while (harness_->background->drain() + harness_->main->drain() > 0) {
        }
    }
    // Runs a workflow and everything it queues to the end.
    void run(Task<> workflow) {
        begin(std::move(workflow));
        finish();
    }
    // The profile's journal once every pending write is done.
    std::vector<Entry> entries(const AppProfile& owner) {
        // Journal writes run on the background executor, so pending work is finished before
        // reading.
        finish();
        std::vector<Entry> found;
        // Each event is reduced to its kind, name and detail, so expected entries need no
        // timestamps.
        for (const ProfileActivityEvent& event : testing::activityJournalEvents(base_->path(), owner.id)) {
            found.push_back(Entry::of(event));
        }
        return found;
    }
    // The check base is the "XrayChecks" directory of the base; the first library test asserts
    // this layout.
    [[nodiscard]] fs::path testProfileRoot() const {
        return ProfilePaths(kTestProfile, base_->path() / "XrayChecks").root;
    }
    // The fake clock's reading; health stamped at the outcome equals this when the clock did not
    // move afterwards.
    [[nodiscard]] std::chrono::system_clock::time_point now() const { return harness_->clock->now(); }

    // Replaced by fresh() for every case, together with the harness, doubles and model below.
    std::unique_ptr<testing::TempDirectory> base_;
    std::unique_ptr<AppModelHarness> harness_;
    std::shared_ptr<RecordingConnectionTester> tester_;
    std::shared_ptr<RecordingRouteProbe> probe_;
    std::shared_ptr<ObservingLifecycleService> lifecycle_;
    std::unique_ptr<AppModel> model_;
    // The one connection fresh() stores in the library.
    const Uuid berlinID_ = SequentialUuidSource::nth(2001);
    // Never stored, so a profile on it has no connection to test.
    const Uuid goneID_ = SequentialUuidSource::nth(2002);
    // A profile on Berlin.
    const AppProfile vless_ = vlessProfile("Dev", 1, berlinID_);
    // A profile whose connection is missing from the library.
    const AppProfile missing_ = vlessProfile("Orphan", 2, goneID_);
    // A profile with a SOCKS5 manual proxy.
    const AppProfile manual_ = manualProfile("Office", 3, ProfileProxyScheme::socks5);
    // A profile on the system route: neither a proxy nor a connection.
    const AppProfile system_ = testing::namedProfile("Plain", 4);
};

// --- The library test ---

TEST_F(ProxyCheckTest, ALibraryTestStartsAndStopsTheFixedTestProfilesSidecarAndTouchesNoProfile) {
    // A stopped profile on Berlin would be checked through a test sidecar, so the ignored profile
    // check below would show in the tester's calls if it ran.
    setState(vless_, State::stopped());
    // An old result, an old alert and an older health, to see what the test clears and what it
    // leaves alone.
    AppModelAccess::publish(model_->proxyConnectionTestResults, AppModel::Map<std::string>{{berlinID_, "Unavailable"}});
    AppModelAccess::publish(model_->proxyConnectionError, std::optional<std::string>("An older failure."));
    const ProfileProxyHealth earlier = ProfileProxyHealth::unavailable("Earlier.", now() - 1h);
    AppModelAccess::publish(model_->profileProxyHealth, AppModel::Map<ProfileProxyHealth>{{vless_.id, earlier}});

    // Only the main-thread part runs: the marker is set and the old result erased before the
    // sidecar work is queued.
    begin(model_->testProxyConnection(berlinID_));
    // The old result goes at once; the marker holds the connection until the outcome.
    EXPECT_EQ(model_->testingProxyConnectionID(), berlinID_);
    EXPECT_EQ(result(berlinID_), std::nullopt);
    // A second test, and a profile check, wait for this one: they do nothing.
    begin(model_->testProxyConnection(berlinID_));
    begin(model_->testProxyConnectionFor(vless_.id));
    EXPECT_EQ(model_->testingProfileProxyID(), std::nullopt);
    finish();

    using Call = RecordingConnectionTester::Call;
    const fs::path root = testProfileRoot();
    // Four calls and no assertHealthy: the library variant stops right after the start and then
    // asks whether the record still names a sidecar.
    EXPECT_EQ(tester_->calls(), (std::vector<Call>{
                                    {"initialize", kTestProfile, {}, {}, {}, root},
                                    {"start", kTestProfile, berlinID_, {}, {}, root},
                                    {"stop", kTestProfile, {}, tester_->generation, {}, {}},
                                    {"hasDurableSidecar", kTestProfile, {}, {}, {}, root},
                                }));
    // The test profile's tree sits under the check base's Profiles directory, named by the fixed
    // identifier.
    EXPECT_EQ(root, base_->path() / "XrayChecks" / "Profiles" / "00000000-0000-4000-8000-000000000031");
    // The preparer built the test profile's tree before the sidecar started.
    EXPECT_TRUE(fs::is_directory(ProfilePaths(kTestProfile, base_->path() / "XrayChecks").logs));
    EXPECT_EQ(model_->testingProxyConnectionID(), std::nullopt);
    // A success records the available text and clears the old alert.
    EXPECT_EQ(result(berlinID_), "Available");
    EXPECT_EQ(model_->proxyConnectionError(), std::nullopt);
    // No profile's health, and no journal, even of the profile on that connection.
    EXPECT_EQ(health(vless_), earlier);
    EXPECT_TRUE(entries(vless_).empty());
    // A library test never asks the lifecycle service for any status.
    EXPECT_TRUE(lifecycle_->observations().empty());
}

TEST_F(ProxyCheckTest, AFailedLibraryTestRecordsUnavailableWithItsOwnText) {
    // An empty error means the message is only checked to name the check base's path.
    struct Case {
        std::string name;
        std::function<void(ProxyCheckTest&)> arrange;
        Uuid connection;
        std::string error;
        std::vector<std::string> operations;
    };
    // Each case fails at a different step, and operations lists what reached the tester: an
    // unknown connection fails when its configuration is read, and a file at the check base fails
    // while the tree is prepared, both before the tester is touched.
    const std::vector<Case> cases{
        {"the link cannot be read", [](ProxyCheckTest&) {}, goneID_,
         "The selected proxy connection no longer exists.", {}},
        {"the check base is not a directory",
         [](ProxyCheckTest& test) { std::ofstream(test.base_->path() / "XrayChecks") << "not a directory"; },
         berlinID_, "", {}},
        {"the sidecar does not start",
         [](ProxyCheckTest& test) { test.tester_->startFailure = MorvantaCoreError::xrayUnavailable(); },
         berlinID_, MorvantaCoreError::xrayUnavailable().errorDescription(), {"initialize", "start"}},
        // The supervisor's preflight failure speaks of a launch; the test launched nothing.
        {"the sidecar cannot verify its route",
         [](ProxyCheckTest& test) { test.tester_->startFailure = MorvantaCoreError::proxyPreflightFailed(); },
         berlinID_, kReason, {"initialize", "start"}},
        {"the record still names a sidecar after the stop",
         [](ProxyCheckTest& test) { test.tester_->durableSidecarRemains = true; }, berlinID_,
         "Profile 00000000-0000-4000-8000-000000000031 requires recovery before launch.",
         {"initialize", "start", "stop", "hasDurableSidecar"}},
    };
    // Each case gets a fresh model, so no result, alert or recorded call leaks between cases.
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        fresh();
        // Failures are alerted only while Settings is shown, so every case stays there to see the
        // message.
        model_->section.set(AppSection::settings);
        each.arrange(*this);

        // The failure comes back as the work's error; the model publishes it after the work ends.
        run(model_->testProxyConnection(each.connection));
        EXPECT_EQ(result(each.connection), "Unavailable");
        ASSERT_TRUE(model_->proxyConnectionError().has_value());
        if (each.error.empty()) {
            EXPECT_NE(model_->proxyConnectionError()->find("XrayChecks"), std::string::npos)
                << *model_->proxyConnectionError();
        } else {
            EXPECT_EQ(model_->proxyConnectionError(), each.error);
        }
        EXPECT_EQ(tester_->operations(), each.operations);
        EXPECT_EQ(model_->testingProxyConnectionID(), std::nullopt);
        // The library test fails without writing any profile's health.
        EXPECT_TRUE(model_->profileProxyHealth().empty());
    }
}

// The library's alert answers a test while its page is shown. A test that ends after the user
// left keeps its result on its row; the Settings page opened later raises nothing.
TEST_F(ProxyCheckTest, ALibraryTestsFailureIsAlertedOnlyWhileTheSettingsPageIsShown) {
    // meanwhile holds the sections shown, in order, after the test began and before it ends;
    // alerted is whether its failure raises the library's alert.
    struct Case {
        std::string name;
        std::vector<AppSection> meanwhile;
        bool alerted;
    };
    const std::vector<Case> cases{
        {"stayed on Settings", {}, true},
        {"left Settings", {AppSection::profiles}, false},
        {"left and came back", {AppSection::activity, AppSection::settings}, true},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        fresh();
        // A failing start makes every case end in a failure, so only the section decides the
        // alert.
        tester_->startFailure = MorvantaCoreError::xrayUnavailable();
        model_->section.set(AppSection::settings);

        // The sidecar work stays queued until finish(), so the section changes below happen while
        // the test runs.
        begin(model_->testProxyConnection(berlinID_));
        // What counts is the section shown when the outcome arrives: leaving and coming back ends
        // on Settings and is alerted.
        for (const AppSection section : each.meanwhile) {
            model_->section.set(section);
        }
        finish();
        EXPECT_EQ(result(berlinID_), "Unavailable");
        EXPECT_EQ(model_->proxyConnectionError().has_value(), each.alerted);
        // Opening Settings afterwards raises nothing: the failure was not kept for a later visit.
        if (!each.alerted) {
            model_->section.set(AppSection::settings);
            EXPECT_EQ(model_->proxyConnectionError(), std::nullopt);
        }
    }
}

// --- Choosing how a profile is checked ---

TEST_F(ProxyCheckTest, AProfileIsCheckedByItsStateAndRoute) {
    // refresh is the full status refresh, sidecar the test-sidecar check, runtime the
    // single-profile observation.
    enum class Method { refresh, sidecar, runtime };
    struct Case {
        std::string name;
        std::optional<State> state;
        Method method;
    };
    // The run the running-like states carry; each case uses the same one.
    const ProfileRunMetadata current = runOf(vless_.id, 1);
    // Only awaiting confirmation, stopped, and a failed launch with no run go to a test sidecar; a
    // failed launch that has a run, like every other state, goes to the runtime observation.
    const std::vector<Case> cases{
        {"running", State::running(current), Method::refresh},
        {"restored running", State::restoredRunning(current, RestoredProxyStatus::available), Method::refresh},
        {"descendants running", State::descendantsRunning(current), Method::refresh},
        {"awaiting confirmation", State::awaitingConfirmation(current), Method::sidecar},
        {"stopped", State::stopped(), Method::sidecar},
        {"failed launch without a run", State::failed({"No.", ProfileLifecycleRetry::launch, std::nullopt}),
         Method::sidecar},
        {"failed launch with a run", State::failed({"No.", ProfileLifecycleRetry::launch, current}), Method::runtime},
        {"failed stop", State::failed({"No.", ProfileLifecycleRetry::stop, current}), Method::runtime},
        {"failed without a retry", State::failed({"No.", std::nullopt, std::nullopt}), Method::runtime},
        {"stopping", State::stopping(current), Method::runtime},
        {"confirming", State::confirming(current), Method::runtime},
        {"recovery required", State::recoveryRequired("Recover."), Method::runtime},
        {"status unavailable", State::statusUnavailable("Unknown."), Method::runtime},
        {"launching", State::launching(), Method::runtime},
        {"recovering", State::recovering(), Method::runtime},
        {"no state yet", std::nullopt, Method::runtime},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        fresh();
        // The service answers with the published state, so a runtime refresh finds nothing moved
        // and publishes its observation.
        if (each.state) {
            setState(vless_, *each.state);
            lifecycle_->answer(vless_.id, *each.state);
        }

        // The markers are read while the chosen work is still queued; only the sidecar check sets
        // them.
        begin(model_->testProxyConnectionFor(vless_.id));
        const bool markedProfile = model_->testingProfileProxyID() == vless_.id;
        const bool markedConnection = model_->testingProxyConnectionID() == berlinID_;
        // finish() clears the markers again, so they are sampled before it.
        finish();

        // Collects which profiles the lifecycle service was asked about, in order.
        std::vector<Uuid> observed;
        for (const auto& observation : lifecycle_->observations()) {
            observed.push_back(observation.profileID);
        }
        switch (each.method) {
            // The full refresh observes every listed profile, in the fixture's order.
            case Method::refresh:
                // Every listed profile's status, and neither marker.
                EXPECT_EQ(observed, (std::vector<Uuid>{vless_.id, missing_.id, manual_.id, system_.id}));
                EXPECT_FALSE(markedProfile || markedConnection);
                EXPECT_TRUE(tester_->calls().empty());
                break;
            // A sidecar check asks nothing of the lifecycle service and runs the profile-check
            // sequence, including assertHealthy.
            case Method::sidecar:
                EXPECT_TRUE(observed.empty());
                EXPECT_TRUE(markedProfile && markedConnection);
                EXPECT_EQ(tester_->operations(), (std::vector<std::string>{"initialize", "start", "assertHealthy",
                                                                          "stop", "hasDurableSidecar"}));
                // Stamped with now() because the clock did not move during the check.
                EXPECT_EQ(health(vless_), ProfileProxyHealth::available("203.0.113.9", now()));
                break;
            // The runtime path observes only this profile and leaves its proxy health unset.
            case Method::runtime:
                EXPECT_EQ(observed, std::vector<Uuid>{vless_.id});
                EXPECT_FALSE(markedProfile || markedConnection);
                EXPECT_TRUE(tester_->calls().empty());
                EXPECT_EQ(health(vless_), std::nullopt);
                break;
        }
        // None of these profiles has a manual proxy, so the route probe is never used.
        EXPECT_TRUE(probe_->probed().empty());
    }
}

TEST_F(ProxyCheckTest, NothingIsCheckedOnTheSystemRouteOrDuringALifecycleOperation) {
    // The system profile has neither a proxy nor a connection, so its check returns at once.
    setState(system_, State::stopped());
    run(model_->testProxyConnectionFor(system_.id));
    // An identifier no listed profile has returns before anything is marked.
    run(model_->testProxyConnectionFor(SequentialUuidSource::nth(1999)));
    setState(vless_, State::stopped());
    (void)AppModelAccess::beginLifecycleOperation(*model_, vless_.id);
    run(model_->testProxyConnectionFor(vless_.id));

    // None of the three calls left health or reached any double.
    EXPECT_TRUE(model_->profileProxyHealth().empty());
    EXPECT_TRUE(tester_->calls().empty());
    EXPECT_TRUE(probe_->probed().empty());
    EXPECT_TRUE(lifecycle_->observations().empty());
}

// --- The check of a profile that is not running ---

TEST_F(ProxyCheckTest, AStoppedVLESSProfileIsVerifiedThroughATestSidecar) {
    // A stopped VLESS profile is checked through a test sidecar.
    setState(vless_, State::stopped());
    // A refused launch leaves an unavailable health and a notified failure that a success must
    // clear.
    AppModelAccess::markProxyUnavailable(*model_, vless_, false);
    AppModelAccess::publish(model_->proxyConnectionError, std::optional<std::string>("An older failure."));
    // Precondition: the notified failure is there before the check.
    ASSERT_TRUE(AppModelAccess::notifiedProxyFailures(*model_).contains(vless_.id));
    // markProxyUnavailable may itself journal, so the count before the check is the baseline.
    const std::size_t entriesBefore = entries(vless_).size();
    // A record still active after the stop does not fail a profile check.
    tester_->durableSidecarRemains = true;

    // The markers and the checking health are set before the sidecar work is queued.
    begin(model_->testProxyConnectionFor(vless_.id));
    EXPECT_EQ(model_->testingProfileProxyID(), vless_.id);
    EXPECT_EQ(model_->testingProxyConnectionID(), berlinID_);
    EXPECT_EQ(health(vless_), ProfileProxyHealth::checking());
    // The health is stamped when the outcome is applied, so it carries the advanced time and not
    // the time the check began.
    harness_->clock->advance(3s);
    finish();

    // The health the start recorded, asked for with the largest finite interval.
    const std::vector<RecordingConnectionTester::Call> calls = tester_->calls();
    // Five calls: initialize, start, assertHealthy, stop, hasDurableSidecar.
    ASSERT_EQ(calls.size(), 5U);
    // The largest interval makes assertHealthy return the health recorded at start, with no second
    // probe.
    EXPECT_EQ(calls[2].interval, std::numeric_limits<double>::max());
    EXPECT_EQ(calls[2].profileID, kTestProfile);
    // The sidecar starts in the test profile's tree, not in the checked profile's.
    EXPECT_EQ(calls[1].root, testProfileRoot());
    EXPECT_EQ(model_->testingProfileProxyID(), std::nullopt);
    EXPECT_EQ(model_->testingProxyConnectionID(), std::nullopt);
    EXPECT_EQ(health(vless_), ProfileProxyHealth::available("203.0.113.9", now()));
    EXPECT_EQ(result(berlinID_), "Available");
    // The library's alert is the library's: a profile's check neither raises nor clears it.
    EXPECT_EQ(model_->proxyConnectionError(), "An older failure.");
    // Only a success removes the profile from the notified failures.
    EXPECT_FALSE(AppModelAccess::notifiedProxyFailures(*model_).contains(vless_.id));
    const std::vector<Entry> journal = entries(vless_);
    // Exactly one new entry, named by the connection's name.
    ASSERT_EQ(journal.size(), entriesBefore + 1);
    EXPECT_EQ(journal.back(),
              (Entry{Kind::proxyConnectionAvailable, "Berlin", "Proxy connection verified. External IP: 203.0.113.9"}));
    // The check changes no lifecycle state and raises no incident.
    EXPECT_EQ(state(vless_), State::stopped());
}

TEST_F(ProxyCheckTest, AnyFailedVLESSCheckPublishesThePreflightReason) {
    struct Case {
        std::string name;
        std::function<void(RecordingConnectionTester&)> arrange;
        std::vector<std::string> operations;
    };
    // The full sequence of a profile check that got past the start.
    const std::vector<std::string> all{"initialize", "start", "assertHealthy", "stop", "hasDurableSidecar"};
    // The start throws; the sidecar answers with no address, which the model turns into a
    // preflight failure; or assertHealthy throws. All three publish the same reason.
    const std::vector<Case> cases{
        {"the start fails",
         [](RecordingConnectionTester& tester) { tester.startFailure = MorvantaCoreError::xrayUnavailable(); },
         {"initialize", "start"}},
        {"the sidecar reports no address",
         [](RecordingConnectionTester& tester) { tester.health = std::optional<std::string>(); }, all},
        {"the sidecar is disconnected",
         [](RecordingConnectionTester& tester) { tester.health = MorvantaCoreError::proxyDisconnected(); }, all},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        fresh();
        // Stopped, so the check goes through a test sidecar.
        setState(vless_, State::stopped());
        // A refused launch says so; the check that follows replaces it with its own text.
        AppModelAccess::markProxyUnavailable(*model_, vless_, false);
        // Precondition: the refused launch's text is on the profile before the check replaces it.
        EXPECT_EQ(health(vless_), ProfileProxyHealth::unavailable(kLaunchRefused, now()));
        const std::size_t entriesBefore = entries(vless_).size();
        // Scripted after markProxyUnavailable, so only the check meets the failure.
        each.arrange(*tester_);

        run(model_->testProxyConnectionFor(vless_.id));
        EXPECT_EQ(tester_->operations(), each.operations);
        EXPECT_EQ(health(vless_), ProfileProxyHealth::unavailable(kReason, now()));
        EXPECT_EQ(result(berlinID_), "Unavailable");
        // A profile's failure never reaches the library's alert.
        EXPECT_EQ(model_->proxyConnectionError(), std::nullopt);
        // A failed check leaves the announced failure as it was.
        EXPECT_TRUE(AppModelAccess::notifiedProxyFailures(*model_).contains(vless_.id));
        const std::vector<Entry> journal = entries(vless_);
        ASSERT_EQ(journal.size(), entriesBefore + 1);
        // The journal gets the short reason, not the refused-launch text.
        EXPECT_EQ(journal.back(), (Entry{Kind::proxyConnectionUnavailable, "Berlin", kReason}));
    }
}

TEST_F(ProxyCheckTest, AProfileWhoseConnectionIsMissingFailsAtOnce) {
    // Stopped, but its connection is not in the library, so neither background branch runs and the
    // empty outcome is applied in the same turn.
    setState(missing_, State::stopped());
    begin(model_->testProxyConnectionFor(missing_.id));
    // No background step: the outcome is applied in the same turn.
    EXPECT_EQ(harness_->background->due(), 1U) << "only the journal write is queued";
    // Both markers are set and cleared again within the same main-thread turn.
    EXPECT_EQ(model_->testingProfileProxyID(), std::nullopt);
    EXPECT_EQ(model_->testingProxyConnectionID(), std::nullopt);
    EXPECT_EQ(health(missing_), ProfileProxyHealth::unavailable(kReason, now()));
    EXPECT_EQ(result(goneID_), "Unavailable");
    EXPECT_EQ(model_->proxyConnectionError(), std::nullopt);
    // With no connection found and no manual proxy, the journal names the generic "Proxy
    // endpoint".
    EXPECT_EQ(entries(missing_), (std::vector<Entry>{{Kind::proxyConnectionUnavailable, "Proxy endpoint", kReason}}));
    // The tester was never reached.
    EXPECT_TRUE(tester_->calls().empty());
}

// A profile's failed check is that profile's news: its health says it on the card and in
// the inspector. The library's alert, on the Settings page, names no profile, so it must not
// carry it: neither at once, nor when Settings opens later, nor after the profile is gone.
TEST_F(ProxyCheckTest, AFailedProfileCheckShowsOnTheProfileAndNeverInTheLibrarysAlert) {
    // arrange scripts the failure and returns the profile to check.
    struct Case {
        std::string name;
        std::function<const AppProfile&(ProxyCheckTest&)> arrange;
    };
    // A failing test-sidecar start, a missing connection, and a manual proxy whose probe fails.
    const std::vector<Case> cases{
        {"the test sidecar does not start",
         [](ProxyCheckTest& test) -> const AppProfile& {
             test.tester_->startFailure = MorvantaCoreError::xrayUnavailable();
             return test.vless_;
         }},
        {"the saved connection is gone", [](ProxyCheckTest& test) -> const AppProfile& { return test.missing_; }},
        {"the manual proxy does not answer",
         [](ProxyCheckTest& test) -> const AppProfile& {
             test.probe_->failure = MorvantaCoreError::proxyPreflightFailed();
             return test.manual_;
         }},
    };
    for (const Case& each : cases) {
        // Each case runs both with the profiles page and with Settings shown, since the library
        // test does alert on Settings.
        for (const AppSection shown : {AppSection::profiles, AppSection::settings}) {
            SCOPED_TRACE(each.name + " on " + std::string(kAppSectionTable.toRaw(shown)));
            fresh();
            const AppProfile& checked = each.arrange(*this);
            // Stopped, so the VLESS profile goes to a test sidecar; the manual profile is probed
            // in any state.
            setState(checked, State::stopped());
            model_->section.set(shown);

            run(model_->testProxyConnectionFor(checked.id));
            EXPECT_EQ(health(checked), ProfileProxyHealth::unavailable(kReason, now()));
            // What the card and inspector read gives the same failure as the stored entry.
            EXPECT_EQ(model_->proxyHealth(checked), ProfileProxyHealth::unavailable(kReason, now()));
            EXPECT_EQ(model_->proxyConnectionError(), std::nullopt);

            // Leaving Settings and opening it again raises nothing that was held back.
            model_->section.set(AppSection::profiles);
            model_->section.set(AppSection::settings);
            EXPECT_EQ(model_->proxyConnectionError(), std::nullopt);
            // The profile is then removed from the list, and a later Settings visit still raises
            // nothing.
            AppModelAccess::publish(model_->profiles, std::vector<AppProfile>{system_});
            model_->section.set(AppSection::profiles);
            model_->section.set(AppSection::settings);
            // Any queued work runs before the last check.
            finish();
            EXPECT_EQ(model_->proxyConnectionError(), std::nullopt);
        }
    }
}

TEST_F(ProxyCheckTest, AManualProxyIsProbedInAnyStateAndJournalledByItsScheme) {
    struct Case {
        ProfileProxyScheme scheme;
        std::string name;
        bool fails;
    };
    // The expected names are the scheme's display name followed by " endpoint", which is how the
    // journal names a manual proxy.
    const std::vector<Case> cases{
        {ProfileProxyScheme::socks5, "SOCKS5 endpoint", false},
        {ProfileProxyScheme::https, "HTTPS endpoint", true},
        {ProfileProxyScheme::http, "HTTP endpoint", false},
    };
    // Starts past the fixture's numbers; ++n gives 11, 12 and 13, so each added profile has its
    // own identifier.
    std::uint64_t n = 10;
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // No fresh() here: each case adds one more profile to the same model.
        const AppProfile office = manualProfile("Office " + each.name, ++n, each.scheme);
        std::vector<AppProfile> listed = model_->profiles();
        listed.push_back(office);
        AppModelAccess::publish(model_->profiles, listed);
        prepare(office);
        // Even a running manual-proxy profile is probed directly.
        setState(office, State::running(runOf(office.id, n)));
        // Cleared again for passing cases, so an earlier case's failure does not carry over.
        probe_->failure = each.fails ? std::optional(MorvantaCoreError::proxyPreflightFailed()) : std::nullopt;

        begin(model_->testProxyConnectionFor(office.id));
        // Only the profile marker is set; the connection marker belongs to a test of a saved
        // connection.
        EXPECT_EQ(model_->testingProfileProxyID(), office.id);
        EXPECT_EQ(model_->testingProxyConnectionID(), std::nullopt);
        finish();

        // The probe received this profile's own proxy configuration.
        EXPECT_EQ(probe_->probed().back(), *office.proxy);
        if (each.fails) {
            EXPECT_EQ(health(office), ProfileProxyHealth::unavailable(kReason, now()));
            EXPECT_EQ(entries(office), (std::vector<Entry>{{Kind::proxyConnectionUnavailable, each.name, kReason}}));
        } else {
            // The address is the one the probe double answers with.
            EXPECT_EQ(health(office), ProfileProxyHealth::available("198.51.100.20", now()));
            EXPECT_EQ(entries(office),
                      (std::vector<Entry>{{Kind::proxyConnectionAvailable, each.name,
                                           "Proxy connection verified. External IP: 198.51.100.20"}}));
        }
    }
    // A manual proxy has no connection to record a result for.
    EXPECT_TRUE(model_->proxyConnectionTestResults().empty());
    // Manual probes never use the lifecycle service or the test sidecar.
    EXPECT_TRUE(lifecycle_->observations().empty());
    EXPECT_TRUE(tester_->calls().empty());
}

TEST_F(ProxyCheckTest, AnOutcomeThatArrivesAfterTheProfileMovedIsDropped) {
    // meanwhile changes the model while the check's work is pending; health is what must be stored
    // afterwards.
    struct Case {
        std::string name;
        std::function<void(ProxyCheckTest&)> meanwhile;
        std::optional<ProfileProxyHealth> health;
    };
    // A health set by another part of the model, which the dropped outcome must not overwrite.
    const ProfileProxyHealth replaced = ProfileProxyHealth::unavailable("Set meanwhile.", testing::FakeClock::defaultStart);
    // The first four leave the checking health behind, which is turned to unverified; in the last,
    // an operation makes the outcome stale, but the health is no longer checking, so it stays as
    // that part set it.
    const std::vector<Case> cases{
        {"a launch began",
         [](ProxyCheckTest& test) {
             (void)AppModelAccess::beginLifecycleOperation(*test.model_, test.vless_.id);
             test.setState(test.vless_, State::launching());
         },
         ProfileProxyHealth::unverified()},
        {"the profile was edited",
         [](ProxyCheckTest& test) {
             AppProfile renamed = test.vless_;
             renamed.name = "Dev renamed";
             AppModelAccess::publish(test.model_->profiles, std::vector<AppProfile>{renamed});
         },
         ProfileProxyHealth::unverified()},
        {"the profile was deleted",
         [](ProxyCheckTest& test) { AppModelAccess::publish(test.model_->profiles, std::vector<AppProfile>{}); },
         ProfileProxyHealth::unverified()},
        {"the state changed", [](ProxyCheckTest& test) { test.setState(test.vless_, State::checking()); },
         ProfileProxyHealth::unverified()},
        {"another part set the health",
         [&replaced](ProxyCheckTest& test) {
             (void)AppModelAccess::beginLifecycleOperation(*test.model_, test.vless_.id);
             AppModelAccess::publish(test.model_->profileProxyHealth,
                                     AppModel::Map<ProfileProxyHealth>{{test.vless_.id, replaced}});
         },
         replaced},
    };
    // Each case starts from a fresh model.
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        fresh();
        setState(vless_, State::stopped());

        // The test-sidecar work stays queued while meanwhile changes the model.
        begin(model_->testProxyConnectionFor(vless_.id));
        each.meanwhile(*this);
        // The outcome arrives after the change and is dropped.
        finish();

        EXPECT_EQ(health(vless_), each.health);
        // The markers are cleared even for a dropped outcome.
        EXPECT_EQ(model_->testingProfileProxyID(), std::nullopt);
        EXPECT_EQ(model_->testingProxyConnectionID(), std::nullopt);
        // No result, alert or journal entry comes from a stale check.
        EXPECT_EQ(result(berlinID_), std::nullopt);
        EXPECT_EQ(model_->proxyConnectionError(), std::nullopt);
        EXPECT_TRUE(entries(vless_).empty());
    }
}

// --- A replaced link ---

// Awaits an action and keeps its result for the test.
Task<> keepResult(Task<bool> action, std::optional<bool>* result) {
    *result = co_await std::move(action);
}

// "Berlin" holds Dev and Twin, "Paris" holds Abroad; every one of them, and the manual
// proxy, was checked and read "Unavailable".
class ReplacedLinkTest : public ProxyCheckTest {
public:
    // After each fresh().
    void arrange() {
        // Paris stores the same link as Berlin; only Berlin is edited below.
        library().create(parisID_, "Paris", kLink);
        AppModelAccess::publish(model_->proxyConnections, library().load().connections);
        // Twin shares Berlin with Dev, so a link change must reach both.
        AppModelAccess::publish(model_->profiles, std::vector<AppProfile>{vless_, twin_, abroad_, manual_});
        for (const AppProfile& listed : model_->profiles()) {
            prepare(listed);
            // Stopped, so any profile check here goes through a test sidecar.
            setState(listed, State::stopped());
        }
        // Both connections read "Unavailable" before the edit.
        AppModelAccess::publish(model_->proxyConnectionTestResults,
                                AppModel::Map<std::string>{{berlinID_, "Unavailable"}, {parisID_, "Unavailable"}});
        for (const AppProfile& listed : model_->profiles()) {
            // Every profile carries the same failed health, so any change shows against failed_.
            AppModelAccess::publishEntry(model_->profileProxyHealth, listed.id, failed_);
        }
    }
    // Starts an edit of Berlin; nothing of it runs until the executors are drained.
    std::shared_ptr<std::optional<bool>> beginEdit(const std::string& name, std::optional<std::string> uri) {
        // The result lives in a shared_ptr held by the test, so the coroutine's pointer stays
        // valid until the edit finishes.
        auto result = std::make_shared<std::optional<bool>>();
        // Runs the edit's main-thread part only; its background steps stay queued.
        begin(keepResult(model_->updateProxyConnection(berlinID_, name, std::move(uri)), result.get()));
        return result;
    }

    // Paris is a second connection the edits must never touch.
    const Uuid parisID_ = SequentialUuidSource::nth(2003);
    const AppProfile twin_ = vlessProfile("Twin", 5, berlinID_);
    const AppProfile abroad_ = vlessProfile("Abroad", 6, parisID_);
    // The failed health every profile starts with.
    const ProfileProxyHealth failed_ = ProfileProxyHealth::unavailable(kReason, testing::FakeClock::defaultStart);
};

// A link that differs from kLink in host and transport, so storing it replaces Berlin's link.
const std::string kOtherLink = "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.net:443"
                               "?type=grpc&security=tls&sni=grpc.example.net&serviceName=tunnel";

// A result speaks for the link it tested: a connection whose stored link changes is not
// tested, nor is any profile on it; a rename, the same link again, or an edit that stored
// nothing keep every result. Other connections and their profiles are never touched.
TEST_F(ReplacedLinkTest, ALinkChangeLeavesTheConnectionAndItsProfilesNotTested) {
    // failingWrite makes one numbered write fail; failingWritesFrom makes that write and every
    // later one fail; saved is what the edit returns; clears is whether the stored link changed.
    struct Case {
        std::string name;
        std::string newName;
        std::optional<std::string> uri;
        int failingWrite;       // 0: none
        int failingWritesFrom;  // 0: none
        bool saved;
        bool clears;
    };
    // Only a stored link that differs from the old one clears results; a rename, the same link, or
    // a refused edit keeps them.
    const std::vector<Case> cases{
        {"another link", "Berlin", kOtherLink, 0, 0, true, true},
        {"a new name and another link", "Berlin 2", kOtherLink, 0, 0, true, true},
        {"a new name only", "Berlin 2", std::nullopt, 0, 0, true, false},
        {"the same link again", "Berlin", kLink, 0, 0, true, false},
        {"a link the library refuses", "Berlin", "vless://broken", 0, 0, false, false},
        {"a name another connection holds", "Paris", kOtherLink, 0, 0, false, false},
        // The edit's record is written first, then the link, then the list: a list that cannot
        // be written puts the old link back...
        {"the list cannot be written", "Berlin", kOtherLink, 3, 0, false, false},
        // ...unless that fails too, and the new link stays stored.
        {"the list cannot be written nor the old link put back", "Berlin", kOtherLink, 0, 3, false, true},
    };
    // Each case runs over a fresh model with a fresh arrange().
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        fresh();
        arrange();
        // Write 1 is the edit's record, 2 the link, 3 the list; failing write 3 alone lets the old
        // link be restored, while failing from 3 also fails the restoring write.
        testing::FailingFileWriter failing;
        failing.failingWrite = each.failingWrite;
        failing.failingWritesFrom = each.failingWritesFrom;
        library().files = &failing;

        auto edited = beginEdit(each.newName, each.uri);
        finish();
        // The writer is restored before the checks, so nothing after the edit meets the failing
        // one.
        library().files = &platform::FileWriter::system();
        // The alert text, if any, explains an unexpected outcome.
        ASSERT_EQ(*edited, each.saved) << model_->proxyConnectionError().value_or("");
        // Every edit that was not saved raises the library's alert.
        EXPECT_EQ(model_->proxyConnectionError().has_value(), !each.saved);
        // The stored link is compared directly, so the case's claim about the link is checked, not
        // only its effects.
        EXPECT_EQ(library().savedURI(berlinID_) == kLink, !each.clears);

        // A cleared connection has no result and its profiles no stored health; otherwise both
        // stay as arranged.
        const std::optional<std::string> kept = each.clears ? std::nullopt : std::optional<std::string>("Unavailable");
        const std::optional<ProfileProxyHealth> keptHealth = each.clears ? std::nullopt : std::optional(failed_);
        EXPECT_EQ(result(berlinID_), kept);
        EXPECT_EQ(health(vless_), keptHealth);
        EXPECT_EQ(health(twin_), keptHealth);
        // What the card and the inspector read.
        EXPECT_EQ(model_->proxyHealth(vless_), each.clears ? ProfileProxyHealth::unverified() : failed_);
        // Paris, its profile and the manual profile keep their failed state in every case.
        EXPECT_EQ(result(parisID_), "Unavailable");
        EXPECT_EQ(health(abroad_), failed_);
        EXPECT_EQ(health(manual_), failed_);
    }
}

// A test of Berlin's old link, the library's or a profile's, that is still running when the
// link is replaced says nothing of the new one, whenever it ends: before the edit stores
// the link, once it is stored but before the model learns it, after the model learnt it
// but before the list is read again, or after the whole edit.
TEST_F(ReplacedLinkTest, ATestOfTheOldLinkNeverSpeaksForTheNewOne) {
    // The four points, relative to the edit's progress, at which the test of the old link ends.
    enum class Ends : std::uint8_t { beforeTheWrite, afterTheWrite, afterTheEditApplied, afterTheEdit };
    const std::vector<std::pair<std::string, Ends>> endings{
        {"before the write", Ends::beforeTheWrite},
        {"after the write", Ends::afterTheWrite},
        {"after the edit applied", Ends::afterTheEditApplied},
        {"after the edit", Ends::afterTheEdit},
    };
    // Both the library test and a profile check of Dev are raced against the edit.
    for (const bool profileCheck : {false, true}) {
        for (const auto& [name, ends] : endings) {
            SCOPED_TRACE(std::string(profileCheck ? "a profile check" : "a library test") + " ending " + name);
            fresh();
            arrange();
            // On Settings a library test's failure would raise the alert, so the missing alert at
            // the end shows the outcome was dropped.
            model_->section.set(AppSection::settings);
            // A failing start gives an outcome of "Unavailable" that is visible if applied.
            tester_->startFailure = MorvantaCoreError::xrayUnavailable();

            // The test's work is queued first.
            begin(profileCheck ? model_->testProxyConnectionFor(vless_.id) : model_->testProxyConnection(berlinID_));
            ASSERT_EQ(harness_->background->due(), 1U);  // the test's work
            // The edit's first background step is queued after it.
            auto edited = beginEdit("Berlin", kOtherLink);
            ASSERT_EQ(harness_->background->due(), 2U);  // then the edit's
            switch (ends) {
                case Ends::beforeTheWrite:
                    // The test's work runs and its outcome is applied while the old link is still
                    // stored; the edit clears it afterwards.
                    ASSERT_TRUE(harness_->background->runOne());  // the test
                    harness_->main->drain();
                    ASSERT_EQ(result(berlinID_), "Unavailable");  // shown, for now
                    break;
                case Ends::afterTheWrite:
                    // runNewest runs the edit's write first; then the test runs and its outcome is
                    // applied before the edit's continuation, so the result is still shown.
                    ASSERT_TRUE(harness_->background->runNewest());  // the edit
                    ASSERT_TRUE(harness_->background->runOne());     // the test
                    ASSERT_TRUE(harness_->main->runNewest());        // the test's outcome first
                    ASSERT_EQ(result(berlinID_), "Unavailable");
                    break;
                case Ends::afterTheEditApplied:
                    // The edit is applied on main, which changes the link's revision; the test
                    // then ends and its outcome is dropped.
                    ASSERT_TRUE(harness_->background->runNewest());  // the edit
                    harness_->main->drain();                         // applied; the re-read waits
                    ASSERT_FALSE(edited->has_value());
                    ASSERT_TRUE(harness_->background->runOne());  // the test
                    harness_->main->drain();
                    break;
                case Ends::afterTheEdit:
                    // The edit may take more than one background step; each is run newest-first
                    // until the edit has returned.
                    while (!edited->has_value()) {
                        ASSERT_TRUE(harness_->background->runNewest());
                        harness_->main->drain();
                    }
                    break;
            }
            // Everything left runs, including the test's work in the last case.
            finish();
            ASSERT_EQ(*edited, true);
            // The test always ran, and with a failing start recorded exactly two calls.
            EXPECT_EQ(tester_->operations().size(), 2U);  // the test ran: initialize, start

            // Whenever the test ended, no result or health of Berlin survives the edit.
            EXPECT_EQ(result(berlinID_), std::nullopt);
            EXPECT_EQ(model_->proxyHealth(vless_), ProfileProxyHealth::unverified());
            EXPECT_EQ(model_->proxyHealth(twin_), ProfileProxyHealth::unverified());
            EXPECT_EQ(model_->testingProxyConnectionID(), std::nullopt);
            EXPECT_EQ(model_->testingProfileProxyID(), std::nullopt);
            EXPECT_EQ(model_->proxyConnectionError(), std::nullopt);
            // Paris and its profile are never touched.
            EXPECT_EQ(result(parisID_), "Unavailable");
            EXPECT_EQ(health(abroad_), failed_);
        }
    }
}

// --- The runtime refresh of a profile in a transient or uncertain state ---

TEST_F(ProxyCheckTest, ARuntimeRefreshAppliesWhatTheServiceObservesWhileNothingMoved) {
    // Two runs of the same profile with different run identifiers.
    const ProfileRunMetadata first = runOf(vless_.id, 1);
    const ProfileRunMetadata second = runOf(vless_.id, 2);
    // expected is the state published before the check, observed what the service answers or
    // throws, published the state expected after, message the lifecycle message expected after.
    struct Case {
        std::string name;
        State expected;
        std::variant<State, MorvantaCoreError> observed;
        std::optional<State> published;
        std::optional<std::string> message;
    };
    // Each case uses a state that routes to the runtime observation; with the same run the
    // observation is published; with another run the mismatch leads to recovery; a state with no
    // run has nothing to compare; a failed observation keeps the state and publishes its
    // description.
    const std::vector<Case> cases{
        {"the same run", State::stopping(first), State::running(first), State::running(first), std::nullopt},
        {"another run", State::stopping(first), State::running(second), State::recoveryRequired(kMismatch),
         std::nullopt},
        {"no run before", State::statusUnavailable("Unknown."), State::running(second), State::running(second),
         std::nullopt},
        {"a failed observation", State::statusUnavailable("Unknown."), MorvantaCoreError::processIdentityLost(SequentialUuidSource::nth(1001)),
         State::statusUnavailable("Unknown."), MorvantaCoreError::processIdentityLost(SequentialUuidSource::nth(1001)).errorDescription()},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        fresh();
        // Published before the check, so the observation finds the state it expects.
        setState(vless_, each.expected);
        // An old message, which no case keeps: it is replaced or gone afterwards.
        AppModelAccess::publish(model_->profileLifecycleMessages, AppModel::Map<std::string>{{vless_.id, "Old."}});
        // Starting at 4, every applied observation must leave 5.
        AppModelAccess::lifecycleRevisions(*model_)[vless_.id] = 4;
        // Either the service answers with the state or it throws the error.
        if (const auto* observed = std::get_if<State>(&each.observed)) {
            lifecycle_->answer(vless_.id, *observed);
        } else {
            lifecycle_->fail(vless_.id, std::get<MorvantaCoreError>(each.observed));
        }

        run(model_->testProxyConnectionFor(vless_.id));
        EXPECT_EQ(state(vless_), each.published);
        EXPECT_EQ(model_->lifecycleMessage(vless_), each.message);
        // The revision is raised once even when the observation failed, since it is raised before
        // the error is handled.
        EXPECT_EQ(revision(vless_), 5U);
        // The observation is made in the profile's own tree, not the test profile's.
        EXPECT_EQ(lifecycle_->observations().at(0).paths, ProfilePaths(vless_.id, base_->path()));
    }
}

TEST_F(ProxyCheckTest, ARuntimeRefreshPublishesNothingOnceTheProfileMoved) {
    // The run that the stopping state carries.
    const ProfileRunMetadata first = runOf(vless_.id, 1);
    struct Case {
        std::string name;
        std::function<void(ProxyCheckTest&)> meanwhile;
    };
    // Three ways the profile moves while the observation is pending: another result raised the
    // revision, an operation began, or the state changed.
    const std::vector<Case> cases{
        {"another result raised the revision",
         [](ProxyCheckTest& test) { ++AppModelAccess::lifecycleRevisions(*test.model_)[test.vless_.id]; }},
        {"an operation began",
         [](ProxyCheckTest& test) {
             AppModelAccess::lifecycleTokens(*test.model_)[test.vless_.id] = SequentialUuidSource::nth(7000);
         }},
        {"the state changed", [&first](ProxyCheckTest& test) { test.setState(test.vless_, State::confirming(first)); }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        fresh();
        setState(vless_, State::stopping(first));
        // Applying this answer would change the state, so any publication would show.
        lifecycle_->answer(vless_.id, State::stopped());

        // The observation stays queued while meanwhile changes the model.
        begin(model_->testProxyConnectionFor(vless_.id));
        each.meanwhile(*this);
        // Snapshots after the change, so only what the observation itself would publish is
        // compared.
        const std::optional<State> before = state(vless_);
        const std::uint64_t revisionBefore = revision(vless_);
        finish();

        // The service was still asked once; only its answer is dropped.
        EXPECT_EQ(lifecycle_->observations().size(), 1U);
        EXPECT_EQ(state(vless_), before);
        EXPECT_EQ(revision(vless_), revisionBefore);
        // No message is published for a dropped observation.
        EXPECT_EQ(model_->lifecycleMessage(vless_), std::nullopt);
    }
}

// --- With a real test sidecar: the guardian and the Xray stand-in ---

const fs::path kGuardian = MORVANTA_GUARDIAN_PROGRAM;
// Directory of the test helper programs; the fake xray binary is copied from it.
const fs::path kHelpers = MORVANTA_TEST_HELPER_DIR;

// Runs the real supervisor behind the model's connection tester, with the guardian and a fake xray
// binary, and requires that every child process is gone when each test ends.
class RealTestSidecarTest : public ::testing::Test {
protected:
    void SetUp() override {
        // No child exists before the test, so any child found in TearDown was left by this test.
        ASSERT_TRUE(testing::childrenOfThisProcess().empty());
        xray_ = temp_.path() / "xray";
        // The binary is copied into the temporary directory, and resolveBinary validates and
        // returns that copy.
        fs::copy_file(kHelpers / "morvanta-fake-xray", xray_);
        // The base is created owner-only (0700); the assertion stops the test if it cannot be
        // made.
        ASSERT_EQ(::mkdir(base().c_str(), 0700), 0);
        supervisor_ = std::make_shared<XraySidecarSupervisor>();
        // Each resolver validates the binary before returning its path.
        supervisor_->resolveGuardian = [] {
            XraySidecarSupervisor::validateBinary(kGuardian);
            return kGuardian;
        };
        supervisor_->resolveBinary = [this] {
            XraySidecarSupervisor::validateBinary(xray_);
            return xray_;
        };
        // The stand-in answers the egress check itself, over plain HTTP.
        supervisor_->probe = [](std::uint16_t port) {
            // The fake binary answers this request itself.
            return XraySidecarSupervisor::curlEgressProbe(port, "http://ip-echo.test/");
        };
        // Listeners are verified against the live process, not assumed.
        supervisor_->verifyListener = &XraySidecarSupervisor::liveListenerVerifier;

        harness_ = std::make_unique<AppModelHarness>(base());
        // The model's tester is the real sidecar tester over this supervisor.
        harness_->services.proxyTester = std::make_shared<SidecarConnectionTester>(supervisor_);
        model_ = harness_->makeModel();
        // The connection is stored and published so the model can find it.
        AppModelAccess::proxyRepository(*model_)->create(connectionID_, "Berlin", kLink);
        AppModelAccess::publish(model_->proxyConnections, AppModelAccess::proxyRepository(*model_)->load().connections);
    }
    void TearDown() override {
        // Model, harness and supervisor are destroyed first, so they stop their children before
        // the wait.
        model_.reset();
        harness_.reset();
        supervisor_.reset();
        // Polls every 5 ms until no child is left or the wait limit passes.
        const auto deadline = std::chrono::steady_clock::now() + testing::kEventWaitLimit;
        while (!testing::childrenOfThisProcess().empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        // A child still alive at the deadline fails the test.
        EXPECT_TRUE(testing::childrenOfThisProcess().empty()) << "a child process was left";
        // Leftover children are ended so the next test's SetUp starts with none.
        testing::endLeftoverChildren();
    }

    // Unlike the fixture above, this drains main first and then background, looping until both are
    // idle.
    void run(Task<> workflow) {
        AppModelAccess::startWorkflow(*model_, std::move(workflow));
        while (harness_->main->drain() + harness_->background->drain() > 0) {
        }
    }
    [[nodiscard]] fs::path base() const { return temp_.path() / "base"; }

    // Owns the base and the copied binary; members are destroyed in reverse order, so the
    // directory goes last.
    testing::TempDirectory temp_;
    fs::path xray_;
    std::shared_ptr<XraySidecarSupervisor> supervisor_;
    std::unique_ptr<AppModelHarness> harness_;
    std::unique_ptr<AppModel> model_;
    const Uuid connectionID_ = SequentialUuidSource::nth(2001);
};

TEST_F(RealTestSidecarTest, TwoLibraryTestsInARowShareTheKeptTestProfile) {
    // The test profile's paths under the check base, as the model builds them.
    const ProfilePaths paths(kTestProfile, base() / "XrayChecks");
    // The second run reuses the tree the first one kept.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        run(model_->testProxyConnection(connectionID_));
        EXPECT_EQ(model_->proxyConnectionTestResults().at(connectionID_), "Available");
        EXPECT_EQ(model_->proxyConnectionError(), std::nullopt);
        // The tree stays, and the record names no sidecar once the test is over.
        for (const fs::path& directory : {paths.home, paths.config, paths.cache, paths.userData, paths.logs}) {
            EXPECT_TRUE(fs::is_directory(directory)) << directory;
        }
        // The record names no sidecar, and the supervisor holds no handle for the test profile.
        EXPECT_FALSE(supervisor_->hasDurableSidecar(kTestProfile, paths));
        EXPECT_FALSE(supervisor_->handle(kTestProfile).has_value());
    }
}

TEST_F(RealTestSidecarTest, AStoppedProfileIsVerifiedWithTheAddressTheSidecarSaw) {
    // A profile built by hand, on the stored connection and with no manual proxy.
    AppProfile dev;
    dev.id = SequentialUuidSource::nth(1001);
    dev.name = "Dev";
    dev.proxyConnectionID = connectionID_;
    AppModelAccess::publish(model_->profiles, std::vector<AppProfile>{dev});
    // The profile's own tree is prepared so its journal can be written.
    ProfilePreparer(base()).prepare(ProfilePaths(dev.id, base()));
    // Stopped, so the check goes through a test sidecar.
    AppModelAccess::publish(model_->profileLifecycleStates, AppModel::Map<State>{{dev.id, State::stopped()}});

    run(model_->testProxyConnectionFor(dev.id));
    // The health carries the address the sidecar's egress probe saw during the start.
    EXPECT_EQ(model_->profileProxyHealth().at(dev.id),
              ProfileProxyHealth::available("203.0.113.7", harness_->clock->now()));
    EXPECT_EQ(model_->proxyConnectionTestResults().at(connectionID_), "Available");
    const std::vector<ProfileActivityEvent> journal = testing::activityJournalEvents(base(), dev.id);
    // Exactly one journal entry, carrying that address.
    ASSERT_EQ(journal.size(), 1U);
    EXPECT_EQ(journal[0].detail, "Proxy connection verified. External IP: 203.0.113.7");
    // The test sidecar was stopped: the supervisor holds no handle for the test profile.
    EXPECT_FALSE(supervisor_->handle(kTestProfile).has_value());
}

}  // namespace
}  // namespace morvanta
