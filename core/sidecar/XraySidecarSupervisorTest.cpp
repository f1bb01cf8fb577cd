/*
 * Tests the sidecar supervisor against real processes: the real guardian program, a copied fake
 * Xray whose behaviour is picked by a ".mode" file beside it, and a curl probe that the fake
 * answers itself. The fixture builds a managed profile in a temporary directory and injects
 * program resolvers, probe, listener verifier and a clock that only moves when a test adds to
 * clock_, with counters for probes and listener checks. TearDown fails if any child process is
 * left. Tests cover start and its durable record, preflight failures, stop by generation,
 * recovery, health caching, direct mode, restored routes and attach, plus table checks of binary
 * validation, bundle lookup, loopback listeners and address parsing.
 */
#include "core/sidecar/XraySidecarSupervisor.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/SecureFileSystem.h"
#include "core/proxy/GuardianProtocol.h"
#include "core/proxy/XrayDurableStateStore.h"
#include "core/sidecar/LiveProcessTree.h"
#include "core/supervision/RunStateFiles.h"
#include "testing/ChildProcess.h"
#include "testing/ProcessInspection.h"
#include "testing/TempDirectory.h"
#include "testing/TestProcess.h"
#include "testing/ScopedEnvironmentVariable.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Both paths come from build definitions: the guardian program and the directory of test helper
// programs.
const fs::path kGuardian = MORVANTA_GUARDIAN_PROGRAM;
const fs::path kHelpers = MORVANTA_TEST_HELPER_DIR;
// Fixed identifiers, so records and errors can be compared with precomputed values such as
// kAlreadyRunning.
const Uuid kProfile = *Uuid::parse("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
const Uuid kConnection = *Uuid::parse("6F9619FF-8B86-4011-B42D-00CF4FC964FF");
// The stand-in answers this itself; plain HTTP, since it speaks no TLS.
const std::string kEchoURL = "http://ip-echo.test/";
// The address the fake Xray reports as its egress; every available health in these tests carries
// it.
const std::string kStandInAddress = "203.0.113.7";
// A VLESS REALITY link; the tests only check that Xray receives the JSON built from it for the
// chosen port.
const std::string kLink =
    "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.com:443?type=tcp&security=reality"
    "&encryption=none&sni=www.example.org&flow=xtls-rprx-vision"
    "&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&fp=chrome";

// Polls every 5 ms until processState reports '?' and treats that as no process; an unreaped
// zombie ('Z') still counts as present. Returns false once patience runs out.
bool waitUntilGone(pid_t pid, std::chrono::milliseconds patience = testing::kEventWaitLimit) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (testing::processState(pid) != '?') {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A pid that no process has right now: a child that has ended and been reaped.
pid_t deadPID() {
    // The helper is told to exit with status 0; stop() ends and reaps it before the pid is
    // returned.
    testing::TestProcess process(testing::testProcessProgram(), {"exit", "0"});
    const pid_t pid = process.pid();
    process.stop();
    return pid;
}

// A supervisor over a profile in a temporary base, with the real guardian, the Xray
// stand-in (copied, so its mode belongs to this test) and curl asking the stand-in itself.
class SidecarSupervisorTest : public ::testing::Test {
protected:
    // The base directory must exist with mode 0700 before the managed hierarchy is prepared. Both
    // resolvers validate on every call, so a chmod or a swapped guardian_ takes effect at the next
    // start.
    void SetUp() override {
        ASSERT_EQ(::mkdir(base().c_str(), 0700), 0);
        SecureFileSystem::prepareManagedHierarchy(paths());
        // Copied, so the chmod and mode files of a test touch only this copy.
        xray_ = tmp_.path() / "xray";
        fs::copy_file(kHelpers / "morvanta-fake-xray", xray_);
        guardian_ = kGuardian;
        supervisor_ = std::make_unique<XraySidecarSupervisor>();
        supervisor_->resolveGuardian = [this] {
            XraySidecarSupervisor::validateBinary(guardian_);
            return guardian_;
        };
        supervisor_->resolveBinary = [this] {
            XraySidecarSupervisor::validateBinary(xray_);
            return xray_;
        };
        supervisor_->probe = [this](std::uint16_t port) {
            ++probes_;
            return XraySidecarSupervisor::curlEgressProbe(port, kEchoURL);
        };
        supervisor_->verifyListener = [this](std::int32_t pid, std::uint16_t port) {
            ++listenerChecks_;
            return XraySidecarSupervisor::liveListenerVerifier(pid, port);
        };
        // Time moves only when a test adds to clock_, so health intervals and checkedAt values
        // compare exactly.
        supervisor_->now = [this] { return clock_; };
        // The sanitizer-built guardian and Xray stand-in may start and end slowly on a busy
        // machine; the start and the stop end as soon as they have. Only the tests of these
        // bounds themselves set shorter ones.
        supervisor_->preflightTimeout = testing::kEventWaitLimit;
        supervisor_->guardianExitTimeout = testing::kEventWaitLimit;
        // Done last, after every hook it might use is set.
        supervisor_->initializeManagedProfile(paths());
    }

    void TearDown() override {
        // Dropped first, so the supervisor ends its unattached sidecars before the wait for
        // children starts.
        supervisor_.reset();
        // Every guardian sees the end of its input and ends, reaped by its own waiter.
        const auto deadline = std::chrono::steady_clock::now() + testing::kEventWaitLimit;
        while (!testing::childrenOfThisProcess().empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_TRUE(testing::childrenOfThisProcess().empty()) << "a child process was left";
    }

    [[nodiscard]] fs::path base() const { return tmp_.path() / "base"; }
    [[nodiscard]] ProfilePaths paths() const { return ProfilePaths(kProfile, base()); }
    // Dereferences the read result, so it expects a record to exist; after SetUp the tests find
    // the empty one.
    [[nodiscard]] XrayDurableState record() const { return *XrayDurableStateStore().read(paths()); }

    // resolveGuardian reads guardian_ when called, so swapping it here affects the next start; an
    // empty mode writes no mode file.
    void useFakeGuardian(const std::string& mode) {
        guardian_ = tmp_.path() / "guardian";
        fs::copy_file(kHelpers / "morvanta-fake-guardian", guardian_);
        if (!mode.empty()) {
            std::ofstream(guardian_.string() + ".mode") << mode;
        }
    }
    void setXrayMode(const std::string& mode) const { std::ofstream(xray_.string() + ".mode") << mode; }
    // Writes the given record under the store's lock regardless of what is there.
    void commitRecord(const XrayDurableState& state) const {
        XrayDurableStateStore().withLockedState(
            paths(), false,
            [&](const XrayDurableState&, const XrayDurableStateStore::Commit& commit) { commit(state); });
    }

    XraySidecarHandle start() {
        return supervisor_->start(kProfile, kConnection, VLESSRealityConfiguration(kLink), paths());
    }
    // Returns the error description, or "<started>" when start succeeds, so EXPECT_EQ shows the
    // outcome in either case; a successful start is left running.
    std::string startFailure() {
        try {
            (void)start();
        } catch (const MorvantaCoreError& error) {
            return error.errorDescription();
        }
        return "<started>";
    }

    testing::TempDirectory tmp_;
    // SIGPIPE is ignored for the fixture's life, so writing to a closed pipe or socket fails with
    // an error instead of ending the test process.
    testing::SignalDispositionScope sigpipe_{SIGPIPE, SIG_IGN};
    fs::path xray_;
    fs::path guardian_;
    std::unique_ptr<XraySidecarSupervisor> supervisor_;
    std::atomic<int> probes_{0};
    std::atomic<int> listenerChecks_{0};
    // The fake clock starts 1000 s after its epoch.
    XraySidecarSupervisor::Clock::time_point clock_ = XraySidecarSupervisor::Clock::time_point(1000s);
};

// Descriptions computed once and compared against startFailure().
const std::string kPreflightFailed = MorvantaCoreError::proxyPreflightFailed().errorDescription();
const std::string kAlreadyRunning = MorvantaCoreError::alreadyRunning(kProfile).errorDescription();
const std::string kRecoveryRequired =
    MorvantaCoreError::profileRecoveryRequired(kProfile).errorDescription();

// Start must record an active, versioned record naming a current guardian, prove the route with
// one probe, and a stop must undo all of it.
TEST_F(SidecarSupervisorTest, StartRecordsTheGuardianAndProvesTheRoute) {
    const XraySidecarHandle handle = start();
    const XrayDurableState stored = record();

    EXPECT_EQ(stored.status, XrayDurableState::Status::active);
    EXPECT_EQ(stored.profileID, kProfile);
    EXPECT_EQ(stored.connectionID, kConnection);
    EXPECT_EQ(stored.generation, handle.generation);
    ASSERT_TRUE(stored.guardianIdentity);
    EXPECT_TRUE(stored.guardianIdentity->isCurrent());
    EXPECT_EQ(stored.guardianPID, stored.guardianIdentity->pid);
    EXPECT_EQ(stored.guardianIdentity->executable, guardian_.string());
    // The guardian tracks Xray; the record stores the guardian only.
    EXPECT_FALSE(stored.childPID) << "the start never records Xray's pid";
    EXPECT_EQ(stored.loopbackPort, handle.loopbackPort);
    EXPECT_EQ(stored.socketPath, GuardianProtocol::socketPath(handle.generation));
    ASSERT_TRUE(stored.capability);
    // A capability is 64 characters and passes the protocol's own check.
    EXPECT_EQ(stored.capability->size(), 64U);
    EXPECT_TRUE(GuardianProtocol::isCapability(*stored.capability));
    EXPECT_EQ(stored.protocolVersion, 2);

    EXPECT_EQ(handle.profileID, kProfile);
    EXPECT_EQ(handle.connectionID, kConnection);
    ASSERT_TRUE(handle.processIdentity);
    EXPECT_EQ(handle.processIdentity->pid, handle.processID);
    EXPECT_EQ(handle.processIdentity->executable, xray_.string());
    // Xray runs as its own process, separate from the guardian.
    EXPECT_NE(handle.processID, *stored.guardianPID);
    EXPECT_EQ(supervisor_->handle(kProfile), handle);
    EXPECT_EQ(handle.localProxy().uri(), "socks5://127.0.0.1:" + std::to_string(handle.loopbackPort));
    EXPECT_EQ(handle.localHTTPProxy().uri(), "http://127.0.0.1:" + std::to_string(handle.loopbackPort));
    // Xray got the configuration for exactly this port.
    EXPECT_EQ(testing::waitForFile(xray_.string() + ".configuration"),
              VLESSRealityConfiguration(kLink).xrayJSON(handle.loopbackPort));

    // Start already stored health stamped clock_, and the clock has not moved, so this is that
    // health.
    EXPECT_EQ(supervisor_->runtimeHealth(kProfile, 5.0),
              VLESSRuntimeHealth::available(kStandInAddress, clock_));
    EXPECT_EQ(supervisor_->continuityWarning(kProfile),
              std::string(XraySidecarSupervisor::kContinuityWarning));

    // A second start finds the sidecar.
    const int probesBefore = probes_;
    // A second start is refused while the sidecar runs, before any probe.
    EXPECT_EQ(startFailure(), kAlreadyRunning);
    EXPECT_EQ(probes_, probesBefore);

    // The stop empties the record, ends both processes and removes the guardian's socket;
    // symlink_status makes even a dangling link count as present.
    supervisor_->stop(kProfile, handle.generation);
    EXPECT_FALSE(supervisor_->handle(kProfile));
    EXPECT_FALSE(supervisor_->hasDurableSidecar(kProfile, paths()));
    EXPECT_EQ(record(), XrayDurableState::emptyRecord(kProfile));
    EXPECT_TRUE(waitUntilGone(handle.processID));
    EXPECT_TRUE(waitUntilGone(*stored.guardianPID));
    EXPECT_FALSE(fs::exists(fs::symlink_status(*stored.socketPath)));
}

// An active record refuses the start even when its guardian pid is dead: only recover() clears it.
// No child is started and the record is unchanged.
TEST_F(SidecarSupervisorTest, AnActiveRecordRefusesTheStartWithoutStartingAnything) {
    XrayDurableState left = XrayDurableState::emptyRecord(kProfile);
    left.status = XrayDurableState::Status::active;
    left.guardianPID = deadPID();
    left.socketPath = "/tmp/morvanta-xray-left.sock";
    commitRecord(left);

    EXPECT_EQ(startFailure(), kAlreadyRunning);
    EXPECT_TRUE(testing::childrenOfThisProcess().empty());
    EXPECT_EQ(record(), left);
}

// The profile identifier is checked first; then a group-writable Xray refuses with
// xrayUnavailable, recording and starting nothing.
TEST_F(SidecarSupervisorTest, StartChecksProfileAndProgramsBeforeAnything) {
    const ProfilePaths other(Uuid::random(), base());
    try {
        (void)supervisor_->start(kProfile, kConnection, VLESSRealityConfiguration(kLink), other);
        FAIL() << "started";
    } catch (const MorvantaCoreError& error) {
        EXPECT_EQ(error, MorvantaCoreError::profileIdentifierMismatch());
    }

    ASSERT_EQ(::chmod(xray_.c_str(), 0775), 0);
    EXPECT_EQ(startFailure(), MorvantaCoreError::xrayUnavailable().errorDescription());
    EXPECT_EQ(record(), XrayDurableState::emptyRecord(kProfile));
    EXPECT_TRUE(testing::childrenOfThisProcess().empty());
}

// Every case mutates the same file, so each sets its own mode; only a regular, executable file
// writable by its owner alone is accepted, and every refusal is xrayUnavailable.
TEST(SidecarProgramValidation, RefusesLinksWritableAndNonExecutableFiles) {
    testing::TempDirectory tmp;
    const fs::path program = tmp.path() / "program";
    std::ofstream(program) << "#!/bin/sh\n";
    struct Case {
        const char* name;
        std::function<fs::path()> make;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"owner-writable executable", [&] { fs::permissions(program, fs::perms(0755)); return program; }, true},
        {"group-writable", [&] { fs::permissions(program, fs::perms(0775)); return program; }, false},
        {"other-writable", [&] { fs::permissions(program, fs::perms(0757)); return program; }, false},
        {"not executable", [&] { fs::permissions(program, fs::perms(0644)); return program; }, false},
        {"symbolic link to a good program",
         [&] {
             // Reset to a good mode first, so the link is refused for being a link and not for the
             // previous case's mode.
             fs::permissions(program, fs::perms(0755));
             fs::create_symlink(program, tmp.path() / "link");
             return tmp.path() / "link";
         },
         false},
        {"directory", [&] { return tmp.path(); }, false},
        {"missing", [&] { return tmp.path() / "missing"; }, false},
    };
    for (const auto& testCase : cases) {
        const fs::path path = testCase.make();
        bool accepted = true;
        try {
            XraySidecarSupervisor::validateBinary(path);
        } catch (const MorvantaCoreError& error) {
            EXPECT_EQ(error, MorvantaCoreError::xrayUnavailable()) << testCase.name;
            accepted = false;
        }
        EXPECT_EQ(accepted, testCase.accepted) << testCase.name;
    }
}

// bundledProgram returns a resolver that looks in the resources directory and validates at each
// call.
TEST(SidecarProgramValidation, ProgramsAreFoundAmongTheBundlesResources) {
    testing::TempDirectory tmp;
    const fs::path resources = tmp.path() / "Morvanta.app" / "Contents" / "Resources";
    fs::create_directories(resources);
    const auto guardian = XraySidecarSupervisor::bundledProgram(
        resources, XraySidecarSupervisor::kGuardianProgramName);
    const auto xray =
        XraySidecarSupervisor::bundledProgram(resources, XraySidecarSupervisor::kXrayProgramName);
    const auto unavailable = [](const XraySidecarSupervisor::ResolveProgram& resolve) {
        try {
            (void)resolve();
        } catch (const MorvantaCoreError& error) {
            return error == MorvantaCoreError::xrayUnavailable();
        }
        return false;
    };

    fs::copy_file(kGuardian, resources / "morvanta-xray-guardian");
    // The guardian copied from the build is found where expected.
    EXPECT_EQ(guardian(), resources / "morvanta-xray-guardian");
    // Until the user puts Xray into the bundle, nothing starts.
    EXPECT_TRUE(unavailable(xray));
    fs::copy_file(kHelpers / "morvanta-fake-xray", resources / "xray");
    EXPECT_EQ(xray(), resources / "xray");
    // Checked again at every call.
    fs::permissions(resources / "xray", fs::perms(0777));
    EXPECT_TRUE(unavailable(xray));
    // Without a resources directory the resolver always refuses.
    EXPECT_TRUE(unavailable(XraySidecarSupervisor::bundledProgram(std::nullopt, "xray")));
}

TEST_F(SidecarSupervisorTest, AStandInThatNeverListensFailsThePreflightAndLeavesNothing) {
    setXrayMode("never-listen");
    // The stand-in is ended at the second listener check, so the start fails through its end
    // rather than through a window that a loaded machine could spend before READY.
    supervisor_->preflightTimeout = testing::kEventWaitLimit;
    supervisor_->verifyListener = [this](std::int32_t pid, std::uint16_t port) {
        if (++listenerChecks_ == 2) {
            ::kill(pid, SIGKILL);
        }
        return XraySidecarSupervisor::liveListenerVerifier(pid, port);
    };

    // No listener means no probe, the listener is checked more than once before giving up, and the
    // failure leaves no entry and an empty record.
    EXPECT_EQ(startFailure(), kPreflightFailed);
    EXPECT_EQ(probes_, 0) << "no probe without a listener";
    EXPECT_GE(listenerChecks_, 2) << "the listener check is repeated within the window";
    EXPECT_FALSE(supervisor_->handle(kProfile));
    EXPECT_EQ(record(), XrayDurableState::emptyRecord(kProfile));
    EXPECT_FALSE(supervisor_->hasDurableSidecar(kProfile, paths()));
}

// An answer that is not an address ends the preflight at the first probe without a retry.
TEST_F(SidecarSupervisorTest, AnAnswerThatIsNoAddressFailsAtOnce) {
    setXrayMode("not-an-ip");
    EXPECT_EQ(startFailure(), kPreflightFailed);
    EXPECT_EQ(probes_, 1);
    EXPECT_EQ(record(), XrayDurableState::emptyRecord(kProfile));
}

TEST_F(SidecarSupervisorTest, AnAnswerOfAtMost128BytesIsTakenAndALongerOneRetried) {
    setXrayMode("answer-128");
    const auto handle = start();
    EXPECT_EQ(supervisor_->runtimeHealth(kProfile, 5.0),
              VLESSRuntimeHealth::available(kStandInAddress, clock_));
    supervisor_->stop(kProfile, handle.generation);

    // A too-long answer must be retried, not refused: the stand-in is ended at the second
    // probe, so the start fails through its end rather than through a window that a loaded
    // machine could use up on the first probe.
    setXrayMode("answer-129");
    supervisor_->preflightTimeout = testing::kEventWaitLimit;
    // The probe hook receives only a port, so the Xray pid is taken from the listener hook to kill
    // it later.
    std::atomic<std::int32_t> xrayPID{0};
    supervisor_->verifyListener = [this, &xrayPID](std::int32_t pid, std::uint16_t port) {
        xrayPID = pid;
        ++listenerChecks_;
        return XraySidecarSupervisor::liveListenerVerifier(pid, port);
    };
    supervisor_->probe = [this, &xrayPID](std::uint16_t port) {
        if (++probes_ == 2) {
            ::kill(xrayPID, SIGKILL);
        }
        return XraySidecarSupervisor::curlEgressProbe(port, kEchoURL);
    };
    probes_ = 0;
    EXPECT_EQ(startFailure(), kPreflightFailed);
    // Exactly two probes: the first answer was too long and retried, the second ended with the
    // killed process.
    EXPECT_EQ(probes_, 2);
    EXPECT_EQ(record(), XrayDurableState::emptyRecord(kProfile));
}

// The fake guardian without a mode never answers READY, so the 300 ms preflight bound ends the
// start before any listener check.
TEST_F(SidecarSupervisorTest, AGuardianThatNeverAnswersReadyEndsTheStartAtItsDeadline) {
    useFakeGuardian("");
    supervisor_->preflightTimeout = 300ms;

    EXPECT_EQ(startFailure(), kPreflightFailed);
    EXPECT_EQ(listenerChecks_, 0);
    // Its input was closed, so it ended, and the record is empty again.
    EXPECT_EQ(record(), XrayDurableState::emptyRecord(kProfile));
}

// With mode stop-and-stay the guardian answers STOP but keeps running; after the 200 ms exit wait
// the record stays active, starts are refused, and recover() refuses until the guardian is really
// gone.
TEST_F(SidecarSupervisorTest, AGuardianThatOutlivesItsStopKeepsTheRecordForRecovery) {
    useFakeGuardian("stop-and-stay");
    supervisor_->preflightTimeout = 300ms;
    supervisor_->guardianExitTimeout = 200ms;

    EXPECT_EQ(startFailure(), kPreflightFailed);
    const XrayDurableState left = record();
    EXPECT_EQ(left.status, XrayDurableState::Status::active);
    EXPECT_TRUE(supervisor_->hasDurableSidecar(kProfile, paths()));
    EXPECT_EQ(startFailure(), kAlreadyRunning);

    // STOP is answered, but the guardian stays: recovery refuses.
    try {
        supervisor_->recover(kProfile, paths());
        FAIL() << "recovered";
    } catch (const MorvantaCoreError& error) {
        EXPECT_EQ(error.errorDescription(), kRecoveryRequired);
    }
    EXPECT_EQ(record(), left);

    // Once it has gone (reaped by its own waiter), recovery clears the record.
    ASSERT_EQ(::kill(*left.guardianPID, SIGTERM), 0);
    ASSERT_TRUE(waitUntilGone(*left.guardianPID));
    supervisor_->recover(kProfile, paths());
    EXPECT_EQ(record(), XrayDurableState::emptyRecord(kProfile));
    EXPECT_FALSE(supervisor_->hasDurableSidecar(kProfile, paths()));
}

// A guardian killed outright takes its Xray with it, so recovery, which then only clears
// the record, leaves nothing behind that still serves the route.
TEST_F(SidecarSupervisorTest, AKilledGuardianTakesItsXrayAndRecoveryFindsNothingRunning) {
    // Makes this test process the subreaper, so the orphaned Xray is reparented here and its exit
    // status can be read.
    const testing::SubreaperScope adopter;  // the orphaned Xray comes to this test
    const auto handle = start();
    const XrayDurableState started = record();
    ASSERT_EQ(::kill(*started.guardianPID, SIGKILL), 0);
    const auto status = testing::reapAdoptedWithin(handle.processID, testing::kEventWaitLimit);
    // If Xray is still running it is killed and reaped here, so TearDown does not also fail on a
    // leftover child.
    if (!status) {
        ::kill(handle.processID, SIGKILL);
        (void)testing::reapAdoptedWithin(handle.processID, testing::kEventWaitLimit);
        FAIL() << "Xray outlived its guardian";
    }
    // Xray must have ended by SIGKILL after its guardian was killed.
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << *status;

    // Morvanta ends and starts again: recovery finds the record of a guardian that is gone,
    // and clears it with nothing left running behind it.
    supervisor_.reset();
    // The new supervisor sees only what is on disk.
    ASSERT_TRUE(waitUntilGone(*started.guardianPID));
    XraySidecarSupervisor later;
    // The killed guardian left the record active; recovery finds its pid gone and clears it.
    EXPECT_TRUE(later.hasDurableSidecar(kProfile, paths()));
    later.recover(kProfile, paths());
    EXPECT_EQ(record(), XrayDurableState::emptyRecord(kProfile));
    EXPECT_FALSE(later.hasDurableSidecar(kProfile, paths()));
    // A killed guardian removes nothing itself.
    fs::remove(*started.socketPath);
}

// A stop for a generation that is not current changes nothing: the handle, the live Xray and the
// active record all stay; a stop with no generation ends it.
TEST_F(SidecarSupervisorTest, StopWithAnOlderGenerationLeavesTheSidecarRunning) {
    const auto handle = start();
    supervisor_->stop(kProfile, Uuid::random());
    EXPECT_EQ(supervisor_->handle(kProfile), handle);
    EXPECT_TRUE(handle.processIdentity->isCurrent());
    EXPECT_TRUE(supervisor_->hasDurableSidecar(kProfile, paths()));
    supervisor_->stop(kProfile, std::nullopt);
    EXPECT_FALSE(supervisor_->hasDurableSidecar(kProfile, paths()));
}

// recover() refuses an empty record, refuses paths of another profile, clears records whose
// guardian has ended by pid or by identity, and refuses a foreign socket path.
TEST_F(SidecarSupervisorTest, RecoveryClearsOnlyRecordsOfEndedGuardians) {
    // Nothing recorded.
    EXPECT_FALSE(supervisor_->hasDurableSidecar(kProfile, paths()));
    try {
        supervisor_->recover(kProfile, paths());
        FAIL() << "recovered an empty record";
    } catch (const MorvantaCoreError& error) {
        EXPECT_EQ(error.errorDescription(), kRecoveryRequired);
    }
    try {
        supervisor_->recover(kProfile, ProfilePaths(Uuid::random(), base()));
        FAIL() << "recovered another profile";
    } catch (const MorvantaCoreError& error) {
        EXPECT_EQ(error, MorvantaCoreError::profileIdentifierMismatch());
    }

    // A record whose guardian has ended: cleared without any connection (no socket exists).
    XrayDurableState dead = XrayDurableState::emptyRecord(kProfile);
    dead.status = XrayDurableState::Status::active;
    dead.generation = Uuid::random();
    dead.guardianPID = deadPID();
    // A socket path of the expected form, so only the dead pid decides.
    dead.socketPath = GuardianProtocol::socketPath(*dead.generation);
    dead.capability = GuardianProtocol::newCapability();
    dead.protocolVersion = 2;
    commitRecord(dead);
    EXPECT_TRUE(supervisor_->hasDurableSidecar(kProfile, paths()));
    supervisor_->recover(kProfile, paths());
    EXPECT_EQ(record(), XrayDurableState::emptyRecord(kProfile));

    // A record whose guardian pid now belongs to an unrelated live process.
    testing::TestProcess unrelated(testing::testProcessProgram(), {"sleep"});
    ASSERT_EQ(unrelated.readLine(), "ready");
    auto identity = LiveProcessIdentity::capture(unrelated.pid());
    ASSERT_TRUE(identity);
    // A start time one microsecond later makes the recorded identity no longer current, so the
    // guardian counts as ended though its pid is alive.
    identity->startMicroseconds += 1;  // the guardian that had this pid started earlier
    XrayDurableState reused = dead;
    reused.guardianPID = unrelated.pid();
    reused.guardianIdentity = identity;
    commitRecord(reused);
    supervisor_->recover(kProfile, paths());
    EXPECT_EQ(record(), XrayDurableState::emptyRecord(kProfile));
    // recover() clears the record without sending the unrelated process anything.
    EXPECT_TRUE(LiveProcessIdentity::capture(unrelated.pid())) << "the unrelated process was touched";

    // A socket path of another form is refused.
    XrayDurableState foreign = dead;
    // Refused even though the guardian pid is dead: the socket path is checked first.
    foreign.socketPath = "/var/run/other.sock";
    commitRecord(foreign);
    try {
        supervisor_->recover(kProfile, paths());
        FAIL() << "recovered";
    } catch (const MorvantaCoreError& error) {
        EXPECT_EQ(error.errorDescription(), kRecoveryRequired);
    }
}

// Traces the probe interval: a call inside it returns the cached health with no checks, one past
// it runs two listener checks and one probe, and once Xray is dead recoveryRequired is returned
// regardless of the interval.
TEST_F(SidecarSupervisorTest, HealthIsProbedAtMostOncePerIntervalAndRecoveryRequiredSticks) {
    const auto handle = start();
    listenerChecks_ = 0;
    probes_ = 0;

    // 2 s since the start's probe, under the 5.0 s interval: the start's health, stamped 2 s ago,
    // with no checks.
    clock_ += 2s;
    EXPECT_EQ(supervisor_->runtimeHealth(kProfile, 5.0),
              VLESSRuntimeHealth::available(kStandInAddress, clock_ - 2s));
    EXPECT_EQ(listenerChecks_, 0);
    EXPECT_EQ(probes_, 0);

    // 7 s since the last probe, at least 5.0: a full check runs and the health is stamped now.
    clock_ += 5s;
    EXPECT_EQ(supervisor_->runtimeHealth(kProfile, 5.0),
              VLESSRuntimeHealth::available(kStandInAddress, clock_));
    EXPECT_EQ(listenerChecks_, 2) << "once before and once after the probe";
    EXPECT_EQ(probes_, 1);

    // A failing egress probe with a good listener is unavailable, and is probed again.
    supervisor_->probe = [this](std::uint16_t) -> std::string {
        ++probes_;
        throw MorvantaCoreError::proxyPreflightFailed();
    };
    // The failing probe with a good listener gives unavailable; assertHealthy at the same time
    // returns that cached health and throws.
    clock_ += 5s;
    EXPECT_EQ(supervisor_->runtimeHealth(kProfile, 5.0), VLESSRuntimeHealth::unavailable(clock_));
    EXPECT_THROW((void)supervisor_->assertHealthy(kProfile, 5.0), MorvantaCoreError);
    supervisor_->probe = [this](std::uint16_t port) {
        ++probes_;
        return XraySidecarSupervisor::curlEgressProbe(port, kEchoURL);
    };
    // A further 5 s starts a new interval; unavailable is not sticky, so the next probe makes it
    // available again.
    clock_ += 5s;
    EXPECT_EQ(supervisor_->assertHealthy(kProfile, 5.0), kStandInAddress);

    // Xray killed from outside: recoveryRequired, then no probe ever again.
    ASSERT_EQ(::kill(handle.processID, SIGKILL), 0);
    ASSERT_TRUE(waitUntilGone(handle.processID));
    clock_ += 1s;
    // Even an interval of 1e300 s does not hide a dead Xray: serving is checked before the
    // interval.
    EXPECT_EQ(supervisor_->runtimeHealth(kProfile, 1e300), VLESSRuntimeHealth::recoveryRequired(clock_));
    const int listenerChecks = listenerChecks_;
    const int probes = probes_;
    // 60 s later the stored recoveryRequired is returned with no listener check or probe.
    clock_ += 60s;
    EXPECT_TRUE(supervisor_->runtimeHealth(kProfile, 5.0)->isRecoveryRequired());
    EXPECT_EQ(listenerChecks_, listenerChecks);
    EXPECT_EQ(probes_, probes);

    // Its guardian ends with it (left unreaped while the entry holds it). STOP cannot reach
    // it, so the record stays active until recovery clears it.
    const pid_t guardian = *record().guardianPID;
    const auto deadline = std::chrono::steady_clock::now() + testing::kEventWaitLimit;
    while (testing::processState(guardian) != 'Z' && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    // The stop keeps the record for a sidecar found dead, so recovery is what clears it.
    supervisor_->stop(kProfile, handle.generation);
    EXPECT_TRUE(supervisor_->hasDurableSidecar(kProfile, paths()));
    supervisor_->recover(kProfile, paths());
    EXPECT_FALSE(supervisor_->hasDurableSidecar(kProfile, paths()));
}

// With no sidecar each query returns nothing rather than throwing.
TEST_F(SidecarSupervisorTest, NoSidecarMeansNoHealthAndNoWarning) {
    EXPECT_FALSE(supervisor_->runtimeHealth(kProfile, 5.0));
    EXPECT_FALSE(supervisor_->assertHealthy(kProfile, 5.0));
    EXPECT_FALSE(supervisor_->continuityWarning(kProfile));
    EXPECT_FALSE(supervisor_->handle(kProfile));
}

// Without an attach, dropping the supervisor ends Xray and the guardian, and leaves the record
// active for recovery.
TEST_F(SidecarSupervisorTest, DroppingTheSupervisorEndsAnUnattachedSidecar) {
    const auto handle = start();
    const pid_t guardian = *record().guardianPID;
    supervisor_.reset();
    EXPECT_TRUE(waitUntilGone(handle.processID));
    EXPECT_TRUE(waitUntilGone(guardian));
    // Nothing is written on the way out: recovery clears the record of the ended guardian.
    XraySidecarSupervisor later;
    EXPECT_TRUE(later.hasDurableSidecar(kProfile, paths()));
    later.recover(kProfile, paths());
    EXPECT_FALSE(later.hasDurableSidecar(kProfile, paths()));
}

TEST_F(SidecarSupervisorTest, DirectModeRecordsNothingAndIsEndedByStop) {
    // No guardian resolver means direct mode: Xray starts alone and nothing is written to the
    // record.
    supervisor_->resolveGuardian = nullptr;
    const auto handle = start();
    EXPECT_EQ(handle.processIdentity->executable, xray_.string());
    EXPECT_EQ(record(), XrayDurableState::emptyRecord(kProfile));
    EXPECT_EQ(supervisor_->assertHealthy(kProfile, 5.0), kStandInAddress);
    EXPECT_FALSE(supervisor_->continuityWarning(kProfile));
    // A direct-mode sidecar has no record, so attach refuses with proxyDisconnected.
    ProcessSnapshot run;
    run.profileID = kProfile;
    try {
        supervisor_->attach(kProfile, run);
        FAIL() << "attached";
    } catch (const MorvantaCoreError& error) {
        EXPECT_EQ(error, MorvantaCoreError::proxyDisconnected());
    }
    EXPECT_EQ(startFailure(), kAlreadyRunning);

    supervisor_->stop(kProfile, std::nullopt);
    EXPECT_TRUE(waitUntilGone(handle.processID));

    // Nothing ties a direct-mode Xray to the supervisor's life.
    const auto second = supervisor_->start(kProfile, kConnection, VLESSRealityConfiguration(kLink));
    supervisor_.reset();
    EXPECT_TRUE(second.processIdentity->isCurrent());
    ASSERT_EQ(::kill(second.processID, SIGTERM), 0);
    EXPECT_TRUE(waitUntilGone(second.processID));
}

// observeRestoredProxy grades a route as unavailable with no record or another connection's
// record, as unverified while the guardian has no run attached, as unavailable when a version-2
// record's guardian pid is gone, and as unverified for a record without a version when no root
// identity is given.
TEST_F(SidecarSupervisorTest, RestoredRoutesAreGradedFromTheRecordAndTheGuardian) {
    ProcessSnapshot run;
    run.profileID = kProfile;
    run.runID = Uuid::random();
    testing::TestProcess application(testing::testProcessProgram(), {"sleep"});
    ASSERT_EQ(application.readLine(), "ready");
    // The helper's own pid stands for the run's root and its group.
    run.rootPID = application.pid();
    run.processGroupID = application.pid();

    // No sidecar recorded: gone.
    EXPECT_EQ(supervisor_->observeRestoredProxy(paths(), kConnection, run),
              RestoredProxyStatus::unavailable);

    const auto handle = start();
    // Another connection's record: gone.
    EXPECT_EQ(supervisor_->observeRestoredProxy(paths(), Uuid::random(), run),
              RestoredProxyStatus::unavailable);
    // The guardian answers, but no run is attached to it.
    const auto observation =
        supervisor_->observeRestoredProxyRoute(paths(), kConnection, run, std::nullopt);
    EXPECT_EQ(observation.status, RestoredProxyStatus::unverified);
    EXPECT_EQ(observation.usageRoute, ProfileUsageRoute::unavailable());

    supervisor_->stop(kProfile, handle.generation);

    // A version-2 record whose guardian has gone: gone, without asking anyone.
    XrayDurableState dead = XrayDurableState::emptyRecord(kProfile);
    dead.status = XrayDurableState::Status::active;
    dead.connectionID = kConnection;
    dead.generation = Uuid::random();
    // A version-2 record with a dead guardian pid is graded gone without any request to the
    // socket.
    dead.guardianPID = deadPID();
    dead.loopbackPort = 4000;
    dead.socketPath = GuardianProtocol::socketPath(*dead.generation);
    dead.capability = GuardianProtocol::newCapability();
    dead.protocolVersion = 2;
    commitRecord(dead);
    EXPECT_EQ(supervisor_->observeRestoredProxy(paths(), kConnection, run),
              RestoredProxyStatus::unavailable);
    // A record of an older build without the run's verified root: unverified.
    dead.protocolVersion = std::nullopt;
    commitRecord(dead);
    EXPECT_EQ(supervisor_->observeRestoredProxy(paths(), kConnection, run),
              RestoredProxyStatus::unverified);
    // Clears the hand-written record so later tests start from empty.
    supervisor_->recover(kProfile, paths());
}

// A run of the helper as a launch leaves it: its own group, the profile's user-data
// switch, and the lease that names it.
class SidecarAttachTest : public SidecarSupervisorTest {
protected:
    // HOME points at a temporary directory before the base fixture starts and is restored only
    // after it has torn down, in reverse order.
    void SetUp() override {
        homeVariable_.emplace("HOME", home_.path().string());
        SidecarSupervisorTest::SetUp();
    }
    void TearDown() override {
        SidecarSupervisorTest::TearDown();
        homeVariable_.reset();
    }

    // Starts the helper with the profile's user-data and proxy switches, then writes a lease of
    // two compact sorted JSON lines, starting and then running, naming the helper as root and
    // group with its live identity. O_EXCL makes the write fail if a lease already exists.
    std::unique_ptr<testing::TestProcess> launch() const {
        auto run = std::make_unique<testing::TestProcess>(
            testing::testProcessProgram(),
            std::vector<std::string>{"sleep", "--user-data-dir=" + paths().userData.string(),
                                     "--proxy-server=socks5://127.0.0.1:1080"});
        run->waitUntilReady();
        const auto identity = LiveProcessIdentity::capture(run->pid());
        EXPECT_TRUE(identity);
        const nlohmann::json starting = {
            {"runID", kRun.upperString()}, {"startedAt", 1709294400.25}, {"state", "starting"}};
        nlohmann::json running = starting;
        running["state"] = "running";
        running["rootPID"] = running["processGroupID"] = run->pid();
        running["identity"] = *identity;
        const std::string lease =
            runstate::compactSortedJSON(starting) + "\n" + runstate::compactSortedJSON(running) + "\n";
        const int fd = ::open(paths().leaseFile().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, lease.data(), lease.size()), static_cast<ssize_t>(lease.size()));
        ::close(fd);
        return run;
    }
    // Builds the snapshot that matches the lease written by launch().
    static ProcessSnapshot snapshotOf(const testing::TestProcess& run) {
        ProcessSnapshot snapshot;
        snapshot.profileID = kProfile;
        snapshot.runID = kRun;
        snapshot.rootPID = snapshot.processGroupID = run.pid();
        return snapshot;
    }

    // The run identifier written into the lease and the snapshot, so attach finds them equal.
    static inline const Uuid kRun = *Uuid::parse("0E984725-C51C-4BF4-9960-E1C80E27ABA0");
    testing::TempDirectory home_;
    std::optional<testing::ScopedEnvironmentVariable> homeVariable_;
};

// After attach the route is available with the handle's proxy, generation and Xray identity; it
// stays available for a later supervisor after the first is dropped, and ends with the run.
TEST_F(SidecarAttachTest, AnAttachedSidecarOutlivesTheSupervisorAndEndsWithTheRun) {
    const auto handle = start();
    const pid_t guardian = *record().guardianPID;
    auto run = launch();
    const ProcessSnapshot snapshot = snapshotOf(*run);

    supervisor_->attach(kProfile, snapshot);
    EXPECT_FALSE(supervisor_->continuityWarning(kProfile));
    const auto restored = supervisor_->observeRestoredProxyRoute(paths(), kConnection, snapshot, std::nullopt);
    EXPECT_EQ(restored.status, RestoredProxyStatus::available);
    EXPECT_EQ(restored.usageRoute, ProfileUsageRoute::proxy(handle.localProxy(), handle.generation));
    EXPECT_EQ(restored.xrayIdentity, handle.processIdentity);

    // Morvanta goes away: the guardian keeps Xray for the run.
    supervisor_.reset();
    XraySidecarSupervisor later;
    // The later supervisor is given the live verifier explicitly, since grading a restored route
    // calls verifyListener.
    later.verifyListener = &XraySidecarSupervisor::liveListenerVerifier;
    // Asked twice to show that grading a route leaves the guardian and Xray undisturbed.
    for (int look = 0; look < 2; ++look) {
        EXPECT_EQ(later.observeRestoredProxy(paths(), kConnection, snapshot), RestoredProxyStatus::available);
    }
    EXPECT_TRUE(handle.processIdentity->isCurrent());

    // The run ends: so do Xray and the guardian.
    run->stop();
    EXPECT_TRUE(waitUntilGone(handle.processID));
    EXPECT_TRUE(waitUntilGone(guardian));
    // With the run ended, Xray and the guardian are gone, so the route is unavailable and
    // recover() clears the record.
    EXPECT_EQ(later.observeRestoredProxy(paths(), kConnection, snapshot), RestoredProxyStatus::unavailable);
    later.recover(kProfile, paths());
    EXPECT_FALSE(later.hasDurableSidecar(kProfile, paths()));
}

// A snapshot of a run that has already ended is refused and the continuity warning stays; a
// snapshot in a stopped state is refused as proxyDisconnected.
TEST_F(SidecarAttachTest, AnEndedRunIsNotAttached) {
    (void)start();
    auto run = launch();
    const ProcessSnapshot snapshot = snapshotOf(*run);
    run->stop();

    EXPECT_THROW(supervisor_->attach(kProfile, snapshot), MorvantaCoreError);
    EXPECT_EQ(supervisor_->continuityWarning(kProfile), std::string(XraySidecarSupervisor::kContinuityWarning));
    ProcessSnapshot stopped = snapshot;
    stopped.state = ProcessRunState::managedGroupStoppedAwaitingConfirmation;
    try {
        supervisor_->attach(kProfile, stopped);
        FAIL() << "attached";
    } catch (const MorvantaCoreError& error) {
        EXPECT_EQ(error, MorvantaCoreError::proxyDisconnected());
    }
}

// The run's end takes an attached guardian along, and a stop that comes after it finds no
// guardian to answer: the sidecar has ended all the same, so the record is emptied.
TEST_F(SidecarAttachTest, AStopAfterTheAttachedRunEndedEmptiesTheRecord) {
    // The guardian's STOP request fails after the run has ended; since the health was never
    // recoveryRequired, stopEntry goes on to wait for the exit and empties the record.
    const auto handle = start();
    const pid_t guardian = *record().guardianPID;
    auto run = launch();
    supervisor_->attach(kProfile, snapshotOf(*run));

    run->stop();
    ASSERT_TRUE(waitUntilGone(handle.processID));
    // The guardian has exited; as our own child it waits to be reaped by the stop.
    const auto deadline = std::chrono::steady_clock::now() + testing::kEventWaitLimit;
    while (testing::processState(guardian) != 'Z' && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    // Must be a zombie before the stop, so the stop sees a guardian that has ended but is not yet
    // reaped.
    ASSERT_EQ(testing::processState(guardian), 'Z');
    supervisor_->stop(kProfile, std::nullopt);
    EXPECT_FALSE(supervisor_->handle(kProfile));
    EXPECT_FALSE(supervisor_->hasDurableSidecar(kProfile, paths()));
}

TEST(SidecarListener, OnlyAListenerOfTheProcessOnTheIPv4LoopbackAddressAtThePortCounts) {
    using platform::Tcp6TableEntry;
    using platform::TcpTableEntry;
    const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
    const platform::Ipv6Address mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
    platform::Ipv6Address ipv6Loopback{};
    ipv6Loopback[15] = 1;
    constexpr int kListen = platform::kTcpListenState;
    struct Case {
        const char* name;
        std::vector<TcpTableEntry> tcp;
        std::vector<Tcp6TableEntry> tcp6;
        bool listening;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1 at the port", {{loopback, 4000, 0, 0, kListen, 7}}, {}, true},
        {"::ffff:127.0.0.1 at the port", {}, {{mapped, 4000, {}, 0, kListen, 7}}, true},
        {"the wildcard address", {{0, 4000, 0, 0, kListen, 7}}, {}, false},
        {"::1", {}, {{ipv6Loopback, 4000, {}, 0, kListen, 7}}, false},
        {"another port", {{loopback, 40000, 0, 0, kListen, 7}}, {}, false},
        {"a connection, not a listener", {{loopback, 4000, loopback, 50000, 1, 7}}, {}, false},
        {"a listener of another process", {{loopback, 4000, 0, 0, kListen, 8}}, {}, false},
        {"no sockets", {}, {}, false},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(holdsLoopbackListener({3, 7}, testCase.tcp, testCase.tcp6, 4000),
                  testCase.listening)
            << testCase.name;
    }
}

// A helper listens on each address and reports its port; only the two loopback forms count, while
// the next port, this test's own pid and a dead pid never do.
TEST(SidecarListener, TheLiveCheckReadsTheProcessesOwnSockets) {
    for (const auto& [address, listening] : std::vector<std::pair<std::string, bool>>{
             {"127.0.0.1", true}, {"::ffff:127.0.0.1", true}, {"127.0.0.2", false},
             {"0.0.0.0", false}, {"::1", false}}) {
        SCOPED_TRACE(address);
        testing::TestProcess listener(kHelpers / "morvanta-test-socket", {"listen", address},
                                      testing::TestProcess::Options{});
        const std::string line = listener.readLine();
        // The port is the text after the first space of the helper's first line.
        const auto port = static_cast<std::uint16_t>(std::stoi(line.substr(line.find(' ') + 1)));
        EXPECT_EQ(XraySidecarSupervisor::liveListenerVerifier(listener.pid(), port), listening);
        EXPECT_FALSE(XraySidecarSupervisor::liveListenerVerifier(listener.pid(), port + 1));
        EXPECT_FALSE(XraySidecarSupervisor::liveListenerVerifier(::getpid(), port));
    }
    EXPECT_FALSE(XraySidecarSupervisor::liveListenerVerifier(deadPID(), 4000));
}

// Full IPv4 and IPv6 texts pass; empty text, words, a three-part address, a trailing space and a
// host name fail.
TEST(SidecarAddresses, IPv4AndIPv6TextsAreAddresses) {
    for (const std::string text : {"203.0.113.7", "2001:db8::1", "::1"}) {
        EXPECT_TRUE(XraySidecarSupervisor::isIPAddress(text)) << text;
    }
    for (const std::string text : {"", "no address", "203.0.113", "203.0.113.7 ", "example.org"}) {
        EXPECT_FALSE(XraySidecarSupervisor::isIPAddress(text)) << text;
    }
}

}  // namespace
}  // namespace morvanta
