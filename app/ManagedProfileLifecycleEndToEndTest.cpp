/*
 * End-to-end tests of the managed profile lifecycle service, composed from real process
 * supervision, the real guardian program and a fake proxy binary, launching a signed fixture
 * bundle inside a temporary home. SetUp prepares the profile base, wires the sidecar supervisor's
 * hooks (guardian and binary lookup, a counted egress probe, a test-driven clock), seals and
 * inspects the bundle, then calls compose to build the service. compose can run again with another
 * sidecar supervisor to act out an application restart over the same on-disk state. Tests launch
 * runs and then query, stop, confirm, restart or recover them. TearDown releases the service
 * before waiting for child processes, then checks that no descriptor leaked.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "app/ManagedProfileLifecycleService.h"
#include "app/ProductionLifecycleComponents.h"
#include "core/adapters/CodeSigningAnchors.h"
#include "core/adapters/CodexBundleInspector.h"
#include "core/adapters/MachOArchitectureInspector.h"
#include "core/adapters/ManagedBundleInspectors.h"
#include "core/adapters/SecurityCodeSignatureValidator.h"
#include "core/foundation/ProfilePreparer.h"
#include "core/proxy/XrayDurableStateStore.h"
#include "core/usage/CodexMCPConfigProvisioner.h"
#include "platform/ProcessDirectory.h"
#include "testing/ChildProcess.h"
#include "testing/ProcessInspection.h"
#include "testing/ScopedEnvironmentVariable.h"
#include "testing/TempDirectory.h"
#include "testing/adapters/FixtureBundle.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kGuardian = MORVANTA_GUARDIAN_PROGRAM;
const fs::path kHelpers = MORVANTA_TEST_HELPER_DIR;
const Uuid kProfile = *Uuid::parse("2C4E6A8B-0D1F-4325-8769-ABCDEF012345");
const Uuid kConnection = *Uuid::parse("7D8E9FA0-B1C2-4D3E-8F40-516273849506");
// The Xray stand-in answers the egress check itself, over plain HTTP.
const std::string kEchoURL = "http://ip-echo.test/";
const std::string kLink =
    "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.com:443?type=tcp&security=reality"
    "&encryption=none&sni=www.example.org&flow=xtls-rprx-vision"
    "&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&fp=chrome";
const std::string kChromeIdentifier(ChromeBundleInspector::expectedBundleIdentifier);
const std::string kChromeTeam(ChromeBundleInspector::expectedTeamIdentifier);

// Polls every 5 ms until processState reports '?', which this loop takes as the process being
// gone; returns false once kEventWaitLimit passes with the process still present.
bool waitUntilGone(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + testing::kEventWaitLimit;
    while (testing::processState(pid) != '?') {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A provisioner whose reconcile does nothing, so the composed tests never touch the Codex
// configuration.
class NoManagedBlock final : public CodexConfigurationReconciling {
public:
    void reconcile(const ProfilePaths&) override {}
};

// The production members over the real supervisor, the real guardian with the Xray
// stand-in, and a Chrome adapter that trusts a test key, launching a sealed fixture
// bundle whose executable waits for SIGTERM. HOME and the base are temporary.
class LifecycleEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test must start with no children, and the descriptor count is recorded so TearDown
        // can compare against it.
        ASSERT_TRUE(testing::childrenOfThisProcess().empty());
        descriptorsBefore_ = testing::openDescriptorCount();
        fs::create_directories(home_.path() / "Applications");
        // ASSERT_EQ on mkdir also fails when the base already exists; the base is private (0700)
        // before ProfilePreparer fills it.
        ASSERT_EQ(::mkdir(base().c_str(), 0700), 0);
        ProfilePreparer(base()).prepare(paths());

        xray_ = home_.path() / "xray";
        // The fake binary is copied into the temporary home, so resolveBinary validates a path
        // that this test owns.
        fs::copy_file(kHelpers / "morvanta-fake-xray", xray_);
        auto sidecar = std::make_shared<XraySidecarSupervisor>();
        sidecar->resolveGuardian = [] {
            XraySidecarSupervisor::validateBinary(kGuardian);
            return kGuardian;
        };
        sidecar->resolveBinary = [this] {
            XraySidecarSupervisor::validateBinary(xray_);
            return xray_;
        };
        // Each probe bumps probes_, which lets a test tell a cached health answer from a fresh
        // probe.
        sidecar->probe = [this](std::uint16_t port) {
            ++probes_;
            return XraySidecarSupervisor::curlEgressProbe(port, kEchoURL);
        };
        sidecar->verifyListener = &XraySidecarSupervisor::liveListenerVerifier;
        // The supervisor reads time from clock_, so a test moves time forward by storing into it
        // instead of sleeping.
        sidecar->now = [this] { return clock_.load(); };
        sidecar->initializeManagedProfile(paths());

        testing::FixtureBundle bundle(home_.path() / "Applications", "Google Chrome.app",
                                      {{"CFBundleIdentifier", kChromeIdentifier},
                                       {"CFBundleShortVersionString", "1.0"},
                                       {"CFBundleVersion", "1"},
                                       {"CFBundleExecutable", "Google Chrome"}});
        // The bundle is sealed with key_, and the validator anchors kChromeTeam to key_.publicKey
        // alone, so inspect accepts this bundle.
        ASSERT_EQ(bundle.seal(key_, kChromeIdentifier, kChromeTeam), 0);
        const auto validator = std::make_shared<SecurityCodeSignatureValidator>(
            CodeSigningAnchors(std::map<std::string, std::string>{{kChromeTeam, key_.publicKey}}));
        const auto inspector =
            std::make_shared<ChromeBundleInspector>(validator, std::make_shared<MachOArchitectureInspector>());
        // The inspection result feeds both profile() and every launch.
        installation_ = inspector->inspect(bundle.path());

        // Kept so compose can rebuild the browser adapter and tests can query the sidecar
        // directly.
        sidecar_ = sidecar;
        inspector_ = inspector;
        validator_ = validator;
        compose(sidecar);
    }

    // A fresh supervisor over `sidecar`, as after a restart of the application.
    void compose(const std::shared_ptr<XraySidecarSupervisor>& sidecar) {
        // Copied by value into the home lambda, which lives in the adapter after compose returns.
        const fs::path home = home_.path();
        core_ = {
            .supervisor = std::make_shared<ProcessSupervisor>(),
            .sidecar = sidecar,
            .codex = std::make_shared<const CodexLaunchAdapter>(base()),
            .claude = std::make_shared<const ClaudeLaunchAdapter>(),
            .zcode = std::make_shared<const ZCodeLaunchAdapter>(),
            .chrome = std::make_shared<const ChromeLaunchAdapter>(
                inspector_, validator_, ProfilePreparer(base()), [home] { return std::optional(home.string()); }),
            .provisioner = std::make_shared<NoManagedBlock>(),
        };
        // Assigning replaces, and so destroys, any service an earlier compose built.
        service_ = std::make_unique<ManagedProfileLifecycleService>(
            ManagedProfileLifecycleService::composeMembers(wrapCoreComponents(core_)));
    }

    void TearDown() override {
        // Service, components and supervisor are released first, so nothing holds a guardian's
        // input open while the loop below waits.
        service_.reset();
        core_ = {};
        sidecar_.reset();
        // Every guardian sees its input end and exits, reaped by its own waiter.
        const auto deadline = std::chrono::steady_clock::now() + testing::kEventWaitLimit;
        // Waits in 5 ms steps until no children remain or kEventWaitLimit runs out.
        while (!testing::childrenOfThisProcess().empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        // Whatever still lives is ended here, so the next SetUp's no-children assertion holds.
        testing::endLeftoverChildren();
        // EXPECT rather than ASSERT, so a leak is reported without hiding other failures.
        EXPECT_EQ(testing::openDescriptorCount(), descriptorsBefore_) << "descriptor left open";
    }

    // The profile that observe compares against: the inspected installation and kConnection under
    // kProfile.
    [[nodiscard]] AppProfile profile() const {
        AppProfile value;
        value.id = kProfile;
        value.application = ProfileApplicationReference::fromInstallation(installation_);
        value.proxyConnectionID = kConnection;
        return value;
    }
    [[nodiscard]] fs::path base() const { return home_.path() / "base"; }
    [[nodiscard]] ProfilePaths paths() const { return ProfilePaths(kProfile, base()); }

    ProcessSnapshot launch(const std::vector<ProfileEnvironmentVariable>& variables = {
                               {"MORVANTA_TEST_APP_MODE", "wait"}}) {
        // The default variable puts the fixture in wait mode, so the run lasts until it receives
        // SIGTERM.
        return service_->launchVLESSWithManagedEnvironment(kProfile, installation_, paths(), kConnection,
                                                           VLESSRealityConfiguration(kLink), variables, {}, {});
    }

    // Morvanta ends while `run` goes on: a new instance sees the run restored with its
    // proxy, then, once the user closed the application, needs and performs a recovery.
    void expectRestoredThenRecovered(const ProcessSnapshot& run) {
        // Restoration is only expected for a run the guardian actually took.
        ASSERT_EQ(run.continuityWarning, std::nullopt);
        // The handle and the guardian's PID are read now, because sidecar_ is reset by the restart
        // below.
        const auto handle = *sidecar_->handle(kProfile);
        const auto guardian = XrayDurableStateStore().read(paths())->guardianPID;
        ASSERT_TRUE(guardian);

        // The restart: new supervisors; the guardian keeps Xray for the run.
        service_.reset();
        // The restart: every in-memory supervisor is dropped, while the guardian, the proxy
        // process and the durable state stay.
        core_ = {};
        sidecar_.reset();
        // Unlike SetUp's supervisor, this one has only verifyListener set: no guardian or binary
        // lookup and no probe hook.
        auto later = std::make_shared<XraySidecarSupervisor>();
        later->verifyListener = &XraySidecarSupervisor::liveListenerVerifier;
        compose(later);

        // The fresh service's first look must report the run as restored, with the same run ID,
        // route and proxy identity as before.
        const auto restored = service_->observe(profile(), paths());
        ASSERT_EQ(restored.kind(), ProfileLifecycleViewState::Case::restoredRunning)
            << caseName(restored.kind());
        const auto& running = std::get<ProfileLifecycleViewState::RestoredRunning>(restored.value());
        EXPECT_EQ(running.proxy, RestoredProxyStatus::available);
        EXPECT_EQ(running.run.runID, run.runID);
        EXPECT_EQ(running.run.usageRoute, ProfileUsageRoute::proxy(handle.localProxy(), handle.generation));
        EXPECT_EQ(running.run.xrayIdentity, handle.processIdentity);
        EXPECT_TRUE(running.run.observedRootIdentity);

        // Recovery is refused while the application lives, and touches nothing.
        EXPECT_THROW(service_->recoverStaleLease(kProfile, paths()), MorvantaCoreError);
        // The refused recovery left the lease, the durable sidecar record and the live proxy
        // process as they were.
        EXPECT_TRUE(fs::exists(paths().leaseFile()));
        EXPECT_TRUE(later->hasDurableSidecar(kProfile, paths()));
        EXPECT_TRUE(handle.processIdentity->isCurrent());

        // The user closes it; its sidecar follows.
        ASSERT_EQ(::kill(run.rootPID, SIGTERM), 0);
        // waitpid reaps the root, which is this process's child, so it does not linger as a
        // zombie.
        ASSERT_EQ(::waitpid(run.rootPID, nullptr, 0), run.rootPID);
        EXPECT_TRUE(waitUntilGone(handle.processID));
        EXPECT_TRUE(waitUntilGone(*guardian));
        // With the application gone but its lease still present, observe throws instead of
        // returning a state.
        EXPECT_THROW((void)service_->observe(profile(), paths()), MorvantaCoreError);

        // Once the root is gone, recovery succeeds and removes both the lease and the durable
        // sidecar record.
        service_->recoverStaleLease(kProfile, paths());
        EXPECT_FALSE(fs::exists(paths().leaseFile()));
        EXPECT_FALSE(later->hasDurableSidecar(kProfile, paths()));
        EXPECT_EQ(service_->status(kProfile, paths()), std::nullopt);
        EXPECT_EQ(service_->observe(profile(), paths()), ProfileLifecycleViewState::stopped());
    }

    testing::TempDirectory home_;
    // Members initialise in declaration order, so home_ exists before HOME is pointed at its path.
    testing::ScopedEnvironmentVariable homeVariable_{"HOME", home_.path().string()};
    // SIGPIPE is ignored for the test's lifetime, so a write to a closed pipe returns an error
    // instead of ending the test.
    testing::SignalDispositionScope sigpipe_{SIGPIPE, SIG_IGN};
    testing::TestSigningKey key_ = testing::TestSigningKey::generate();
    fs::path xray_;
    std::atomic<int> probes_{0};
    // Starts at 1000 s on the supervisor's clock; atomic because both the now hook and the test
    // body use it.
    std::atomic<XraySidecarSupervisor::Clock::time_point> clock_{XraySidecarSupervisor::Clock::time_point(1000s)};
    CodexInstallation installation_;
    std::shared_ptr<const ChromeBundleInspector> inspector_;
    std::shared_ptr<const SecurityCodeSignatureValidator> validator_;
    int descriptorsBefore_ = 0;
    std::shared_ptr<XraySidecarSupervisor> sidecar_;
    LifecycleCoreComponents core_;
    std::unique_ptr<ManagedProfileLifecycleService> service_;
};

TEST_F(LifecycleEndToEndTest, AVLESSRunIsLaunchedStoppedAndConfirmedWithItsSidecar) {
    const auto run = launch();
    const auto handle = sidecar_->handle(kProfile);
    ASSERT_TRUE(handle);
    const pid_t xray = handle->processID;

    EXPECT_EQ(run.state, ProcessRunState::running);
    EXPECT_EQ(run.continuityWarning, std::nullopt) << "the guardian did not take the run";
    ASSERT_TRUE(run.vlessHealth);
    EXPECT_TRUE(run.vlessHealth->isAvailable());
    const auto root = platform::ProcessDirectory::open(run.rootPID);
    ASSERT_TRUE(root);
    // Command-line arguments are NUL-separated, so the trailing NUL makes the port match whole:
    // with port 10808 the text ":108\0" would not match.
    const std::string proxySwitch =
        "--proxy-server=socks5://127.0.0.1:" + std::to_string(handle->loopbackPort) + std::string(1, '\0');
    EXPECT_NE(root->commandLine(65536).value_or("").find(proxySwitch), std::string::npos);

    // Within 5 s the sidecar's health comes from its last probe; after them, one new probe.
    const int probesAfterLaunch = probes_;
    // Two queries inside the window both return the health from launch and start no probe.
    for (int query = 0; query < 2; ++query) {
        EXPECT_EQ(service_->status(kProfile, paths())->vlessHealth, run.vlessHealth);
    }
    EXPECT_EQ(probes_, probesAfterLaunch);
    // Moving the clock 5 s ahead expires the cached health, so the next two queries together cause
    // exactly one probe.
    clock_ = clock_.load() + 5s;
    for (int query = 0; query < 2; ++query) {
        (void)service_->status(kProfile, paths());
    }
    EXPECT_EQ(probes_, probesAfterLaunch + 1);

    const AppProfile profile = this->profile();
    const auto observed = service_->observe(profile, paths());
    ASSERT_EQ(observed.kind(), ProfileLifecycleViewState::Case::running);
    EXPECT_EQ(observed.run()->usageRoute, ProfileUsageRoute::proxy(handle->localProxy(), handle->generation));
    EXPECT_EQ(observed.run()->xrayIdentity, handle->processIdentity);

    // Stopping already removes the sidecar handle, its durable record and the proxy process; the
    // run itself waits for confirmation.
    const auto stopped = service_->stop(kProfile, paths(), 5);
    EXPECT_EQ(stopped.state, ProcessRunState::managedGroupStoppedAwaitingConfirmation);
    EXPECT_EQ(stopped.runID, run.runID);
    EXPECT_FALSE(sidecar_->handle(kProfile));
    EXPECT_FALSE(sidecar_->hasDurableSidecar(kProfile, paths()));
    EXPECT_TRUE(waitUntilGone(xray));

    // Confirmation ends the run and removes the lease file.
    const auto confirmed = service_->confirmCompletion(kProfile, run.runID, paths());
    EXPECT_EQ(confirmed.state, ProcessRunState::stoppedConfirmed);
    EXPECT_FALSE(fs::exists(paths().leaseFile()));
    // The supervisor may still report the confirmed run; either way the profile shows stopped.
    const auto after = service_->status(kProfile, paths());
    EXPECT_TRUE(!after || after->state == ProcessRunState::stoppedConfirmed);
    EXPECT_EQ(service_->observe(profile, paths()), ProfileLifecycleViewState::stopped());
}

TEST_F(LifecycleEndToEndTest, ARunOutlivingTheApplicationIsRestoredThenRecovered) {
    expectRestoredThenRecovered(launch());
}

// A launch cut by the end of Morvanta before it named its run leaves its lease with the first
// line alone and its journal with its request alone. The next start's first look clears it by
// itself, and so does the user's recovery; either way the profile launches again.
TEST_F(LifecycleEndToEndTest, ALaunchCutBeforeItNamedItsRunLeavesTheProfileLaunchable) {
    // Each case is one way the cut launch gets cleared; both must leave the profile launchable.
    struct Case {
        const char* name;
        std::function<void()> recover;
    };
    const std::vector<Case> cases{
        {"the start's own look",
         [&] { EXPECT_EQ(service_->observe(profile(), paths()), ProfileLifecycleViewState::stopped()); }},
        {"the user's recovery", [&] { service_->recoverStaleLease(kProfile, paths()); }},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The start after the one the launch was cut in.
        compose(sidecar_);
        const Uuid cutRun = Uuid::random();
        const auto writePrivate = [](const fs::path& path, const std::string& text) {
            std::ofstream(path) << text;
            fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        };
        // A lease holding only its first line, in the starting state, together with a journal
        // holding only the launch request: what a launch cut at that point leaves.
        writePrivate(paths().leaseFile(),
                     R"({"runID":")" + cutRun.upperString() + R"(","startedAt":1709294400.25,"state":"starting"})" "\n");
        writePrivate(paths().logs / ("launch-" + cutRun.lowerString() + ".jsonl"),
                     R"({"event":"launch_requested","profileID":")" + kProfile.upperString() + R"(","runID":")" +
                         cutRun.upperString() + R"(","timestamp":1709294400.25})" "\n");

        // Whichever path runs, the lease is removed and a recovery journal named by the lower-case
        // run ID is written.
        EXPECT_NO_THROW(testCase.recover());
        EXPECT_FALSE(fs::exists(paths().leaseFile()));
        EXPECT_TRUE(fs::exists(paths().logs / ("recovery-" + cutRun.lowerString() + ".jsonl")));
        EXPECT_EQ(service_->status(kProfile, paths()), std::nullopt);

        // The run is stopped and confirmed, so the next case finds no lease.
        const auto run = launch();
        EXPECT_EQ(run.state, ProcessRunState::running);
        (void)service_->stop(kProfile, paths(), 5);
        (void)service_->confirmCompletion(kProfile, run.runID, paths());
    }
}

// Chromium sets its process title over its argument area, so its live arguments read as one
// string joined by spaces.
TEST_F(LifecycleEndToEndTest, AChromiumRunThatSetItsProcessTitleIsRestoredThenRecovered) {
    // In browser mode the fixture reports readiness through this file, and the arguments are read
    // only after it appears.
    const fs::path ready = home_.path() / "browser-ready";
    const auto run = launch({{"MORVANTA_TEST_APP_MODE", "browser"},
                             {"MORVANTA_TEST_BROWSER_HELPERS", "0"},
                             {"MORVANTA_TEST_BROWSER_READY", ready.string()}});
    ASSERT_TRUE(testing::waitForFile(ready));
    const auto arguments = liveArguments(run.rootPID);
    ASSERT_TRUE(arguments);
    // A single argument is the sign that the fixture rewrote its argument area as one string.
    EXPECT_EQ(arguments->size(), 1U) << "the title is not set";
    expectRestoredThenRecovered(run);
}

// The application's own composition: a Codex launch takes a stale managed block out of the
// profile's Codex configuration before it plans, also when the plan then fails.
TEST_F(LifecycleEndToEndTest, TheApplicationsCompositionReconcilesCodexBeforePlanning) {
    // Built from base() alone, this service uses the application's own composition rather than the
    // test's core_.
    ManagedProfileLifecycleService application(base());
    EXPECT_EQ(application.status(kProfile, paths()), std::nullopt);

    // A 64-character marker that makes the installed managed block easy to find in the
    // configuration file.
    const std::string capability(64, 'a');
    (void)CodexMCPConfigProvisioner::shared().install(paths(), Uuid::random(), 8123, capability);
    const auto config = paths().codexHome() / ProfilePaths::codexConfigurationFileName;
    const auto contents = [&] {
        std::ifstream file(config);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    ASSERT_NE(contents().find(capability), std::string::npos);

    CodexInstallation unverified;
    unverified.bundleIdentifier = CodexBundleInspector::expectedBundleIdentifier;
    unverified.compatibilityStatus = CodexCompatibilityStatus::unverifiedVersion;
    // An unverified version makes planning fail; the marker still disappears, so reconciliation
    // ran before the plan, and no lease is left behind.
    EXPECT_THROW((void)application.launchWithManagedEnvironment(kProfile, unverified, paths(), std::nullopt, {}, {},
                                                                {}),
                 MorvantaCoreError);
    EXPECT_EQ(contents().find(capability), std::string::npos);
    EXPECT_FALSE(fs::exists(paths().leaseFile()));
}

}  // namespace
}  // namespace morvanta
