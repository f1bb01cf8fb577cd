/*
 * Drives AppModel's launch workflow against scripted doubles. ScriptedLifecycleService answers
 * launch and status calls from queues, and FixedInspector answers bundle inspections. The
 * harness's main and background queues run by hand, so a test can stop between steps. A launch
 * takes a main step that publishes launching and takes a token, then a background job that
 * inspects the bundle again and calls the service, then a main step that applies the outcome.
 * rebuild makes a model in which every listed profile may launch. Each test then spoils or
 * interleaves one thing and checks the state, message, installation, token, revision, health and
 * incident.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/AppModel.h"
#include "core/foundation/ManagedApplicationSupport.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/ProfilePaths.h"
#include "testing/TempDirectory.h"
#include "testing/adapters/BrowserBridgeClient.h"
#include "testing/app/AppModelAccess.h"
#include "testing/app/AppModelHarness.h"
#include "testing/app/LifecycleDoubles.h"
#include "testing/app/ProfileFixtures.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using State = ProfileLifecycleViewState;
using testing::AppModelAccess;
using testing::AppModelHarness;
using testing::ScriptedLifecycleService;
using testing::SequentialUuidSource;

// Texts the model produces, compared verbatim.
constexpr char kChanged[] = "The Codex installation changed after the launch plan was created.";
constexpr char kConnectionGone[] = "The selected proxy connection no longer exists.";
constexpr char kPreflightReason[] = "The proxy connection could not be verified. Codex was not launched.";
constexpr char kDisconnected[] = "Proxy disconnected. The managed Codex profile is being stopped.";
// The link that saveConnection stores and the replacement test restores. The tests never look
// inside it.
constexpr char kLink[] = "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.com:443"
                         "?type=tcp&security=reality&sni=www.example.org&flow=xtls-rprx-vision"
                         "&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&fp=chrome";

// Answers one installation (or one failure) for the bundle it was given, after running the
// test's hook on the job's thread.
class FixedInspector final : public CodexInspecting {
public:
    // An inspector that answers with the given installation.
    explicit FixedInspector(CodexInstallation installation) : answer(std::move(installation)) {}

    // The lock guards the request record because inspect runs in the background job while the test
    // reads requests() on its own thread. during runs under the lock, so a hook must not call
    // requests().
    CodexInstallation inspect(const fs::path& url) const override {
        const std::lock_guard lock(mutex_);
        requests_.push_back(url);
        if (during) {
            during();
        }
        // failure is thrown by copy each time, so one assignment fails every later inspection
        // until a test resets it.
        if (failure) {
            throw *failure;
        }
        return answer;
    }
    [[nodiscard]] std::vector<fs::path> requests() const {
        const std::lock_guard lock(mutex_);
        return requests_;
    }

    // Public, so a test can change the answer or the failure between or during launches.
    CodexInstallation answer;
    std::optional<MorvantaCoreError> failure;
    std::function<void()> during;

private:
    // Mutable so the const inspect override can lock and record.
    mutable std::mutex mutex_;
    mutable std::vector<fs::path> requests_;
};

// displayName is the bundle path's stem: a bundle named X.app gives X.
CodexInstallation installationAt(const fs::path& bundle, std::string build) {
    CodexInstallation installation;
    installation.bundleURL = bundle;
    installation.displayName = bundle.stem().string();
    installation.buildVersion = std::move(build);
    installation.compatibilityStatus = CodexCompatibilityStatus::verified;
    return installation;
}

// Non-empty environment and arguments, so the launch test can show that both reach the service
// unchanged.
AppProfile profileOf(std::string name, std::uint64_t n, std::string_view adapter) {
    AppProfile value = testing::namedProfile(std::move(name), n);
    value.adapterIdentifier = std::string(adapter);
    value.environmentVariables = {{"TEAM", "north"}};
    value.launchArguments = {"--verbose"};
    return value;
}

// The run `n` of `owner` as the service reports it, in `state`.
ProcessSnapshot snapshot(const AppProfile& owner, std::uint64_t n, ProcessRunState state = ProcessRunState::running,
                         std::optional<VLESSRuntimeHealth> health = std::nullopt) {
    // The run id and pids derive from n. For n = 1 that is run nth(3001) and root pid and group
    // 4001, so two runs of one profile compare unequal.
    ProcessSnapshot value;
    value.profileID = owner.id;
    value.runID = SequentialUuidSource::nth(3000 + n);
    value.rootPID = static_cast<std::int32_t>(4000 + n);
    value.processGroupID = value.rootPID;
    value.state = state;
    value.startedAt = testing::FakeClock::defaultStart;
    value.vlessHealth = std::move(health);
    return value;
}

class AppModelLaunchTest : public ::testing::Test {
protected:
    // The bundle directory and an executable shim must exist before any claude_ launch. The
    // doubles go into the harness before rebuild, so every model built afterwards uses them.
    void SetUp() override {
        fs::create_directories(claudeBundle_ / "Contents/Resources");
        writeShim(0755);
        harness_.services.lifecycle = service_;
        harness_.services.inspector = codexInspector_;
        harness_.services.claudeInspector = claudeInspector_;
        harness_.services.zcodeInspector = zcodeInspector_;
        rebuild();
    }

    // A fresh model in which every listed profile may be launched: a durable catalog, its
    // application's verified installation, passed diagnostics, its connection saved, stopped.
    void rebuild() {
        // A brand-new model, so any state, token, revision or bridge from an earlier case is gone.
        model_ = harness_.makeModel();
        // Bridge sockets go to a directory of their own, so socketFiles sees only this model's
        // sockets.
        AppModelAccess::claudeBrowserBridgeOptions(*model_).socketDirectory = sockets_.path().string();
        const std::vector<AppProfile> listed{codex_, zcode_, claude_, vless_};
        AppModelAccess::publish(model_->profiles, listed);
        AppModel::Map<InstallationViewState> installations;
        AppModel::Map<ProfileDiagnosticsReport> reports;
        for (const AppProfile& each : listed) {
            // Published from each inspector's answer at rebuild time. A test that changes the
            // answer afterwards makes the fresh inspection before the launch differ from it.
            installations.insert_or_assign(each.id, InstallationViewState::available(installationFor(each)));
            reports.insert_or_assign(
                each.id, ProfileDiagnosticsReport{each.id, {{"profileDirectories", DiagnosticStatus::pass, "", ""}}});
            setState(each, State::stopped());
        }
        AppModelAccess::publish(model_->profileInstallationStates, std::move(installations));
        AppModelAccess::publish(model_->profileDiagnostics, std::move(reports));
        // Only the model's published list holds the connection, which is enough for the launch
        // blocker. The repository itself stays empty until saveConnection.
        AppModelAccess::publish(model_->proxyConnections,
                                std::vector<VLESSConnection>{VLESSConnection(
                                    connectionID_, "Office", testing::FakeClock::defaultStart,
                                    testing::FakeClock::defaultStart, VLESSConnectionTransport::realityTCP)});
    }
    // Saves the connection in the model's own library, so a VLESS launch can read it.
    // The library lives in the base directory, so it outlasts a rebuilt model.
    void saveConnection() {
        // Creates the connection only when the repository is empty, so calling this in every case
        // of a loop stores it once.
        const auto& library = AppModelAccess::proxyRepository(*model_);
        if (library->load().connections.empty()) {
            library->create(connectionID_, "Office", kLink);
        }
    }

    // Any adapter other than claude and zcode gets the codex answer.
    [[nodiscard]] CodexInstallation installationFor(const AppProfile& owner) const {
        if (owner.adapterIdentifier == ManagedApplicationSupport::claudeAdapterIdentifier) {
            return claudeInspector_->answer;
        }
        if (owner.adapterIdentifier == ManagedApplicationSupport::zcodeAdapterIdentifier) {
            return zcodeInspector_->answer;
        }
        return codexInspector_->answer;
    }
    // Writes a one-line shell script at the shim path and sets its mode. 0755 makes it runnable,
    // and 0644 is used to spoil it.
    void writeShim(mode_t mode) {
        std::ofstream(shim_) << "#!/bin/sh\n";
        ASSERT_EQ(::chmod(shim_.c_str(), mode), 0);
    }

    // publishEntry replaces only this profile's entry and leaves the other profiles' states in
    // place.
    void setState(const AppProfile& owner, State state) {
        AppModelAccess::publishEntry(model_->profileLifecycleStates, owner.id, std::move(state));
    }
    void setMessage(const AppProfile& owner, std::string message) {
        AppModelAccess::publishEntry(model_->profileLifecycleMessages, owner.id, std::move(message));
    }
    [[nodiscard]] std::optional<State> state(const AppProfile& owner) const {
        return AppModelAccess::entry(model_->profileLifecycleStates, owner.id);
    }
    [[nodiscard]] std::optional<ProfileProxyHealth> health(const AppProfile& owner) const {
        return AppModelAccess::entry(model_->profileProxyHealth, owner.id);
    }
    // Absent when nothing has bumped the profile's revision. The tests read 1 after the launching
    // step alone and 2 once a launch has settled or given up.
    [[nodiscard]] std::optional<std::uint64_t> revision(const AppProfile& owner) const {
        const auto& revisions = AppModelAccess::lifecycleRevisions(std::as_const(*model_));
        const auto found = revisions.find(owner.id);
        return found == revisions.end() ? std::nullopt : std::optional(found->second);
    }
    [[nodiscard]] bool hasToken(const AppProfile& owner) const {
        return AppModelAccess::lifecycleTokens(std::as_const(*model_)).contains(owner.id);
    }
    [[nodiscard]] bool hasBridge(const AppProfile& owner) const {
        return AppModelAccess::claudeBrowserBridges(*model_).contains(owner.id);
    }
    // Full paths of everything in the socket directory.
    [[nodiscard]] std::vector<std::string> socketFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(sockets_.path())) {
            names.push_back(entry.path().string());
        }
        return names;
    }

    // Starts the launch; nothing of it runs yet.
    void start(const AppProfile& owner, bool forceSystemRoute = false, CancellationToken cancellation = {}) {
        // Queues the workflow on the main queue without running any of it.
        AppModelAccess::startWorkflow(*model_, AppModelAccess::launchProfile(*model_, owner, forceSystemRoute,
                                                                             std::move(cancellation)));
    }
    // Runs the main thread up to the background job.
    void runUpToTheJob() { harness_.main->drain(); }
    // Alternates the two queues until a pass runs nothing, since background work posts main work
    // and main work may post background work.
    void finish() {
        while (harness_.background->drain() + harness_.main->drain() > 0) {
        }
    }
    void launch(const AppProfile& owner, bool forceSystemRoute = false) {
        start(owner, forceSystemRoute);
        finish();
    }

    testing::TempDirectory base_;
    testing::TempDirectory sockets_;
    AppModelHarness harness_{base_.path()};
    const fs::path claudeBundle_ = base_.path() / "Claude.app";
    const fs::path shim_ = claudeBundle_ / "Contents/Resources/claude-browser-shim.js";
    std::shared_ptr<ScriptedLifecycleService> service_ = std::make_shared<ScriptedLifecycleService>();
    std::shared_ptr<FixedInspector> codexInspector_ =
        std::make_shared<FixedInspector>(installationAt(base_.path() / "Codex.app", "100"));
    std::shared_ptr<FixedInspector> claudeInspector_ =
        std::make_shared<FixedInspector>(installationAt(claudeBundle_, "200"));
    std::shared_ptr<FixedInspector> zcodeInspector_ =
        std::make_shared<FixedInspector>(installationAt(base_.path() / "ZCode.app", "300"));
    std::unique_ptr<AppModel> model_;
    const Uuid connectionID_ = SequentialUuidSource::nth(2001);
    const AppProfile codex_ = profileOf("Codex", 1, ManagedApplicationSupport::codexAdapterIdentifier);
    const AppProfile zcode_ = profileOf("Editor", 2, ManagedApplicationSupport::zcodeAdapterIdentifier);
    const AppProfile claude_ = profileOf("Claude", 3, ManagedApplicationSupport::claudeAdapterIdentifier);
    AppProfile vless_ = [this] {
        AppProfile value = profileOf("Routed", 4, ManagedApplicationSupport::zcodeAdapterIdentifier);
        value.proxyConnectionID = connectionID_;
        return value;
    }();
};

// A failed state whose retry is launch offers launch through performLifecycleAction. The first
// main step publishes launching but keeps the old message. Reaching the job clears the message and
// holds the token. The outcome releases the token and leaves revision 2.
TEST_F(AppModelLaunchTest, TheLifecycleButtonLaunchesWithTheFreshInstallation) {
    setState(zcode_, State::failed({"An earlier failure.", ProfileLifecycleRetry::launch, std::nullopt}));
    setMessage(zcode_, "An earlier failure.");
    service_->queueLaunch(snapshot(zcode_, 1));

    AppModelAccess::startWorkflow(*model_, model_->performLifecycleAction(zcode_.id));
    harness_.main->runOne();
    EXPECT_EQ(state(zcode_), State::launching());
    EXPECT_EQ(model_->lifecycleMessage(zcode_), "An earlier failure.");
    runUpToTheJob();
    EXPECT_EQ(model_->lifecycleMessage(zcode_), std::nullopt);
    EXPECT_TRUE(hasToken(zcode_));
    finish();

    // Only the zcode inspector is asked, once, for the bundle that rebuild published.
    EXPECT_EQ(zcodeInspector_->requests(), std::vector<fs::path>{zcodeInspector_->answer.bundleURL});
    ASSERT_EQ(service_->launches().size(), 1U);
    const ScriptedLifecycleService::Launch launched = service_->launches()[0];
    EXPECT_EQ(launched.profileID, zcode_.id);
    EXPECT_EQ(launched.installation, zcodeInspector_->answer);
    EXPECT_EQ(launched.profileDirectory, ProfilePaths(zcode_.id, base_.path()).root);
    // zcode_ has neither a manual proxy nor a connection, so the service receives neither.
    EXPECT_EQ(launched.proxy, std::nullopt);
    EXPECT_EQ(launched.connectionID, std::nullopt);
    EXPECT_EQ(launched.environmentVariables, zcode_.environmentVariables);
    EXPECT_EQ(launched.launchArguments, zcode_.launchArguments);
    // Only a claude_ profile receives a managed environment; see the bridge tests below.
    EXPECT_TRUE(launched.managedEnvironment.empty());
    EXPECT_EQ(state(zcode_), makeLifecycleState(snapshot(zcode_, 1)));
    EXPECT_FALSE(hasToken(zcode_));
    EXPECT_EQ(revision(zcode_), 2U);
    // Without a connection there is no proxy health to speak of.
    EXPECT_EQ(health(zcode_), std::nullopt);
}

TEST_F(AppModelLaunchTest, ALaunchThatMayNotStartDoesNothingAtAll) {
    // Each case gives a reason the launch must not start. The workflow then publishes nothing:
    // states, message, tokens and revision stay as they were, and neither the inspector nor the
    // service is asked in any case.
    const struct {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"a stop in flight",
         [this] {
             // A token held for the profile by another operation counts as work in flight.
             AppModelAccess::lifecycleTokens(*model_).insert_or_assign(codex_.id, SequentialUuidSource::nth(9000));
         }},
        {"its settings being saved",
         [this] { AppModelAccess::savingProfileID(*model_) = codex_.id; }},
        {"a launch blocker",
         [this] { AppModelAccess::publish(model_->profileDiagnostics, {}); }},
        {"a state that offers no launch",
         [this] { setState(codex_, State::recoveryRequired("Lease left behind.")); }},
        {"its installation found unavailable",
         [this] {
             // Unavailable carries no installation, so launchBlockReason blocks as well.
             AppModelAccess::publish(model_->profileInstallationStates,
                                     {{codex_.id, InstallationViewState::unavailable("Gone.")}});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh model per case, so one case's spoiling cannot block the next.
        rebuild();
        setMessage(codex_, "Kept.");
        c.arrange();
        // Snapshots taken before the start, to show afterwards that nothing changed.
        const auto states = model_->profileLifecycleStates();
        const auto tokens = AppModelAccess::lifecycleTokens(std::as_const(*model_));

        start(codex_);
        finish();

        EXPECT_EQ(model_->profileLifecycleStates(), states);
        EXPECT_EQ(model_->lifecycleMessage(codex_), "Kept.");
        EXPECT_EQ(AppModelAccess::lifecycleTokens(std::as_const(*model_)), tokens);
        EXPECT_EQ(revision(codex_), std::nullopt);
    }
    EXPECT_TRUE(codexInspector_->requests().empty());
    EXPECT_TRUE(service_->calls().empty());
}

// Between deciding to launch and starting the work, the picture may change; the launch
// then gives up without a word.
TEST_F(AppModelLaunchTest, AChangeBeforeTheWorkStartsAbandonsTheLaunch) {
    // Each interference runs after the launching step and before the background job. The launch
    // then publishes no message and calls nothing. If the profile was edited or deleted, it puts
    // the previous state back. If someone else published a state or took the token, theirs is left
    // in place.
    const State previous = State::failed({"Earlier.", ProfileLifecycleRetry::launch, std::nullopt});
    const Uuid otherToken = SequentialUuidSource::nth(9000);
    const struct {
        const char* name;
        std::function<void()> interfere;
        State expectedState;
        bool tokenTakenOver;
    } cases[] = {
        {"the profile renamed",
         [this] {
             // Any change to the profile, even a name, counts as a different profile from the one
             // the launch was decided on.
             AppProfile renamed = codex_;
             renamed.name = "Renamed";
             AppModelAccess::publish(model_->profiles, std::vector<AppProfile>{renamed});
         },
         previous, false},
        {"an argument added",
         [this] {
             AppProfile edited = codex_;
             edited.launchArguments.push_back("--more");
             AppModelAccess::publish(model_->profiles, std::vector<AppProfile>{edited});
         },
         previous, false},
        {"the profile deleted", [this] { AppModelAccess::publish(model_->profiles, {}); },
         previous, false},
        {"another state published", [this] { setState(codex_, State::stopped()); },
         State::stopped(), false},
        {"another operation took over",
         [this, otherToken] {
             AppModelAccess::lifecycleTokens(*model_).insert_or_assign(codex_.id, otherToken);
         },
         State::launching(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rebuild();
        setState(codex_, previous);
        setMessage(codex_, "Earlier.");

        start(codex_);
        // One main step only: launching is published and the token taken, and the job has not run.
        harness_.main->runOne();
        ASSERT_EQ(state(codex_), State::launching());
        c.interfere();
        finish();

        EXPECT_EQ(state(codex_), c.expectedState);
        EXPECT_EQ(model_->lifecycleMessage(codex_), "Earlier.");
        // A foreign token stays in place and the revision stays at 1 from the launching step.
        // Otherwise the launch releases its own token and reaches 2.
        if (c.tokenTakenOver) {
            EXPECT_EQ(AppModelAccess::lifecycleTokens(std::as_const(*model_)).at(codex_.id), otherToken);
            EXPECT_EQ(revision(codex_), 1U);
        } else {
            EXPECT_FALSE(hasToken(codex_));
            EXPECT_EQ(revision(codex_), 2U);
        }
    }
    EXPECT_TRUE(codexInspector_->requests().empty());
    EXPECT_TRUE(service_->calls().empty());
}

// The service failed and the profile was found stopped: only errors about the bundle
// take the installation away, and with it the retry.
TEST_F(AppModelLaunchTest, ServiceFailuresDecideTheInstallationAndTheRetry) {
    // Every error about the bundle, including a changed or unverified build, makes the
    // installation unavailable with the error text and drops the retry. launchBlockReason then
    // blocks and lifecycleAction offers nothing. A spawn or preparation failure keeps the
    // installation available and offers launch again.
    const struct {
        MorvantaCoreError error;
        bool invalidates;
    } cases[] = {
        {MorvantaCoreError::bundleNotFound("/Applications/Codex.app"), true},
        {MorvantaCoreError::invalidInfoPlist("Info.plist"), true},
        {MorvantaCoreError::missingBundleVersion("CFBundleVersion"), true},
        {MorvantaCoreError::unsupportedBundleIdentifier("com.example"), true},
        {MorvantaCoreError::untrustedCodeSignature("team"), true},
        {MorvantaCoreError::missingExecutable("Codex"), true},
        {MorvantaCoreError::missingBackend("codex"), true},
        {MorvantaCoreError::unsafeBundleMember("Codex"), true},
        {MorvantaCoreError::bundleMemberNotExecutable("Codex"), true},
        {MorvantaCoreError::architectureInspectionFailed("Codex"), true},
        {MorvantaCoreError::unverifiedVersion("1.0", "100"), true},
        {MorvantaCoreError::installationChanged(), true},
        {MorvantaCoreError::processLaunchFailed("spawn refused"), false},
        {MorvantaCoreError::profilePreparationFailed("home"), false},
    };
    for (const auto& c : cases) {
        const std::string message = c.error.what();
        SCOPED_TRACE(message);
        // A new, empty service per case, installed before rebuild so the model built next uses it.
        service_ = std::make_shared<ScriptedLifecycleService>();
        harness_.services.lifecycle = service_;
        rebuild();
        service_->queueLaunch(c.error);
        // The status query after the failure finds no run, so the failure stands as the profile's
        // state.
        service_->queueStatus(std::optional<ProcessSnapshot>());

        launch(codex_);

        std::optional<ProfileLifecycleRetry> retry;
        if (!c.invalidates) {
            retry = ProfileLifecycleRetry::launch;
        }
        EXPECT_EQ(state(codex_), State::failed({message, retry, std::nullopt}));
        EXPECT_EQ(model_->lifecycleMessage(codex_), message);
        EXPECT_EQ(model_->profileInstallationStates().at(codex_.id),
                  c.invalidates ? InstallationViewState::unavailable(message)
                                : InstallationViewState::available(codexInspector_->answer));
        // Exactly one launch call followed by one status query.
        ASSERT_EQ(service_->calls().size(), 2U);
        EXPECT_EQ(service_->calls()[0].operation, "launch");
        EXPECT_EQ(service_->calls()[1].operation, "status");
        EXPECT_FALSE(hasToken(codex_));
        EXPECT_EQ(model_->lifecycleAction(codex_),
                  c.invalidates ? std::nullopt : std::optional(ProfileLifecycleAction::launch));
    }
}

// A seal failure, met by the bundle check before the launch or by the service's own check,
// keeps what the check found beside its message, in the installation and the lifecycle
// message, so the views word it without reading the message; another message drops it.
TEST_F(AppModelLaunchTest, ASealFailureKeepsWhatTheCheckFoundBesideItsMessage) {
    // The finding travels inside the error. Both paths must copy it into the lifecycle message and
    // the unavailable installation.
    const SealFinding changed{SealFinding::Kind::changedAfterSealing, {}};
    const MorvantaCoreError sealFailure =
        MorvantaCoreError::untrustedCodeSignature("SecCodeCheckValidity: -67054", changed);
    const std::string message = sealFailure.what();
    for (const bool beforeTheService : {true, false}) {
        SCOPED_TRACE(beforeTheService ? "the bundle check" : "the service");
        service_ = std::make_shared<ScriptedLifecycleService>();
        harness_.services.lifecycle = service_;
        // Reset before rebuild, because the bundle-check case left the failure set for the next
        // one.
        codexInspector_->failure.reset();
        rebuild();
        if (beforeTheService) {
            codexInspector_->failure = sealFailure;
        } else {
            service_->queueLaunch(sealFailure);
            service_->queueStatus(std::optional<ProcessSnapshot>());
        }

        launch(codex_);

        EXPECT_EQ(model_->lifecycleMessage(codex_), message);
        EXPECT_EQ(model_->lifecycleSealFinding(codex_), changed);
        EXPECT_EQ(model_->profileInstallationStates().at(codex_.id), InstallationViewState::unavailable(message, changed));
    }

    // Another message published in its place (a status refresh, a proxy check) drops it.
    setMessage(codex_, "Another failure.");
    // setMessage replaces the message entry, and the finding goes with it.
    EXPECT_EQ(model_->lifecycleSealFinding(codex_), std::nullopt);
}

// Outcomes past the service call that are neither a run nor a plain failure.
TEST_F(AppModelLaunchTest, UnexpectedOutcomesBecomeStatusUnavailable) {
    // A launch failure that alone would be a plain failure, made unusual by what the status
    // queries answer.
    const std::string refused = MorvantaCoreError::processLaunchFailed("spawn refused").what();
    const MorvantaCoreError statusFailure = MorvantaCoreError::profileConfigurationUnavailable("no journal");
    using Status = ScriptedLifecycleService::StatusOutcome;
    // A failing status query appends its text to the launch failure. A disconnected proxy reported
    // by status replaces the state's text with the disconnect notice. A run whose root already
    // exited, answered by the launch itself, is reported as an unexpected state with no status
    // query.
    const struct {
        const char* name;
        ScriptedLifecycleService::SnapshotOutcome answer;
        std::vector<Status> statuses;
        std::string expected;
    } cases[] = {
        {"a failing status query", MorvantaCoreError::processLaunchFailed("spawn refused"), {statusFailure},
         refused + " Status reconciliation failed: " + statusFailure.what()},
        {"a disconnected proxy, then a failing second query", MorvantaCoreError::processLaunchFailed("spawn refused"),
         {MorvantaCoreError::proxyDisconnected(), statusFailure}, kDisconnected},
        {"a run whose root already left", snapshot(codex_, 1, ProcessRunState::rootExitedDescendantsRunning), {},
         "Lifecycle service returned an unexpected rootExitedDescendantsRunning state."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service_ = std::make_shared<ScriptedLifecycleService>();
        harness_.services.lifecycle = service_;
        rebuild();
        service_->queueLaunch(c.answer);
        for (const Status& status : c.statuses) {
            service_->queueStatus(status);
        }

        launch(codex_);

        EXPECT_EQ(state(codex_), State::statusUnavailable(c.expected));
        // In the disconnect case the state holds only the notice, but the message keeps the launch
        // failure in front of it, joined by one space.
        const std::string message =
            c.expected == kDisconnected ? refused + " " + kDisconnected : c.expected;
        EXPECT_EQ(model_->lifecycleMessage(codex_), message);
        // One launch call plus one per queued status answer, so the disconnect case queried twice.
        EXPECT_EQ(service_->calls().size(), 1 + c.statuses.size());
    }
}

// The bundle is inspected again right before the launch; a failure there ends the launch
// with no retry, the installation withdrawn, and the bridge of a Claude profile gone.
TEST_F(AppModelLaunchTest, AFailedBundleCheckWithdrawsTheInstallation) {
    // Each case changes what the second inspection sees after rebuild has published the original
    // answer.
    const CodexInstallation expected = claudeInspector_->answer;
    const std::string notFound = MorvantaCoreError::bundleNotFound(claudeBundle_.string()).what();
    // A different build or a status no longer approved gives kChanged. A missing bundle keeps its
    // own error text.
    const struct {
        const char* name;
        std::function<void(FixedInspector&)> change;
        std::string expected;
    } cases[] = {
        {"the bundle gone",
         [this](FixedInspector& inspector) {
             inspector.failure = MorvantaCoreError::bundleNotFound(claudeBundle_.string());
         },
         notFound},
        {"another build in its place", [](FixedInspector& inspector) { inspector.answer.buildVersion = "201"; },
         kChanged},
        {"a build no longer approved",
         [](FixedInspector& inspector) {
             inspector.answer.compatibilityStatus = CodexCompatibilityStatus::unverifiedVersion;
         },
         kChanged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Restored first, because the previous case changed the shared inspector.
        claudeInspector_->answer = expected;
        claudeInspector_->failure.reset();
        rebuild();
        c.change(*claudeInspector_);

        start(claude_);
        runUpToTheJob();
        // The bridge and its socket already exist when the job runs, so the failed check must tear
        // them down.
        ASSERT_TRUE(hasBridge(claude_));
        ASSERT_EQ(socketFiles().size(), 1U);
        finish();

        EXPECT_EQ(state(claude_), State::failed({c.expected, std::nullopt, std::nullopt}));
        EXPECT_EQ(model_->lifecycleMessage(claude_), c.expected);
        EXPECT_EQ(model_->profileInstallationStates().at(claude_.id), InstallationViewState::unavailable(c.expected));
        EXPECT_FALSE(hasBridge(claude_));
        EXPECT_TRUE(socketFiles().empty());
        EXPECT_FALSE(hasToken(claude_));
    }
    EXPECT_TRUE(service_->calls().empty());
}

TEST_F(AppModelLaunchTest, CancellingBeforeTheServiceCallPutsThePreviousStateBack) {
    // Cancelling before the service call puts the previous state back. It clears the message
    // entirely rather than restoring "Earlier.", tears down the bridge, releases the token and
    // leaves the installation available at revision 2.
    const State previous = State::failed({"Earlier.", ProfileLifecycleRetry::launch, std::nullopt});
    const struct {
        const char* name;
        bool duringInspection;
    } cases[] = {
        {"cancelled before the job ran", false},
        {"cancelled while the bundle is inspected", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rebuild();
        setState(claude_, previous);
        setMessage(claude_, "Earlier.");
        const std::size_t inspectionsBefore = claudeInspector_->requests().size();
        CancellationSource cancellation;
        if (c.duringInspection) {
            // during runs inside inspect, so the cancellation lands mid-inspection and that
            // inspection is still counted.
            claudeInspector_->during = [&cancellation] { cancellation.cancel(); };
        }

        start(claude_, false, cancellation.token());
        runUpToTheJob();
        ASSERT_TRUE(hasBridge(claude_));
        if (!c.duringInspection) {
            cancellation.cancel();
        }
        finish();
        // Cleared because the hook refers to this iteration's cancellation source, which goes out
        // of scope.
        claudeInspector_->during = nullptr;

        EXPECT_EQ(state(claude_), previous);
        EXPECT_EQ(model_->lifecycleMessage(claude_), std::nullopt);
        EXPECT_EQ(model_->profileInstallationStates().at(claude_.id),
                  InstallationViewState::available(claudeInspector_->answer));
        EXPECT_FALSE(hasBridge(claude_));
        EXPECT_TRUE(socketFiles().empty());
        EXPECT_FALSE(hasToken(claude_));
        EXPECT_EQ(revision(claude_), 2U);
        // Cancelled before the job, the bundle is not inspected at all; cancelled during
        // inspection, it is inspected exactly once.
        EXPECT_EQ(claudeInspector_->requests().size() - inspectionsBefore, c.duringInspection ? 1U : 0U);
    }
    EXPECT_TRUE(service_->calls().empty());
}

TEST_F(AppModelLaunchTest, CancellingAfterTheServiceCallStillAppliesItsResult) {
    // Once the service has been called, cancelling no longer undoes the launch: the run is applied
    // and the bridge kept.
    CancellationSource cancellation;
    service_->duringLaunch = [&cancellation](const ScriptedLifecycleService::Launch&) { cancellation.cancel(); };
    service_->queueLaunch(snapshot(claude_, 1));

    start(claude_, false, cancellation.token());
    finish();

    ASSERT_TRUE(cancellation.isCancelled());
    EXPECT_EQ(state(claude_), makeLifecycleState(snapshot(claude_, 1)));
    EXPECT_TRUE(hasBridge(claude_));
    EXPECT_FALSE(hasToken(claude_));
}

// The connection was removed from the library after the launch was offered.
TEST_F(AppModelLaunchTest, AVanishedConnectionRaisesTheIncidentAndOffersADirectLaunchWhereAllowed) {
    // The connection is in the published list but not in the repository, so reading it fails the
    // launch before any service launch; only the status query runs. Health becomes unavailable
    // with the preflight reason and an incident is raised. A direct-launch offer appears only
    // where allowSystemRouteFallback allows it.
    for (const bool fallbackAllowed : {true, false}) {
        SCOPED_TRACE(fallbackAllowed ? "fallback allowed" : "fallback not allowed");
        // vless_ is not const, so this flag reaches the profile that rebuild publishes.
        vless_.allowSystemRouteFallback = fallbackAllowed;
        service_ = std::make_shared<ScriptedLifecycleService>();
        harness_.services.lifecycle = service_;
        rebuild();
        service_->queueStatus(std::optional<ProcessSnapshot>());

        launch(vless_);

        EXPECT_EQ(state(vless_), State::failed({kConnectionGone, ProfileLifecycleRetry::launch, std::nullopt}));
        EXPECT_EQ(model_->lifecycleMessage(vless_), kConnectionGone);
        EXPECT_EQ(health(vless_), ProfileProxyHealth::unavailable(kPreflightReason, harness_.clock->now()));
        ASSERT_TRUE(model_->proxyIncident().has_value());
        EXPECT_EQ(model_->proxyIncident()->context, ProxyIncident::Context::launchFailed);
        EXPECT_EQ(model_->proxyIncident()->profileID, vless_.id);
        EXPECT_EQ(model_->pendingDirectLaunchProfileID(),
                  fallbackAllowed ? std::optional(vless_.id) : std::nullopt);
        // The status query ran; the service was never asked to launch.
        ASSERT_EQ(service_->calls().size(), 1U);
        EXPECT_EQ(service_->calls()[0].operation, "status");

        // A second failure is not announced again.
        const Uuid firstIncident = model_->proxyIncident()->id;
        // Queued again because the first launch used up the status answer.
        service_->queueStatus(std::optional<ProcessSnapshot>());
        launch(vless_);
        // The same incident id shows that the repeat failure did not raise a new one.
        EXPECT_EQ(model_->proxyIncident()->id, firstIncident);
    }
}

// A launch speaks for the link it read. Started on the saved link and failing for its proxy
// while that link is replaced, it marks the profile unavailable (with the incident and the
// offer of a direct launch) only when it ended before the model learnt of the new link; the
// edit then leaves the profile not tested. Once the replacement is known, whether the launch
// ends before the list is read again or after the whole edit, it marks nothing: the new link
// was never tried.
TEST_F(AppModelLaunchTest, ALaunchOfAReplacedLinkNeverSpeaksForTheNewOne) {
    // A different link for the edit to store.
    constexpr char kOtherLink[] = "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.net:443"
                                  "?type=grpc&security=tls&sni=grpc.example.net&serviceName=tunnel";
    // Where the launch's outcome lands relative to the edit. It can land before the edit's write,
    // between the write and its application, after the edit is applied but before the list is read
    // again, or after the whole edit.
    enum class Ends : std::uint8_t { beforeTheWrite, afterTheWrite, afterTheEditApplied, afterTheEdit };
    const struct {
        const char* name;
        Ends ends;
        bool marked;
    } endings[] = {
        {"before the write", Ends::beforeTheWrite, true},
        {"after the write", Ends::afterTheWrite, true},
        {"after the edit applied", Ends::afterTheEditApplied, false},
        {"after the edit", Ends::afterTheEdit, false},
    };
    // Stores the edit task's result, so the test can tell when the edit workflow has finished.
    const auto keepResult = [](Task<bool> action, std::optional<bool>* result) -> Task<> {
        *result = co_await std::move(action);
    };
    vless_.allowSystemRouteFallback = true;
    for (const auto& ending : endings) {
        SCOPED_TRACE(std::string("a launch ending ") + ending.name);
        service_ = std::make_shared<ScriptedLifecycleService>();
        harness_.services.lifecycle = service_;
        rebuild();
        saveConnection();
        // The library outlasts the model: the last case replaced its link.
        AppModelAccess::proxyRepository(*model_)->update(connectionID_, "Office", std::string(kLink));
        // The launch fails with a proxy error, and the status query finds no run.
        service_->queueLaunch(MorvantaCoreError::xrayUnavailable());
        service_->queueStatus(std::optional<ProcessSnapshot>());

        start(vless_);
        runUpToTheJob();
        ASSERT_EQ(harness_.background->due(), 1U);  // the launch's work
        std::optional<bool> edited;
        AppModelAccess::startWorkflow(
            *model_, keepResult(model_->updateProxyConnection(connectionID_, "Office", kOtherLink), &edited));
        harness_.main->drain();
        ASSERT_EQ(harness_.background->due(), 2U);  // then the edit's
        switch (ending.ends) {
            case Ends::beforeTheWrite:
                ASSERT_TRUE(harness_.background->runOne());  // the launch
                harness_.main->drain();
                ASSERT_EQ(health(vless_), ProfileProxyHealth::unavailable(kPreflightReason, harness_.clock->now()));
                break;
            case Ends::afterTheWrite:
                ASSERT_TRUE(harness_.background->runNewest());  // the edit
                ASSERT_TRUE(harness_.background->runOne());     // the launch
                ASSERT_TRUE(harness_.main->runNewest());        // the launch's outcome first
                ASSERT_EQ(health(vless_), ProfileProxyHealth::unavailable(kPreflightReason, harness_.clock->now()));
                break;
            case Ends::afterTheEditApplied:
                ASSERT_TRUE(harness_.background->runNewest());  // the edit
                harness_.main->drain();                         // applied; the re-read waits
                ASSERT_FALSE(edited.has_value());
                ASSERT_TRUE(harness_.background->runOne());  // the launch
                harness_.main->drain();
                break;
            case Ends::afterTheEdit:
                // Runs the edit's newest work and the main queue in turn until the edit finishes.
                // The launch job, queued first, waits for finish.
                while (!edited.has_value()) {
                    ASSERT_TRUE(harness_.background->runNewest());
                    harness_.main->drain();
                }
                break;
        }
        finish();
        ASSERT_EQ(edited, true);

        // The launch failed, and says so, whenever it ended.
        EXPECT_EQ(state(vless_), State::failed({MorvantaCoreError::xrayUnavailable().errorDescription(),
                                                ProfileLifecycleRetry::launch, std::nullopt}));
        // The completed edit leaves the route's health unverified in every ending, even where the
        // launch had first marked it unavailable.
        EXPECT_EQ(model_->proxyHealth(vless_), ProfileProxyHealth::unverified());
        EXPECT_EQ(model_->proxyIncident().has_value(), ending.marked);
        EXPECT_EQ(model_->pendingDirectLaunchProfileID().has_value(), ending.marked);
        // The profile is remembered as a notified proxy failure exactly when the incident and the
        // offer were raised.
        EXPECT_EQ(AppModelAccess::notifiedProxyFailures(*model_).contains(vless_.id), ending.marked);
    }
}

// A profile without a VLESS connection (a manual proxy's probe fails with the same text) has
// no link whose revision a failure could speak for: it fails, and nothing is marked or offered.
TEST_F(AppModelLaunchTest, AProxyFailureOfAProfileWithoutAConnectionMarksNothing) {
    // Precondition: codex_ has no connection id, so a proxy preflight failure is an ordinary
    // failure with a retry.
    ASSERT_FALSE(codex_.proxyConnectionID.has_value());
    const std::string message = MorvantaCoreError::proxyPreflightFailed().errorDescription();
    service_->queueLaunch(MorvantaCoreError::proxyPreflightFailed());
    service_->queueStatus(std::optional<ProcessSnapshot>());

    launch(codex_);

    EXPECT_EQ(state(codex_), State::failed({message, ProfileLifecycleRetry::launch, std::nullopt}));
    EXPECT_EQ(model_->proxyIncident(), std::nullopt);
    EXPECT_EQ(model_->pendingDirectLaunchProfileID(), std::nullopt);
    EXPECT_FALSE(AppModelAccess::notifiedProxyFailures(*model_).contains(codex_.id));
}

TEST_F(AppModelLaunchTest, AVLESSLaunchPublishesTheRoutesHealth) {
    // Both expected healths are built from this instant.
    const auto now = harness_.clock->now();
    const struct {
        const char* name;
        std::optional<VLESSRuntimeHealth> runHealth;
        ProfileProxyHealth expected;
    } cases[] = {
        {"a run without health", std::nullopt, ProfileProxyHealth::available(std::nullopt, now)},
        {"a run with health", VLESSRuntimeHealth::available("198.51.100.7", now - std::chrono::seconds(3)),
         ProfileProxyHealth::available("198.51.100.7", now - std::chrono::seconds(3))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service_ = std::make_shared<ScriptedLifecycleService>();
        harness_.services.lifecycle = service_;
        rebuild();
        saveConnection();
        // Seeded so that a successful launch must clear it.
        AppModelAccess::notifiedProxyFailures(*model_).insert(vless_.id);
        service_->queueLaunch(snapshot(vless_, 1, ProcessRunState::running, c.runHealth));

        launch(vless_);

        ASSERT_EQ(service_->calls().size(), 1U);
        // A profile with a connection takes the service's VLESS launch path and carries the
        // connection id to it.
        EXPECT_EQ(service_->calls()[0].operation, "VLESS launch");
        EXPECT_EQ(service_->launches()[0].connectionID, connectionID_);
        EXPECT_EQ(state(vless_), makeLifecycleState(snapshot(vless_, 1, ProcessRunState::running, c.runHealth)));
        // Without run health, the route is available with no address at the clock's now. With it,
        // the run's address and time are kept.
        EXPECT_EQ(health(vless_), c.expected);
        EXPECT_FALSE(AppModelAccess::notifiedProxyFailures(*model_).contains(vless_.id));
        EXPECT_EQ(model_->proxyIncident(), std::nullopt);
    }
}

// A launch on the system route, as the direct-launch offer asks for, neither reads the
// connection nor judges it.
TEST_F(AppModelLaunchTest, AForcedLaunchLeavesTheConnectionAlone) {
    // manual shares zcode_'s id and adds a socks5 proxy, so rebuild's installation, diagnostics
    // and stopped state apply to it.
    AppProfile manual = zcode_;
    manual.proxy = ProfileProxyConfiguration(ProfileProxyScheme::socks5, "127.0.0.1", 1080);
    const struct {
        const char* name;
        bool viaConnection;
        ScriptedLifecycleService::SnapshotOutcome answer;
    } cases[] = {
        {"a VLESS profile that runs", true, snapshot(vless_, 1)},
        {"a VLESS profile failing with a proxy text", true, MorvantaCoreError::xrayUnavailable()},
        {"a manual proxy profile", false, snapshot(manual, 1)},
    };
    // Earlier health and a pending direct-launch offer are preset. A forced launch must leave both
    // alone and raise no incident, even when the service fails with a proxy error.
    const ProfileProxyHealth earlier = ProfileProxyHealth::unavailable("Earlier.", testing::FakeClock::defaultStart);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service_ = std::make_shared<ScriptedLifecycleService>();
        harness_.services.lifecycle = service_;
        rebuild();
        const AppProfile& subject = c.viaConnection ? vless_ : manual;
        // Replaces the list with the subject alone, so the proxied copy stands in for zcode_.
        AppModelAccess::publish(model_->profiles, std::vector<AppProfile>{subject});
        AppModelAccess::publish(model_->profileProxyHealth, AppModel::Map<ProfileProxyHealth>{{subject.id, earlier}});
        AppModelAccess::publish(model_->pendingDirectLaunchProfileID, std::optional(subject.id));
        service_->queueLaunch(c.answer);
        service_->queueStatus(std::optional<ProcessSnapshot>());

        // The library holds no connection: reading it would fail the launch.
        launch(subject, true);

        ASSERT_EQ(service_->launches().size(), 1U);
        EXPECT_EQ(service_->calls()[0].operation, "launch");
        EXPECT_EQ(service_->launches()[0].proxy, std::nullopt);
        EXPECT_EQ(service_->launches()[0].connectionID, std::nullopt);
        // Settled one way or the other; the outcome itself is not the point here.
        EXPECT_NE(state(subject)->kind(), State::Case::launching);
        EXPECT_EQ(health(subject), earlier);
        EXPECT_EQ(model_->pendingDirectLaunchProfileID(), subject.id);
        EXPECT_EQ(model_->proxyIncident(), std::nullopt);
    }
    // Without the force, a manual proxy goes to the service as it is.
    service_->queueLaunch(snapshot(manual, 2));
    // The last case left manual running, so stopped is published again to offer launch; the last
    // case's service is reused.
    AppModelAccess::publish(model_->profileLifecycleStates, AppModel::Map<State>{{manual.id, State::stopped()}});
    launch(manual);
    ASSERT_EQ(service_->launches().size(), 2U);
    EXPECT_EQ(service_->launches()[1].proxy, manual.proxy);
}

TEST_F(AppModelLaunchTest, AClaudeLaunchRunsWithItsBridgeAndKeepsIt) {
    std::string reply;
    // The bridge must already answer during the service call, so it listens before the application
    // starts.
    service_->duringLaunch = [&reply](const ScriptedLifecycleService::Launch& launched) {
        // The application would start now: its shim reaches the model through the bridge.
        reply = testing::askClaudeBrowserBridge(launched.managedEnvironment, "https://example.com/login");
    };
    service_->queueLaunch(snapshot(claude_, 1));

    launch(claude_);

    ASSERT_EQ(service_->launches().size(), 1U);
    const auto environment = service_->launches()[0].managedEnvironment;
    // BROWSER points the application at the shim inside the bundle.
    EXPECT_EQ(environment.at("BROWSER"), shim_.string());
    const std::string socket = testing::claudeBrowserBridgeSocket(environment);
    EXPECT_EQ(fs::path(socket).parent_path(), sockets_.path());
    EXPECT_EQ(reply, R"({"result":"pane"})");
    EXPECT_EQ(state(claude_), makeLifecycleState(snapshot(claude_, 1)));
    ASSERT_TRUE(hasBridge(claude_));
    EXPECT_EQ(socketFiles(), std::vector<std::string>{socket});
    // The bridge keeps serving after the launch has returned.
    EXPECT_EQ(testing::askClaudeBrowserBridge(environment, "https://example.com/next"), R"({"result":"pane"})");
}

TEST_F(AppModelLaunchTest, ARelaunchStopsTheOldBridgeBeforeTheNewOneListens) {
    std::vector<std::vector<std::string>> socketsDuringLaunch;
    // Records the socket directory during each service call, to check that only that launch's
    // socket exists then.
    service_->duringLaunch = [this, &socketsDuringLaunch](const ScriptedLifecycleService::Launch&) {
        socketsDuringLaunch.push_back(socketFiles());
    };
    service_->queueLaunch(snapshot(claude_, 1));
    launch(claude_);
    const std::string first = testing::claudeBrowserBridgeSocket(service_->launches()[0].managedEnvironment);
    // The run is gone without the model stopping it (a reload found it stopped).
    setState(claude_, State::stopped());
    service_->queueLaunch(snapshot(claude_, 2));

    launch(claude_);

    const std::string second = testing::claudeBrowserBridgeSocket(service_->launches()[1].managedEnvironment);
    // Each launch gets a new socket path.
    EXPECT_NE(first, second);
    ASSERT_EQ(socketsDuringLaunch.size(), 2U);
    // At the second launch the first socket is already gone, so the old bridge stopped before the
    // new one listened.
    EXPECT_EQ(socketsDuringLaunch[0], std::vector<std::string>{first});
    EXPECT_EQ(socketsDuringLaunch[1], std::vector<std::string>{second});
    EXPECT_EQ(socketFiles(), std::vector<std::string>{second});
    EXPECT_EQ(testing::askClaudeBrowserBridge(service_->launches()[1].managedEnvironment, "https://example.com"),
              R"({"result":"pane"})");
}

TEST_F(AppModelLaunchTest, AShimThatCannotRunFailsTheLaunchWithARetry) {
    // Every spoiled shim fails with missingExecutable naming the shim path, even a symlink to an
    // executable file.
    const std::string missing = MorvantaCoreError::missingExecutable(shim_.string()).what();
    const struct {
        const char* name;
        std::function<void()> spoil;
    } cases[] = {
        {"not executable", [this] { writeShim(0644); }},
        {"missing", [this] { fs::remove(shim_); }},
        {"a link to an executable",
         [this] {
             fs::rename(shim_, claudeBundle_ / "real-shim.js");
             fs::create_symlink(claudeBundle_ / "real-shim.js", shim_);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The bundle is rebuilt from scratch, because the symlink case leaves a renamed file and a
        // link behind.
        fs::remove_all(claudeBundle_);
        fs::create_directories(claudeBundle_ / "Contents/Resources");
        writeShim(0755);
        rebuild();
        setMessage(claude_, "Earlier.");
        c.spoil();

        launch(claude_);

        // A failing shim keeps the launch retry and the available installation. The failure
        // happens before any inspection or service call.
        EXPECT_EQ(state(claude_), State::failed({missing, ProfileLifecycleRetry::launch, std::nullopt}));
        EXPECT_EQ(model_->lifecycleMessage(claude_), missing);
        EXPECT_EQ(model_->profileInstallationStates().at(claude_.id),
                  InstallationViewState::available(claudeInspector_->answer));
        EXPECT_FALSE(hasBridge(claude_));
        EXPECT_TRUE(socketFiles().empty());
        EXPECT_FALSE(hasToken(claude_));
        EXPECT_EQ(revision(claude_), 2U);
        EXPECT_EQ(model_->lifecycleAction(claude_), ProfileLifecycleAction::launch);
    }
    EXPECT_TRUE(claudeInspector_->requests().empty());
    EXPECT_TRUE(service_->calls().empty());
}

TEST_F(AppModelLaunchTest, ABridgeIsPreparedForClaudeProfilesOnly) {
    // (A running Codex profile would start a usage monitor, which this model has no client for.)
    for (const AppProfile& other : {zcode_, vless_}) {
        SCOPED_TRACE(other.name);
        service_->queueLaunch(snapshot(other, 1));
        // vless_ launches through the connection repository, so it needs the saved link.
        if (other.proxyConnectionID) {
            saveConnection();
        }
        launch(other);
        // No managed environment and no bridge outside claude_ profiles.
        EXPECT_TRUE(service_->launches().back().managedEnvironment.empty());
        EXPECT_FALSE(hasBridge(other));
    }
    EXPECT_TRUE(socketFiles().empty());
}

TEST(AppModelProxyLaunchFailure, OnlyTheFiveProxyTextsCount) {
    // Exact texts that count as a proxy launch failure.
    for (const char* text : {
             "The embedded Xray helper is missing or unsafe.",
             "The proxy connection could not be verified. Codex was not launched.",
             "The selected proxy connection no longer exists.",
             "The VLESS link is invalid or uses unsupported settings.",
             "Proxy connection storage is unavailable or unsafe.",
         }) {
        EXPECT_TRUE(AppModelAccess::isProxyLaunchFailure(text)) << text;
    }
    // Near misses that do not count: a missing period, a lowercase first letter, the disconnect
    // notice, a storage error carrying a detail, and the empty string.
    for (const std::string& text : {
             std::string(kDisconnected),
             std::string("The selected proxy connection no longer exists"),
             std::string("the embedded Xray helper is missing or unsafe."),
             std::string(MorvantaCoreError::proxyConnectionStorageFailed("disk full").what()),
             std::string(),
         }) {
        EXPECT_FALSE(AppModelAccess::isProxyLaunchFailure(text)) << text;
    }
}

}  // namespace
}  // namespace morvanta
