/*
 * Runs ManagedProfileLifecycleService over the members composeMembers builds, with a recording
 * implementation of every component interface. Each of those implementations appends
 * "component.operation" entries to one shared Journal. Each test sets component state or errors,
 * drives one or more service operations, and then compares the exact journal sequence, the
 * returned snapshot or view state, and the lease file on disk. Cue lets a component call block
 * partway through, so that a second thread can run status against a half-finished VLESS launch.
 * The fixture builds service_ at construction; tests that need other members (an MCP runtime, no
 * restoring member) compose their own from production(), over the same shared components.
 */
#include "app/ManagedProfileLifecycleService.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/adapters/CodexBundleInspector.h"
#include "core/adapters/ManagedBundleInspectors.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/sidecar/XraySidecarSupervisor.h"
#include "testing/app/SequentialUuidSource.h"
#include "testing/TempDirectory.h"
#include "testing/adapters/FixtureBundle.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ManagedEnvironment = ProfileLifecycleServicing::ManagedEnvironment;
using Case = ProfileLifecycleViewState::Case;

// kProfile owns every ProfilePaths that paths() returns. kOtherProfile is used only where a test
// needs a different profile, or a connection identifier that differs from kConnection.
const Uuid kProfile = *Uuid::parse("5A1C3E20-7B4D-4F6A-8C9E-0D1F2A3B4C5D");
const Uuid kOtherProfile = *Uuid::parse("9E8D7C6B-5A49-4382-B170-F6E5D4C3B2A1");
const Uuid kConnection = *Uuid::parse("1B2C3D4E-5F60-4718-893A-4B5C6D7E8F90");
// A fixed link that every VLESS launch parses into a VLESSRealityConfiguration. FakeSidecar::start
// ignores the configuration, so no test depends on the link's contents.
const std::string kLink =
    "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.com:443?type=tcp&security=reality"
    "&encryption=none&sni=www.example.org&flow=xtls-rprx-vision"
    "&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&fp=chrome";
// The identifiers come from the inspectors' own constants, so the adapter-choice rows compare
// against exactly the text the service chooses by.
const std::string kClaude(ClaudeBundleInspector::expectedBundleIdentifier);
const std::string kZCode(ZCodeBundleInspector::expectedBundleIdentifier);
const std::string kChrome(ChromeBundleInspector::expectedBundleIdentifier);
const std::string kCodex(CodexBundleInspector::expectedBundleIdentifier);
// A fixed instant for run starts and health timestamps, so snapshots built at different moments
// still compare equal.
const std::chrono::system_clock::time_point kCheckedAt{1'767'225'600s};
// FakeSidecar reports this text while a sidecar runs unattached. One test also compares the
// literal wording, which ties this constant to that text.
const std::string kWarning(XraySidecarSupervisor::kContinuityWarning);

// The error tests expect whenever a profile must wait for the user's recovery. Because it is built
// for kProfile, comparing against it also checks which profile the error names.
MorvantaCoreError recoveryRequired() { return MorvantaCoreError::profileRecoveryRequired(kProfile); }

// Every call the stand-ins receive, in order, as "component.operation" texts.
class Journal {
public:
    // Guarded because the overlap tests add entries from a std::async thread while the main thread
    // reads the journal.
    void add(std::string call) {
        const std::lock_guard guard(lock_);
        calls_.push_back(std::move(call));
    }
    // Returns a copy, so callers compare against it without holding the lock.
    std::vector<std::string> calls() const {
        const std::lock_guard guard(lock_);
        return calls_;
    }
    void clear() {
        const std::lock_guard guard(lock_);
        calls_.clear();
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> calls_;
};

// A point where one thread waits until the test lets it go on.
class Cue {
public:
    // Sets arrived_ and notifies before waiting, so a waitForArrival on the other thread wakes up.
    // The wait then ends only after release. Neither flag is ever reset, so a Cue works once: a
    // second arriveAndWait after release returns at once.
    void arriveAndWait() {
        std::unique_lock guard(lock_);
        arrived_ = true;
        changed_.notify_all();
        changed_.wait(guard, [this] { return released_; });
    }
    // Returns at once if the other thread has already arrived, because the predicate is checked
    // before blocking.
    void waitForArrival() {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [this] { return arrived_; });
    }
    void release() {
        const std::lock_guard guard(lock_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool arrived_ = false;
    bool released_ = false;
};

// Every call yields the same run ID, nth(700). A run launched by any adapter and the run
// FakeObserver reports therefore compare equal. The root identity is captured from this test
// process, so it names a live process.
ProcessSnapshot runSnapshot(ProcessRunState state = ProcessRunState::running) {
    ProcessSnapshot snapshot;
    snapshot.profileID = kProfile;
    snapshot.runID = testing::SequentialUuidSource::nth(700);
    snapshot.rootPID = snapshot.processGroupID = 4321;
    snapshot.state = state;
    snapshot.startedAt = kCheckedAt;
    snapshot.rootIdentity = LiveProcessIdentity::capture(::getpid());
    return snapshot;
}

class FakeSupervisor final : public LifecycleProcessSupervising {
public:
    explicit FakeSupervisor(Journal& journal) : journal_(journal) {}

    // The entry is journaled before statusError is checked, so a status that throws still shows up
    // as "supervisor.status".
    std::optional<ProcessSnapshot> status(const Uuid&, const ProfilePaths&) override {
        journal_.add("supervisor.status");
        std::optional<ProcessSnapshot> read;
        std::function<void()> after;
        {
            const std::lock_guard guard(lock_);
            if (statusError) {
                throw *statusError;
            }
            // The run is read under the lock, but afterStatusRead runs after the lock is released.
            // That hook can then block on a Cue while a launch on another thread calls
            // registerRun, which takes the same lock.
            read = run;
            after = afterStatusRead;
        }
        if (after) {
            after();
        }
        return read;
    }
    // The timeout is journaled cut to an int, so 5 gives "supervisor.stop(5)". A successful stop
    // only moves the run to managedGroupStoppedAwaitingConfirmation; the run stays registered
    // until confirmCompletion.
    ProcessSnapshot stop(const Uuid&, const ProfilePaths&, double timeoutSeconds) override {
        journal_.add("supervisor.stop(" + std::to_string(static_cast<int>(timeoutSeconds)) + ")");
        const std::lock_guard guard(lock_);
        if (stopError) {
            throw *stopError;
        }
        run->state = ProcessRunState::managedGroupStoppedAwaitingConfirmation;
        return *run;
    }
    // Throws runIdentityMismatch unless the given run ID matches the registered run. On a match it
    // clears the run, so a later status returns no run.
    ProcessSnapshot confirmCompletion(const Uuid&, const Uuid& runID, const ProfilePaths&) override {
        journal_.add("supervisor.confirm");
        const std::lock_guard guard(lock_);
        if (!run || run->runID != runID) {
            throw MorvantaCoreError::runIdentityMismatch();
        }
        ProcessSnapshot confirmed = *run;
        confirmed.state = ProcessRunState::stoppedConfirmed;
        run.reset();
        return confirmed;
    }
    // Only journals the call and throws canRecoverError when one is set. Tests set that error to
    // model a lease whose run still lives.
    void canRecoverStaleLease(const Uuid&, const ProfilePaths&) override {
        journal_.add("supervisor.canRecover");
        if (canRecoverError) {
            throw *canRecoverError;
        }
    }
    // Removes the lease file and clears statusError and interrupted. The status the service asks
    // for after finishing an interrupted recovery therefore returns no run instead of throwing
    // recoveryRequired again.
    void recoverStaleLease(const Uuid&, const ProfilePaths& paths) override {
        journal_.add("supervisor.recover");
        fs::remove(paths.leaseFile());
        const std::lock_guard guard(lock_);
        statusError.reset();
        interrupted = false;
    }
    bool hasInterruptedRecovery(const Uuid&, const ProfilePaths&) override {
        journal_.add("supervisor.interrupted");
        const std::lock_guard guard(lock_);
        return interrupted;
    }

    // FakeAdapter::launch calls this. The overlap tests treat it as the moment the run becomes
    // known to the supervisor.
    void registerRun(const ProcessSnapshot& snapshot) {
        const std::lock_guard guard(lock_);
        run = snapshot;
    }

    // The state is public, so tests arrange it directly between service calls.
    std::mutex lock_;
    std::optional<ProcessSnapshot> run;
    std::optional<MorvantaCoreError> statusError;
    std::optional<MorvantaCoreError> stopError;
    std::optional<MorvantaCoreError> canRecoverError;
    // Whether a recovery of the lease was cut short.
    bool interrupted = false;
    // Runs after the run was read, before status returns.
    std::function<void()> afterStatusRead;

private:
    Journal& journal_;
};

class FakeSidecar final : public LifecycleSidecarSupervising {
public:
    explicit FakeSidecar(Journal& journal) : journal_(journal) {}

    // Marks the record durable, then runs afterRecord before any handle exists. This reproduces
    // the window in which a sidecar is recorded but has no handle yet.
    XraySidecarHandle start(const Uuid& profileID, const Uuid& connectionID, const VLESSRealityConfiguration&,
                            const ProfilePaths&) override {
        journal_.add("sidecar.start");
        std::function<void()> recorded;
        {
            const std::lock_guard guard(lock_);
            if (startError) {
                throw *startError;
            }
            durable = true;
            recorded = afterRecord;
        }
        if (recorded) {
            recorded();
        }
        // Each start increments starts_. The nth start gets generation nth(n) and port 20800 + n,
        // so the first start gets port 20801. The fixture's generation(n) predicts the generation
        // a stop must name from this count.
        const std::lock_guard guard(lock_);
        XraySidecarHandle started{.profileID = profileID,
                                  .connectionID = connectionID,
                                  .generation = testing::SequentialUuidSource::nth(++starts_),
                                  .processID = 777,
                                  .loopbackPort = static_cast<std::uint16_t>(20800 + starts_),
                                  .processIdentity = LiveProcessIdentity::capture(::getpid())};
        running = started;
        durable = true;
        // attached is reset on every start, so continuityWarning reports kWarning until attach
        // succeeds again.
        attached = false;
        return started;
    }
    void attach(const Uuid&, const ProcessSnapshot&) override {
        journal_.add("sidecar.attach");
        const std::lock_guard guard(lock_);
        if (attachError) {
            throw *attachError;
        }
        attached = true;
    }
    // Reads are counted, not journaled. The identifier-mismatch test uses this count to show that
    // no sidecar query happened.
    [[nodiscard]] std::optional<XraySidecarHandle> handle(const Uuid&) const override {
        const std::lock_guard guard(lock_);
        ++reads_;
        return running;
    }
    // kWarning is returned only while a sidecar is running and not attached; otherwise the result
    // is nullopt.
    [[nodiscard]] std::optional<std::string> continuityWarning(const Uuid&) const override {
        const std::lock_guard guard(lock_);
        ++reads_;
        return running && !attached ? std::optional(kWarning) : std::nullopt;
    }
    // The interval is journaled cut to an int, so 5 gives "sidecar.health(5)". The result is
    // nullopt when no sidecar is running.
    std::optional<VLESSRuntimeHealth> runtimeHealth(const Uuid&, double minimumProbeInterval) override {
        journal_.add("sidecar.health(" + std::to_string(static_cast<int>(minimumProbeInterval)) + ")");
        const std::lock_guard guard(lock_);
        return running ? std::optional(health) : std::nullopt;
    }
    bool hasDurableSidecar(const Uuid&, const ProfilePaths&) override {
        const std::lock_guard guard(lock_);
        ++reads_;
        return durable;
    }
    // With no generation the entry reads "sidecar.stop(any)" and any running sidecar stops. With a
    // generation, only a matching sidecar stops. After a stop, durable takes recordOutlivesStop,
    // which is how tests model a record still active after the sidecar stop.
    void stop(const Uuid&, const std::optional<Uuid>& generation) override {
        const std::lock_guard guard(lock_);
        journal_.add(generation ? "sidecar.stop(" + generation->upperString() + ")" : "sidecar.stop(any)");
        if (running && (!generation || *generation == running->generation)) {
            running.reset();
            durable = recordOutlivesStop;
        }
    }
    // recoverError leaves durable as it was; otherwise recovery clears the record.
    void recover(const Uuid&, const ProfilePaths&) override {
        journal_.add("sidecar.recover");
        const std::lock_guard guard(lock_);
        if (recoverError) {
            throw *recoverError;
        }
        durable = false;
    }
    // Returns whatever the test arranged in restored, and journals the call so tests can see
    // whether the service asked.
    RestoredProxyObservation observeRestoredProxyRoute(const ProfilePaths&, const Uuid&, const ProcessSnapshot&,
                                                       const std::optional<LiveProcessIdentity>&) override {
        journal_.add("sidecar.observeRestored");
        return restored;
    }

    [[nodiscard]] int reads() const {
        const std::lock_guard guard(lock_);
        return reads_;
    }

    mutable std::mutex lock_;
    std::optional<XraySidecarHandle> running;
    bool durable = false;
    bool attached = false;
    bool recordOutlivesStop = false;
    VLESSRuntimeHealth health = VLESSRuntimeHealth::available("203.0.113.9", kCheckedAt);
    std::optional<MorvantaCoreError> startError;
    std::optional<MorvantaCoreError> attachError;
    std::optional<MorvantaCoreError> recoverError;
    RestoredProxyObservation restored;
    // Runs inside a start once the record says active, before the handle exists.
    std::function<void()> afterRecord;

private:
    Journal& journal_;
    int starts_ = 0;
    mutable int reads_ = 0;
};

// The fixture holds one adapter per application slot. Each is named, so the journal shows which
// slot composeMembers chose.
class FakeAdapter final : public LifecycleLaunchAdapting {
public:
    FakeAdapter(std::string name, Journal& journal, FakeSupervisor& supervisor)
        : name_(std::move(name)), journal_(journal), supervisor_(supervisor) {}

    // Proxy and managed environment are recorded before planError is thrown, so they can be
    // checked even for a plan that fails. The process plan returned here is what
    // EachLaunchKeepsItsPlanForItsOwnRun expects launchedPlan to return.
    [[nodiscard]] CodexLaunchPlan makeLaunchPlan(const CodexInstallation& installation, const ProfilePaths& paths,
                                                 const std::optional<ProfileProxyConfiguration>& proxy,
                                                 const std::vector<ProfileEnvironmentVariable>&,
                                                 const std::vector<std::string>&,
                                                 const ManagedEnvironment& managedEnvironment) const override {
        journal_.add(name_ + ".plan");
        plannedProxy = proxy;
        plannedEnvironment = managedEnvironment;
        if (planError) {
            throw *planError;
        }
        return {.expectedInstallation = installation, .process = {.executableURL = "/bin/true", .arguments = {}, .environmentOverrides = {}, .paths = paths, .applicationTerminationIdentity = {}}};
    }
    // beforeRegistration runs before launchError and before registerRun. A launch blocked there
    // has a started sidecar and no supervised run.
    ProcessSnapshot launch(const CodexLaunchPlan&) const override {
        journal_.add(name_ + ".launch");
        if (beforeRegistration) {
            beforeRegistration();
        }
        if (launchError) {
            throw *launchError;
        }
        const auto snapshot = runSnapshot();
        supervisor_.registerRun(snapshot);
        return snapshot;
    }

    // These are mutable because makeLaunchPlan is const.
    mutable std::optional<ProfileProxyConfiguration> plannedProxy;
    mutable ManagedEnvironment plannedEnvironment;
    std::optional<MorvantaCoreError> planError;
    std::optional<MorvantaCoreError> launchError;
    // Runs inside the launch, before the run is known to the supervisor.
    std::function<void()> beforeRegistration;

private:
    std::string name_;
    Journal& journal_;
    FakeSupervisor& supervisor_;
};

class FakeProvisioner final : public CodexConfigurationReconciling {
public:
    explicit FakeProvisioner(Journal& journal) : journal_(journal) {}
    void reconcile(const ProfilePaths&) override {
        journal_.add("provisioner.reconcile");
        if (error) {
            throw *error;
        }
    }
    std::optional<MorvantaCoreError> error;

private:
    Journal& journal_;
};

// Journals only the file name of the executable path, so the restoring tests can see which
// executable the bundle named.
class FakeObserver final : public LifecycleRunObserving {
public:
    explicit FakeObserver(Journal& journal) : journal_(journal) {}
    [[nodiscard]] ProfileRuntimeObservation observeWithRoute(const ProfilePaths&,
                                                             const fs::path& executableURL) const override {
        journal_.add("observer.observe(" + executableURL.filename().string() + ")");
        return observation;
    }
    // By default reports a running runSnapshot on the system route, with this process's identity
    // as its root.
    ProfileRuntimeObservation observation{.snapshot = runSnapshot(),
                                          .usageRoute = ProfileUsageRoute::system(),
                                          .rootIdentity = *LiveProcessIdentity::capture(::getpid())};

private:
    Journal& journal_;
};

class FakeMCPRuntime final : public ProfileMCPRuntimeControlling {
public:
    explicit FakeMCPRuntime(Journal& journal) : journal_(journal) {}
    std::shared_ptr<Prepared> prepare(const Uuid&, const ProfilePaths&,
                                      const std::optional<ProfileProxyConfiguration>&) override {
        journal_.add("mcp.prepare");
        return std::make_shared<Prepared>();
    }
    // The run ID is journaled as upper-case text, so tests can check that activation got the
    // launched run's ID.
    void activate(const std::shared_ptr<Prepared>&, const Uuid& runID) override {
        journal_.add("mcp.activate(" + runID.upperString() + ")");
    }
    void rollback(const std::shared_ptr<Prepared>&, const ProfilePaths&) override {
        journal_.add("mcp.rollback");
        if (rollbackError) {
            throw *rollbackError;
        }
    }
    // Journals "none" when no run ID is given; tests compare the run ID or its absence this way.
    void stop(const Uuid&, const ProfilePaths&, const std::optional<Uuid>& runID) override {
        journal_.add("mcp.stop(" + (runID ? runID->upperString() : std::string("none")) + ")");
        if (stopError) {
            throw *stopError;
        }
    }
    std::optional<MorvantaCoreError> rollbackError;
    std::optional<MorvantaCoreError> stopError;

private:
    Journal& journal_;
};

// Only the bundle identifier varies between installations; the bundle URL is the same for all of
// them.
CodexInstallation installationOf(const std::string& bundleIdentifier) {
    CodexInstallation installation;
    installation.bundleIdentifier = bundleIdentifier;
    installation.bundleURL = "/Applications/Fixture.app";
    return installation;
}

// The production members over recording stand-ins of every component.
class LifecycleServiceTest : public ::testing::Test {
protected:
    // Every service built from this shares the same component objects. State arranged on
    // supervisor_, sidecar_ or the adapters therefore applies to service_ and to any service a
    // test composes.
    ManagedProfileLifecycleService::Members production() {
        return ManagedProfileLifecycleService::composeMembers(LifecycleComponents{
            .supervisor = supervisor_,
            .sidecar = sidecar_,
            .adapters = {.codex = codex_, .claude = claude_, .zcode = zcode_, .chrome = chrome_},
            .provisioner = provisioner_,
            .runtimeObserver = observer_,
        });
    }
    // Adds mcp_ to the production members; no other member changes.
    ManagedProfileLifecycleService withMCPRuntime() {
        auto members = production();
        members.mcpRuntime = mcp_;
        return ManagedProfileLifecycleService(std::move(members));
    }

    // Always kProfile's paths, under the test's temporary directory.
    [[nodiscard]] ProfilePaths paths() const { return ProfilePaths(kProfile, temp_.path() / "base"); }

    // Uses kConnection and passes no environment variables or launch arguments.
    ProcessSnapshot launchVLESS(const std::string& bundleIdentifier, const ManagedEnvironment& managed = {}) {
        return launchVLESS(service_, bundleIdentifier, managed);
    }
    ProcessSnapshot launchVLESS(ManagedProfileLifecycleService& service, const std::string& bundleIdentifier,
                                const ManagedEnvironment& managed = {}) {
        return service.launchVLESSWithManagedEnvironment(kProfile, installationOf(bundleIdentifier), paths(),
                                                         kConnection, VLESSRealityConfiguration(kLink), {}, {},
                                                         managed);
    }
    ProcessSnapshot launchPlain(ManagedProfileLifecycleService& service, const std::string& bundleIdentifier,
                                const std::optional<ProfileProxyConfiguration>& proxy = std::nullopt) {
        return service.launchWithManagedEnvironment(kProfile, installationOf(bundleIdentifier), paths(), proxy, {},
                                                    {}, {});
    }
    // Creates the profile root first so the write succeeds. Tests only check whether the lease
    // file exists, never its contents.
    void writeLease() const {
        fs::create_directories(paths().root);
        std::ofstream(paths().leaseFile()) << "{}\n";
    }
    // bundlePath lies under the temporary Applications directory, where the restoring tests place
    // a FixtureBundle. proxyConnectionID is kConnection, so the profile matches the sidecars these
    // tests start.
    AppProfile profile() const {
        AppProfile value;
        value.id = kProfile;
        value.name = "Work";
        value.application.bundleIdentifier = kCodex;
        value.application.bundlePath = (temp_.path() / "Applications" / "Codex.app").string();
        value.proxyConnectionID = kConnection;
        return value;
    }
    // The upper-case generation text of the sidecar started as number `start`, in the form
    // FakeSidecar::stop journals.
    std::string generation(int start) const { return testing::SequentialUuidSource::nth(start).upperString(); }

    // Members are initialised in declaration order. journal_ must come before the components that
    // hold a reference to it, and service_ must come last, because production() reads the
    // component pointers.
    testing::TempDirectory temp_;
    Journal journal_;
    std::shared_ptr<FakeSupervisor> supervisor_ = std::make_shared<FakeSupervisor>(journal_);
    std::shared_ptr<FakeSidecar> sidecar_ = std::make_shared<FakeSidecar>(journal_);
    std::shared_ptr<FakeAdapter> codex_ = std::make_shared<FakeAdapter>("codex", journal_, *supervisor_);
    std::shared_ptr<FakeAdapter> claude_ = std::make_shared<FakeAdapter>("claude", journal_, *supervisor_);
    std::shared_ptr<FakeAdapter> zcode_ = std::make_shared<FakeAdapter>("zcode", journal_, *supervisor_);
    std::shared_ptr<FakeAdapter> chrome_ = std::make_shared<FakeAdapter>("chrome", journal_, *supervisor_);
    std::shared_ptr<FakeProvisioner> provisioner_ = std::make_shared<FakeProvisioner>(journal_);
    std::shared_ptr<FakeObserver> observer_ = std::make_shared<FakeObserver>(journal_);
    std::shared_ptr<FakeMCPRuntime> mcp_ = std::make_shared<FakeMCPRuntime>(journal_);
    ManagedProfileLifecycleService service_{production()};
};

using Calls = std::vector<std::string>;

// Both a ProfilePaths of another profile and a profile record whose id differs must throw
// profileIdentifierMismatch before any component is touched. A durable record, a lease and an MCP
// runtime are in place, so any operation that got past the check would leave a journal entry or a
// sidecar read.
TEST_F(LifecycleServiceTest, EveryOperationRefusesAnotherProfilesPathsBeforeTouchingAnything) {
    const ProfilePaths other(kOtherProfile, temp_.path() / "base");
    auto profileOfOther = profile();
    const std::vector<std::pair<const char*, std::function<void(ManagedProfileLifecycleService&)>>> operations = {
        {"observe", [&](auto& service) { (void)service.observe(profile(), other); }},
        {"observe of the other profile's record",
         [&](auto& service) {
             // The lambda captures profileOfOther by reference, so this change makes observe
             // receive kOtherProfile's record with kProfile's paths.
             profileOfOther.id = kOtherProfile;
             (void)service.observe(profileOfOther, paths());
         }},
        {"status", [&](auto& service) { (void)service.status(kProfile, other); }},
        {"launch",
         [&](auto& service) {
             (void)service.launchWithManagedEnvironment(kProfile, installationOf(kCodex), other, std::nullopt, {},
                                                        {}, {});
         }},
        {"VLESS launch",
         [&](auto& service) {
             (void)service.launchVLESSWithManagedEnvironment(kProfile, installationOf(kClaude), other, kConnection,
                                                             VLESSRealityConfiguration(kLink), {}, {}, {});
         }},
        {"stop", [&](auto& service) { (void)service.stop(kProfile, other, 5); }},
        {"confirm", [&](auto& service) { (void)service.confirmCompletion(kProfile, runSnapshot().runID, other); }},
        {"recover", [&](auto& service) { service.recoverStaleLease(kProfile, other); }},
    };
    sidecar_->durable = true;
    writeLease();
    auto service = withMCPRuntime();
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        try {
            operation(service);
            ADD_FAILURE() << "accepted";
        } catch (const MorvantaCoreError& error) {
            EXPECT_EQ(error, MorvantaCoreError::profileIdentifierMismatch());
        }
        // The journal is never cleared in this loop, so an empty journal after each operation also
        // proves that none of the earlier operations reached a component.
        EXPECT_EQ(journal_.calls(), Calls{});
        EXPECT_EQ(sidecar_->reads(), 0);
    }
}

TEST_F(LifecycleServiceTest, TheAdapterFollowsTheBundleIdentifierAndVLESSGetsItsLocalProxy) {
    struct Row {
        std::string bundleIdentifier;
        std::shared_ptr<FakeAdapter> adapter;
        const char* name;
        ProfileProxyScheme scheme;
        bool takesManagedEnvironment;
        bool reconciles;
    };
    const ManagedEnvironment bridge = {{"CLAUDE_BROWSER_BRIDGE", "/run/bridge.sock"}};
    // Only kClaude gets an http local proxy and the managed environment. The kCodex row and any
    // unknown identifier fall to the codex adapter, which reconciles first; the other rows get
    // socks5 and no reconcile.
    const std::vector<Row> rows = {
        {kClaude, claude_, "claude", ProfileProxyScheme::http, true, false},
        {kCodex, codex_, "codex", ProfileProxyScheme::socks5, false, true},
        {kZCode, zcode_, "zcode", ProfileProxyScheme::socks5, false, false},
        {kChrome, chrome_, "chrome", ProfileProxyScheme::socks5, false, false},
        {"org.example.unknown", codex_, "codex", ProfileProxyScheme::socks5, false, true},
        // Exact comparison: a near miss is not Claude desktop.
        {kClaude + " ", codex_, "codex", ProfileProxyScheme::socks5, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bundleIdentifier);
        journal_.clear();
        const auto snapshot = launchVLESS(row.bundleIdentifier, bridge);
        const auto handle = *sidecar_->running;

        EXPECT_EQ(row.adapter->plannedProxy, ProfileProxyConfiguration(row.scheme, "127.0.0.1", handle.loopbackPort));
        EXPECT_EQ(row.adapter->plannedEnvironment, row.takesManagedEnvironment ? bridge : ManagedEnvironment{});
        // The expected VLESS order: sidecar start, reconcile for codex only, plan, launch, attach,
        // then health with the 5-second probe interval.
        Calls expected = {"sidecar.start"};
        if (row.reconciles) {
            expected.emplace_back("provisioner.reconcile");
        }
        expected.insert(expected.end(), {std::string(row.name) + ".plan", std::string(row.name) + ".launch",
                                         "sidecar.attach", "sidecar.health(5)"});
        EXPECT_EQ(journal_.calls(), expected);
        EXPECT_EQ(snapshot.vlessHealth, sidecar_->health);
        EXPECT_EQ(snapshot.continuityWarning, std::nullopt);

        // A plain launch takes the same adapter, with the proxy it is given and no sidecar.
        sidecar_->running.reset();
        journal_.clear();
        const ProfileProxyConfiguration manual(ProfileProxyScheme::https, "proxy.example.net", 8443);
        (void)service_.launchWithManagedEnvironment(kProfile, installationOf(row.bundleIdentifier), paths(), manual,
                                                    {}, {}, bridge);
        // A plain launch hands the adapter the given proxy unchanged and starts no sidecar.
        EXPECT_EQ(row.adapter->plannedProxy, manual);
        expected = {};
        if (row.reconciles) {
            expected.emplace_back("provisioner.reconcile");
        }
        expected.insert(expected.end(), {std::string(row.name) + ".plan", std::string(row.name) + ".launch"});
        EXPECT_EQ(journal_.calls(), expected);
    }
}

// A link handed to a running Chrome joins that run's environment: each launch keeps its
// process plan for its own run.
TEST_F(LifecycleServiceTest, EachLaunchKeepsItsPlanForItsOwnRun) {
    // runSnapshot's run ID is the ID FakeAdapter::launch registers, so it is the run every launch
    // here produces.
    const Uuid runID = runSnapshot().runID;
    const ProcessLaunchPlan planned{.executableURL = "/bin/true",
                                    .arguments = {},
                                    .environmentOverrides = {},
                                    .paths = paths(),
                                    .applicationTerminationIdentity = std::nullopt};
    EXPECT_EQ(service_.launchedPlan(kProfile, runID), std::nullopt) << "nothing launched yet";

    for (const bool vless : {false, true}) {
        SCOPED_TRACE(vless ? "VLESS launch" : "plain launch");
        // A fresh service for each kind of launch, so a plan kept by the previous iteration cannot
        // answer this one.
        ManagedProfileLifecycleService service(production());
        const auto snapshot = vless ? launchVLESS(service, kChrome) : launchPlain(service, kChrome);
        ASSERT_EQ(snapshot.runID, runID);
        EXPECT_EQ(service.launchedPlan(kProfile, runID), planned);
        // A remembered plan is keyed by both profile and run: another run ID or another profile
        // gets nothing.
        EXPECT_EQ(service.launchedPlan(kProfile, testing::SequentialUuidSource::nth(701)), std::nullopt);
        EXPECT_EQ(service.launchedPlan(kOtherProfile, runID), std::nullopt);
        // Clears the sidecar and run left by this launch before the next one.
        sidecar_->running.reset();
        supervisor_->run.reset();
    }

    // A launch that fails keeps nothing.
    chrome_->launchError = MorvantaCoreError::processLaunchFailed("spawn refused");
    // A fresh service, so a nullopt here shows that the failed launch stored nothing, not just
    // that an earlier plan is missing.
    ManagedProfileLifecycleService failing(production());
    EXPECT_THROW((void)launchPlain(failing, kChrome), MorvantaCoreError);
    EXPECT_EQ(failing.launchedPlan(kProfile, runID), std::nullopt);
}

TEST_F(LifecycleServiceTest, AFailedVLESSLaunchStopsOnlyItsOwnSidecarAndRethrows) {
    struct Row {
        const char* name;
        std::string bundleIdentifier;
        std::function<void()> arrange;
        MorvantaCoreError error;
        Calls before;
    };
    const auto invalid = MorvantaCoreError::invalidLaunchArguments("--remote-debugging-port=1");
    const auto launchFailed = MorvantaCoreError::processLaunchFailed("spawn refused");
    const auto reconcileFailed = MorvantaCoreError::youTrackMCPConfigurationFailed("config.toml is a link");
    // Each row fails at a different step after the sidecar has started: plan, launch, or reconcile
    // (which comes before plan). The rows' journals show that a failure skips every step after it.
    const std::vector<Row> rows = {
        {"plan", kZCode, [&] { zcode_->planError = invalid; }, invalid, {"zcode.plan"}},
        {"launch", kChrome, [&] { chrome_->launchError = launchFailed; }, launchFailed,
         {"chrome.plan", "chrome.launch"}},
        {"reconcile", kCodex, [&] { provisioner_->error = reconcileFailed; }, reconcileFailed,
         {"provisioner.reconcile"}},
    };
    int start = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        journal_.clear();
        row.arrange();
        try {
            (void)launchVLESS(row.bundleIdentifier);
            ADD_FAILURE() << "launched";
        } catch (const MorvantaCoreError& error) {
            EXPECT_EQ(error, row.error);
        }
        Calls expected = {"sidecar.start"};
        expected.insert(expected.end(), row.before.begin(), row.before.end());
        // Each row starts a new sidecar, so the rows stop generations nth(1), nth(2) and nth(3). A
        // stop that names its own generation cannot end a sidecar another launch started.
        expected.push_back("sidecar.stop(" + generation(++start) + ")");
        EXPECT_EQ(journal_.calls(), expected);
        EXPECT_FALSE(sidecar_->running);
    }

    // A failed sidecar start ends the launch before any plan.
    journal_.clear();
    // With the start failing, no handle exists, so no stop follows and no plan is made.
    sidecar_->startError = MorvantaCoreError::proxyPreflightFailed();
    EXPECT_THROW((void)launchVLESS(kClaude), MorvantaCoreError);
    EXPECT_EQ(journal_.calls(), Calls{"sidecar.start"});
}

TEST_F(LifecycleServiceTest, AFailedAttachStillLaunchesWithTheContinuityWarningUntilAttached) {
    sidecar_->attachError = MorvantaCoreError::proxyDisconnected();
    // A failed attach still returns a running snapshot, with the health and the continuity
    // warning.
    const auto snapshot = launchVLESS(kClaude);
    EXPECT_EQ(snapshot.continuityWarning,
              "Proxy continuity could not be confirmed. Keep Morvanta open while this profile is running.");
    EXPECT_EQ(snapshot.vlessHealth, sidecar_->health);
    EXPECT_EQ(snapshot.state, ProcessRunState::running);

    // status keeps saying so while the guardian has no run, and stops once it has.
    for (int query = 0; query < 2; ++query) {
        // Queried twice, to show the warning is not cleared just by being reported.
        EXPECT_EQ(service_.status(kProfile, paths())->continuityWarning, kWarning);
    }
    // Once the sidecar counts as attached, status drops the warning and the sidecar keeps running.
    sidecar_->attached = true;
    EXPECT_EQ(service_.status(kProfile, paths())->continuityWarning, std::nullopt);
    EXPECT_TRUE(sidecar_->running);
}

TEST_F(LifecycleServiceTest, StatusCompletesTheSupervisorsRunWithSidecarFacts) {
    // A durable record that no sidecar of ours serves, with or without a lease.
    sidecar_->durable = true;
    // A durable sidecar record with no running sidecar and no supervised run makes status ask for
    // recovery. The first call checks the error type, the second its value.
    EXPECT_THROW((void)service_.status(kProfile, paths()), MorvantaCoreError);
    try {
        (void)service_.status(kProfile, paths());
    } catch (const MorvantaCoreError& error) {
        EXPECT_EQ(error, recoveryRequired());
    }
    // Without the record, no run and no sidecar means status returns nullopt.
    sidecar_->durable = false;
    EXPECT_EQ(service_.status(kProfile, paths()), std::nullopt);

    // A running VLESS run carries the sidecar's health, asked with the 5 s interval.
    (void)launchVLESS(kCodex);
    journal_.clear();
    EXPECT_EQ(service_.status(kProfile, paths())->vlessHealth, sidecar_->health);
    EXPECT_EQ(journal_.calls(), (Calls{"supervisor.status", "sidecar.health(5)"}));

    // A lost connection is health, not a stop.
    sidecar_->health = VLESSRuntimeHealth::unavailable(kCheckedAt + 5s);
    // Unavailable health is only reported: the run stays running and nothing is stopped.
    journal_.clear();
    const auto lost = service_.status(kProfile, paths());
    EXPECT_EQ(lost->vlessHealth, VLESSRuntimeHealth::unavailable(kCheckedAt + 5s));
    EXPECT_EQ(lost->state, ProcessRunState::running);
    EXPECT_EQ(journal_.calls(), (Calls{"supervisor.status", "sidecar.health(5)"}));
    EXPECT_TRUE(sidecar_->running);

    // A run that awaits confirmation: its sidecar is stopped, the run comes back as it was.
    supervisor_->run->state = ProcessRunState::managedGroupStoppedAwaitingConfirmation;
    const auto stopped = *supervisor_->run;
    journal_.clear();
    auto expected = stopped;
    // continuityWarning is set explicitly, so the comparison also requires the returned run to
    // carry no warning.
    expected.continuityWarning = std::nullopt;
    EXPECT_EQ(service_.status(kProfile, paths()), expected);
    EXPECT_EQ(journal_.calls(), (Calls{"supervisor.status", "sidecar.stop(any)"}));
    EXPECT_FALSE(sidecar_->running);
    journal_.clear();
    // The handle is already gone, so the second status journals no sidecar stop: the service asks
    // for none when no handle remains.
    EXPECT_EQ(service_.status(kProfile, paths()), expected);
    EXPECT_EQ(journal_.calls(), Calls{"supervisor.status"});

    // The supervisor's errors pass unchanged.
    supervisor_->statusError = MorvantaCoreError::processIdentityLost(kProfile);
    // The supervisor's error, other than a recovery verdict, reaches the caller unchanged.
    try {
        (void)service_.status(kProfile, paths());
        ADD_FAILURE() << "no error";
    } catch (const MorvantaCoreError& error) {
        EXPECT_EQ(error, MorvantaCoreError::processIdentityLost(kProfile));
    }
}

// Between a VLESS launch's sidecar start and its run's registration, a status query sees a
// handle and no run. It must leave that sidecar alone, also when its supervisor read came
// before the launch began and its look at the handle after the launch returned.
TEST_F(LifecycleServiceTest, AStatusOverlappingAVLESSLaunchLeavesItsSidecarRunning) {
    // The status's answer, or its error's text, so that a failing status cannot leave a
    // launch waiting on its cue.
    const auto statusNow = [this]() -> std::string {
        // Errors are turned into text so that a throwing status cannot skip the release of the
        // launch's Cue and leave the future's destructor waiting on a blocked launch thread.
        try {
            const auto snapshot = service_.status(kProfile, paths());
            return snapshot ? "run " + snapshot->runID.upperString() : "no run";
        } catch (const std::exception& error) {
            return error.what();
        }
    };
    // Counts every sidecar stop, whether it names a generation or "any".
    const auto sidecarStops = [this] {
        const Calls calls = journal_.calls();
        return std::count_if(calls.begin(), calls.end(),
                             [](const std::string& call) { return call.starts_with("sidecar.stop"); });
    };

    {
        // The status thread blocks right after its supervisor read, which found no run. A whole
        // VLESS launch then finishes before the status looks at the sidecar. Only the launch
        // counter having moved can tell the status not to stop that sidecar.
        SCOPED_TRACE("supervisor read before the launch, handle checked after it returned");
        Cue statusRead;
        supervisor_->afterStatusRead = [&] { statusRead.arriveAndWait(); };
        auto status = std::async(std::launch::async, [&] { return service_.status(kProfile, paths()); });
        statusRead.waitForArrival();
        // The hook is removed before the launch and the later status, so only the first status
        // blocks.
        supervisor_->afterStatusRead = nullptr;
        const auto launched = launchVLESS(kCodex);
        statusRead.release();
        EXPECT_EQ(status.get(), std::nullopt);
        EXPECT_EQ(sidecarStops(), 0);
        ASSERT_TRUE(sidecar_->running);
        EXPECT_EQ(service_.status(kProfile, paths())->runID, launched.runID);
    }

    supervisor_->run.reset();
    sidecar_->running.reset();
    sidecar_->durable = false;
    journal_.clear();
    {
        SCOPED_TRACE("the whole status inside the launch");
        // The launch blocks before registerRun, after the sidecar has started. The whole status
        // runs while that launch is active, sees a handle and no run, and must report no run
        // without stopping the sidecar.
        Cue launching;
        codex_->beforeRegistration = [&] { launching.arriveAndWait(); };
        auto launch = std::async(std::launch::async, [&] { return launchVLESS(kCodex); });
        launching.waitForArrival();
        const std::string seen = statusNow();
        launching.release();
        EXPECT_EQ(seen, "no run");
        const auto launched = launch.get();
        codex_->beforeRegistration = nullptr;
        EXPECT_EQ(sidecarStops(), 0);
        ASSERT_TRUE(sidecar_->running);
        EXPECT_EQ(service_.status(kProfile, paths())->runID, launched.runID);
    }

    supervisor_->run.reset();
    sidecar_->running.reset();
    sidecar_->durable = false;
    journal_.clear();
    {
        SCOPED_TRACE("the status while the sidecar is recorded but has no handle yet");
        // The launch blocks after the sidecar record is written but before a handle exists. A
        // status with no such overlap throws recoveryRequired for a durable record alone, so "no
        // run" here shows the overlap was honoured.
        Cue recorded;
        sidecar_->afterRecord = [&] { recorded.arriveAndWait(); };
        auto launch = std::async(std::launch::async, [&] { return launchVLESS(kCodex); });
        recorded.waitForArrival();
        const std::string seen = statusNow();
        recorded.release();
        EXPECT_EQ(seen, "no run");
        (void)launch.get();
        sidecar_->afterRecord = nullptr;
        EXPECT_EQ(sidecarStops(), 0);
    }

    // Once no launch overlaps, a status that finds a handle and no run stops the sidecar.
    supervisor_->run.reset();
    journal_.clear();
    EXPECT_EQ(service_.status(kProfile, paths()), std::nullopt);
    EXPECT_EQ(journal_.calls(), (Calls{"supervisor.status", "sidecar.stop(any)"}));
}

TEST_F(LifecycleServiceTest, ObserveRefinesTheRunningStateFromTheSidecar) {
    // A VLESS run with a healthy sidecar: its proxy route, port and generation.
    (void)launchVLESS(kCodex);
    const auto handle = *sidecar_->running;
    // A VLESS run with a healthy sidecar on the profile's connection shows a proxy route with the
    // local port and the sidecar's generation, the sidecar's identity, and the run's root
    // identity.
    auto state = service_.observe(profile(), paths());
    ASSERT_EQ(state.kind(), Case::running);
    EXPECT_EQ(state.run()->usageRoute,
              ProfileUsageRoute::proxy(ProfileProxyConfiguration(ProfileProxyScheme::socks5, "127.0.0.1",
                                                                 handle.loopbackPort),
                                       handle.generation));
    EXPECT_EQ(state.run()->xrayIdentity, handle.processIdentity);
    EXPECT_EQ(state.run()->observedRootIdentity, runSnapshot().rootIdentity);

    struct Row {
        const char* name;
        std::function<void(AppProfile&)> arrange;
        bool identity;
    };
    // Every row stays running but loses its proxy route. The sidecar identity remains only in the
    // first two rows, where the sidecar still serves the profile's connection and only its health
    // is bad. Rows are not undone, so later rows keep the changed health.
    const std::vector<Row> rows = {
        {"an unhealthy sidecar", [&](AppProfile&) { sidecar_->health = VLESSRuntimeHealth::unavailable(kCheckedAt); },
         true},
        {"a sidecar needing recovery",
         [&](AppProfile&) { sidecar_->health = VLESSRuntimeHealth::recoveryRequired(kCheckedAt); }, true},
        {"a profile now on the system route", [](AppProfile& changed) { changed.proxyConnectionID.reset(); }, false},
        {"another connection", [](AppProfile& changed) { changed.proxyConnectionID = kOtherProfile; }, false},
        {"no sidecar at all", [&](AppProfile& changed) {
             changed.proxyConnectionID.reset();
             sidecar_->running.reset();
             sidecar_->durable = false;
         }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        AppProfile changed = profile();
        row.arrange(changed);
        state = service_.observe(changed, paths());
        ASSERT_EQ(state.kind(), Case::running);
        EXPECT_EQ(state.run()->usageRoute, ProfileUsageRoute::unavailable());
        EXPECT_EQ(state.run()->xrayIdentity.has_value(), row.identity);
    }

    // Root gone, group alive: the root's identity is no longer shown.
    supervisor_->run->state = ProcessRunState::rootExitedDescendantsRunning;
    state = service_.observe(profile(), paths());
    ASSERT_EQ(state.kind(), Case::descendantsRunning);
    EXPECT_EQ(state.run()->observedRootIdentity, std::nullopt);

    // Nothing at all: stopped.
    supervisor_->run.reset();
    EXPECT_EQ(service_.observe(profile(), paths()), ProfileLifecycleViewState::stopped());
}

TEST_F(LifecycleServiceTest, ObserveAfterARestartRestoresTheLiveRunWithItsProxyStatus) {
    // The FixtureBundle sits at the profile's bundlePath with kCodex as its identifier, so observe
    // can re-identify the application. The supervisor's recoveryRequired verdict stands for a
    // lease whose run it no longer supervises.
    fs::create_directories(temp_.path() / "Applications");
    const testing::FixtureBundle bundle(temp_.path() / "Applications", "Codex.app",
                                        {{"CFBundleIdentifier", kCodex}, {"CFBundleExecutable", "Codex"}});
    supervisor_->statusError = recoveryRequired();
    const auto generationOfRoute = testing::SequentialUuidSource::nth(42);
    const ProfileProxyConfiguration local(ProfileProxyScheme::socks5, "127.0.0.1", 20999);
    observer_->observation.usageRoute = ProfileUsageRoute::proxy(local);

    struct Row {
        const char* name;
        std::function<void(AppProfile&)> arrange;
        RestoredProxyStatus status;
        ProfileUsageRoute route;
    };
    // With a connection, the route and identity come from the sidecar's restored observation. A
    // manual proxy gives unverified with the observer's route, and the system route gives
    // notApplicable. statusError stays set across rows, because nothing here recovers the lease.
    const std::vector<Row> rows = {
        {"VLESS, guardian confirms",
         [&](AppProfile&) {
             sidecar_->restored = {.status = RestoredProxyStatus::available,
                                   .usageRoute = ProfileUsageRoute::proxy(local, generationOfRoute),
                                   .legacyIdentity = std::nullopt,
                                   .xrayIdentity = LiveProcessIdentity::capture(::getpid())};
         },
         RestoredProxyStatus::available, ProfileUsageRoute::proxy(local, generationOfRoute)},
        {"VLESS, sidecar gone",
         [&](AppProfile&) {
             sidecar_->restored = {.status = RestoredProxyStatus::unavailable,
                                   .usageRoute = ProfileUsageRoute::unavailable(),
                                   .legacyIdentity = std::nullopt,
                                   .xrayIdentity = std::nullopt};
         },
         RestoredProxyStatus::unavailable, ProfileUsageRoute::unavailable()},
        {"manual proxy",
         [&](AppProfile& changed) {
             changed.proxyConnectionID.reset();
             changed.proxy = local;
         },
         RestoredProxyStatus::unverified, ProfileUsageRoute::proxy(local)},
        {"system route",
         [&](AppProfile& changed) {
             changed.proxyConnectionID.reset();
             observer_->observation.usageRoute = ProfileUsageRoute::system();
         },
         RestoredProxyStatus::notApplicable, ProfileUsageRoute::system()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        journal_.clear();
        AppProfile changed = profile();
        row.arrange(changed);
        const auto state = service_.observe(changed, paths());
        ASSERT_EQ(state.kind(), Case::restoredRunning);
        const auto& restored = std::get<ProfileLifecycleViewState::RestoredRunning>(state.value());
        EXPECT_EQ(restored.proxy, row.status);
        EXPECT_EQ(restored.run.runID, observer_->observation.snapshot.runID);
        EXPECT_EQ(restored.run.usageRoute, row.route);
        EXPECT_EQ(restored.run.observedRootIdentity, observer_->observation.rootIdentity);
        EXPECT_EQ(restored.run.xrayIdentity, changed.proxyConnectionID ? sidecar_->restored.xrayIdentity : std::nullopt);
        // The sidecar is consulted only for profiles with a connection; other profiles go by the
        // observer alone.
        Calls expected = {"supervisor.status", "observer.observe(Codex)"};
        if (changed.proxyConnectionID) {
            expected.emplace_back("sidecar.observeRestored");
        }
        EXPECT_EQ(journal_.calls(), expected);
    }

    // A bundle that moved, or now names another application, cannot be re-identified.
    const std::vector<std::pair<const char*, std::function<void(AppProfile&)>>> moved = {
        {"moved", [&](AppProfile& changed) { changed.application.bundlePath += ".old"; }},
        {"another application", [&](AppProfile& changed) { changed.application.bundleIdentifier = kChrome; }},
    };
    for (const auto& [name, arrange] : moved) {
        SCOPED_TRACE(name);
        journal_.clear();
        AppProfile changed = profile();
        arrange(changed);
        try {
            (void)service_.observe(changed, paths());
            ADD_FAILURE() << "restored";
        } catch (const MorvantaCoreError& error) {
            EXPECT_EQ(error, recoveryRequired());
        }
        EXPECT_EQ(journal_.calls(), (Calls{"supervisor.status", "supervisor.interrupted"}));
    }

    // Without a restoring member the supervisor's verdict stands.
    auto members = production();
    members.restoredObservation = nullptr;
    ManagedProfileLifecycleService bare(std::move(members));
    EXPECT_THROW((void)bare.observe(profile(), paths()), MorvantaCoreError);
}

// A lease whose run is neither supervised nor restored waits for the user's recovery, unless a
// recovery of it was begun and cut short: observe finishes that one, with every check.
TEST_F(LifecycleServiceTest, ObserveFinishesARecoveryCutShortAndNoOtherOne) {
    // Each row rewrites the lease and sets statusError again, because a successful recovery
    // removes the lease and clears statusError in FakeSupervisor.
    struct Row {
        const char* name;
        bool interrupted;
        std::optional<MorvantaCoreError> canRecoverError;
        bool recovered;
        Calls calls;
    };
    // Only an interrupted recovery is finished, and only after canRecover passes. The second
    // status after recover sees no run, so observe returns stopped. A failing canRecover leaves
    // the lease and the recovery verdict.
    const std::vector<Row> rows = {
        {"a stale lease", false, std::nullopt, false, {"supervisor.status", "supervisor.interrupted"}},
        {"a recovery cut short", true, std::nullopt, true,
         {"supervisor.status", "supervisor.interrupted", "supervisor.canRecover", "supervisor.recover",
          "supervisor.status"}},
        {"a recovery cut short whose run lives", true, recoveryRequired(), false,
         {"supervisor.status", "supervisor.interrupted", "supervisor.canRecover"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        journal_.clear();
        writeLease();
        supervisor_->statusError = recoveryRequired();
        supervisor_->interrupted = row.interrupted;
        supervisor_->canRecoverError = row.canRecoverError;
        if (row.recovered) {
            EXPECT_EQ(service_.observe(profile(), paths()), ProfileLifecycleViewState::stopped());
        } else {
            try {
                (void)service_.observe(profile(), paths());
                ADD_FAILURE() << "no recovery asked for";
            } catch (const MorvantaCoreError& error) {
                EXPECT_EQ(error, recoveryRequired());
            }
        }
        EXPECT_EQ(journal_.calls(), row.calls);
        EXPECT_EQ(fs::exists(paths().leaseFile()), !row.recovered);
    }

    // A run that is restored is followed, and no recovery is asked about.
    fs::create_directories(temp_.path() / "Applications");
    const testing::FixtureBundle bundle(temp_.path() / "Applications", "Codex.app",
                                        {{"CFBundleIdentifier", kCodex}, {"CFBundleExecutable", "Codex"}});
    supervisor_->statusError = recoveryRequired();
    supervisor_->interrupted = true;
    supervisor_->canRecoverError.reset();
    journal_.clear();
    EXPECT_EQ(service_.observe(profile(), paths()).kind(), Case::restoredRunning);
    EXPECT_EQ(journal_.calls(), (Calls{"supervisor.status", "observer.observe(Codex)", "sidecar.observeRestored"}));
    EXPECT_TRUE(fs::exists(paths().leaseFile()));
}

// Stop ends the supervised group first, then stops every sidecar generation with "any".
TEST_F(LifecycleServiceTest, StopAndConfirmEndTheRunThenEveryGenerationOfItsSidecar) {
    const auto run = launchVLESS(kClaude);
    journal_.clear();
    const auto stopped = service_.stop(kProfile, paths(), 5);
    EXPECT_EQ(stopped.state, ProcessRunState::managedGroupStoppedAwaitingConfirmation);
    EXPECT_EQ(journal_.calls(), (Calls{"supervisor.stop(5)", "sidecar.stop(any)"}));
    EXPECT_FALSE(sidecar_->running);

    // The status already stopped the sidecar: the confirmation's stop does nothing.
    (void)service_.status(kProfile, paths());
    // Confirmation journals a sidecar stop even though the status already removed the handle;
    // unlike status, confirmCompletion asks for the stop whether or not a sidecar runs.
    journal_.clear();
    const auto confirmed = service_.confirmCompletion(kProfile, run.runID, paths());
    EXPECT_EQ(confirmed.state, ProcessRunState::stoppedConfirmed);
    EXPECT_EQ(journal_.calls(), (Calls{"supervisor.confirm", "sidecar.stop(any)"}));
}

TEST_F(LifecycleServiceTest, AStopOrConfirmationThatCannotEndTheSidecarCleanlyFails) {
    // A group outliving the time-out: the run and its sidecar stay.
    (void)launchVLESS(kCodex);
    supervisor_->stopError = MorvantaCoreError::stopTimedOut(kProfile);
    journal_.clear();
    EXPECT_THROW((void)service_.stop(kProfile, paths(), 5), MorvantaCoreError);
    // When the supervisor's stop throws, the sidecar is never asked to stop and keeps running.
    EXPECT_EQ(journal_.calls(), Calls{"supervisor.stop(5)"});
    EXPECT_TRUE(sidecar_->running);
    supervisor_->stopError.reset();

    // A record still active after the sidecar stop.
    struct Row {
        const char* name;
        std::function<ProcessSnapshot()> operation;
    };
    const std::vector<Row> rows = {
        {"stop", [&] { return service_.stop(kProfile, paths(), 5); }},
        {"confirm", [&] { return service_.confirmCompletion(kProfile, supervisor_->run->runID, paths()); }},
    };
    // The record now stays durable after a sidecar stop, so both operations end with
    // recoveryRequired, although the supervisor itself succeeded.
    sidecar_->recordOutlivesStop = true;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The stop row already removed the handle, so one is put back for the confirm row.
        if (!sidecar_->running) {
            sidecar_->running = XraySidecarHandle{.profileID = kProfile,
                                                  .connectionID = kConnection,
                                                  .generation = Uuid(),
                                                  .processID = 0,
                                                  .loopbackPort = 0,
                                                  .processIdentity = std::nullopt};
        }
        try {
            (void)row.operation();
            ADD_FAILURE() << "succeeded";
        } catch (const MorvantaCoreError& error) {
            EXPECT_EQ(error, recoveryRequired());
        }
    }
}

TEST_F(LifecycleServiceTest, RecoveryChecksTheLeaseBeforeTouchingTheSidecar) {
    struct Row {
        const char* name;
        bool lease;
        bool record;
        std::function<void()> arrange;
        bool succeeds;
        Calls calls;
        bool leaseRemains;
    };
    // The lease is checked with canRecover before the sidecar is touched, and the supervisor's
    // recover comes last. A live lease or a sidecar that fails to recover leaves the lease in
    // place. Without a lease, only the record is recovered.
    const std::vector<Row> rows = {
        {"nothing recorded", false, false, [] {}, true, {}, false},
        {"a sidecar record without a lease", false, true, [] {}, true, {"sidecar.recover"}, false},
        {"a stale lease and a record", true, true, [] {}, true,
         {"supervisor.canRecover", "sidecar.recover", "supervisor.recover"}, false},
        {"a live lease", true, true, [&] { supervisor_->canRecoverError = recoveryRequired(); }, false,
         {"supervisor.canRecover"}, true},
        {"a guardian that will not stop", true, true, [&] { sidecar_->recoverError = recoveryRequired(); }, false,
         {"supervisor.canRecover", "sidecar.recover"}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        journal_.clear();
        // Errors, the lease and the record are reset for each row, so no row inherits the previous
        // one's arrangement.
        supervisor_->canRecoverError.reset();
        sidecar_->recoverError.reset();
        fs::remove(paths().leaseFile());
        if (row.lease) {
            writeLease();
        }
        sidecar_->durable = row.record;
        row.arrange();
        if (row.succeeds) {
            EXPECT_NO_THROW(service_.recoverStaleLease(kProfile, paths()));
            // Every successful recovery leaves no durable sidecar record.
            EXPECT_FALSE(sidecar_->durable);
        } else {
            EXPECT_THROW(service_.recoverStaleLease(kProfile, paths()), MorvantaCoreError);
        }
        EXPECT_EQ(journal_.calls(), row.calls);
        EXPECT_EQ(fs::exists(paths().leaseFile()), row.leaseRemains);
    }
}

TEST_F(LifecycleServiceTest, TheMCPRuntimeFollowsEveryCodexLaunchAndEveryEnd) {
    auto service = withMCPRuntime();
    const auto run = runSnapshot();
    const auto launchFailed = MorvantaCoreError::processLaunchFailed("spawn refused");
    const auto rollbackFailed = MorvantaCoreError::youTrackMCPConfigurationFailed("block could not be removed");

    // Success: prepared before the plan, activated with the run.
    (void)launchPlain(service, kCodex);
    // The runtime is prepared before reconcile and plan, and activated with the run ID only after
    // the launch returns.
    EXPECT_EQ(journal_.calls(), (Calls{"mcp.prepare", "provisioner.reconcile", "codex.plan", "codex.launch",
                                       "mcp.activate(" + run.runID.upperString() + ")"}));

    struct Row {
        const char* name;
        std::optional<MorvantaCoreError> rollbackError;
        MorvantaCoreError thrown;
    };
    codex_->launchError = launchFailed;
    // A failed launch rolls the prepared runtime back. If the rollback fails too, its error
    // replaces the launch error.
    for (const Row& row : {Row{"rollback succeeds", std::nullopt, launchFailed},
                           Row{"rollback fails", rollbackFailed, rollbackFailed}}) {
        SCOPED_TRACE(row.name);
        journal_.clear();
        mcp_->rollbackError = row.rollbackError;
        try {
            (void)launchPlain(service, kCodex);
            ADD_FAILURE() << "launched";
        } catch (const MorvantaCoreError& error) {
            EXPECT_EQ(error, row.thrown);
        }
        EXPECT_EQ(journal_.calls(),
                  (Calls{"mcp.prepare", "provisioner.reconcile", "codex.plan", "codex.launch", "mcp.rollback"}));
    }
    codex_->launchError.reset();

    // Other applications and the VLESS route never prepare it.
    journal_.clear();
    (void)launchPlain(service, kChrome);
    (void)launchVLESS(service, kCodex);
    const Calls calls = journal_.calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& call) { return call.starts_with("mcp."); }),
              0);

    // Every end of a run stops it with the run's identifier; a running status does not.
    journal_.clear();
    (void)service.status(kProfile, paths());
    // A running run's status leaves the MCP runtime alone.
    EXPECT_EQ(journal_.calls(), (Calls{"supervisor.status", "sidecar.health(5)"}));
    journal_.clear();
    (void)service.stop(kProfile, paths(), 5);
    (void)service.status(kProfile, paths());
    (void)service.confirmCompletion(kProfile, run.runID, paths());
    (void)service.status(kProfile, paths());
    // The journal shows mcp.stop after stop, after a status of a run awaiting confirmation, and
    // after confirm, each with the run ID. A status with no run and the recovery each stop it with
    // no run ID. The sidecar is stopped only while a handle might remain.
    service.recoverStaleLease(kProfile, paths());
    const std::string id = run.runID.upperString();
    EXPECT_EQ(journal_.calls(),
              (Calls{"supervisor.stop(5)", "sidecar.stop(any)", "mcp.stop(" + id + ")", "supervisor.status",
                     "mcp.stop(" + id + ")", "supervisor.confirm", "sidecar.stop(any)", "mcp.stop(" + id + ")",
                     "supervisor.status", "mcp.stop(none)", "mcp.stop(none)"}));

    // Its failure discards the result.
    mcp_->stopError = rollbackFailed;
    // Once the runtime's stop throws, status, observe and recovery all fail instead of returning
    // their result.
    EXPECT_THROW((void)service.status(kProfile, paths()), MorvantaCoreError);
    EXPECT_THROW((void)service.observe(profile(), paths()), MorvantaCoreError);
    EXPECT_THROW(service.recoverStaleLease(kProfile, paths()), MorvantaCoreError);
}

TEST(ManagedProfileLifecycleServiceMembers, EveryRequiredMemberMustBeGiven) {
    // Both an empty Members and composeMembers over empty components must throw
    // std::invalid_argument.
    EXPECT_THROW(ManagedProfileLifecycleService(ManagedProfileLifecycleService::Members{}), std::invalid_argument);
    EXPECT_THROW((void)ManagedProfileLifecycleService::composeMembers({}), std::invalid_argument);
}

}  // namespace
}  // namespace morvanta
