/*
 * Runs LegacyXrayRouteObserver against OldBuildWorld, an in-memory process table and record in
 * which every operation is injected. Each case starts from a world that confirms, applies one
 * change and expects either status available or exactly proxyDisconnected. Separate maps answer
 * from the second call of a lookup on, which is where observe's second look falls, so a change
 * between the two looks can be staged. A last test checks that exceptions from the binaries check,
 * the listener check and the record read escape unchanged.
 */
#include "core/sidecar/LegacyXrayRouteObserver.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/foundation/MorvantaCoreError.h"
#include "core/proxy/GuardianProtocol.h"

namespace morvanta {
namespace {

const Uuid kProfile = *Uuid::parse("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
const Uuid kRun = *Uuid::parse("6F9619FF-8B86-4011-B42D-00CF4FC964FF");
const Uuid kGeneration = *Uuid::parse("7C9E6679-7425-40DE-944B-E07FC1F90AE7");
const std::string kBoot = "9A7C2C3E-3C8B-4C36-9E54-6A1E0D3B7F10";
const std::string kResources = "/opt/Morvanta.app/Contents/Resources";
const std::string kGuardianPath = kResources + "/morvanta-xray-guardian";
const std::string kXrayPath = kResources + "/xray";
// The root and the guardian each lead their own group, and Xray sits in the guardian's group.
constexpr std::int32_t kRoot = 100;
constexpr std::int32_t kGuardian = 200;
constexpr std::int32_t kXray = 300;
// Must match the port in the root's proxy-server switch and the port the listener lambda accepts.
constexpr std::uint16_t kPort = 40000;

// A guardian, its Xray child and the application run as an older build left them, with
// every operation injected. A lookup's answer may change from the second call on.
struct OldBuildWorld {
    ProfilePaths paths{kProfile, "/base"};
    XrayDurableState record;
    ProcessSnapshot run;
    std::map<std::int32_t, LiveProcessIdentity> identities;
    std::map<std::int32_t, std::vector<std::string>> argumentsOf;
    // A single child, Xray, which meets the exactly-one-child rule.
    std::vector<std::int32_t> guardianChildren{kXray};
    // Second looks (from the second call on), where a case changes the table meanwhile.
    std::map<std::int32_t, LiveProcessIdentity> laterIdentities;
    std::map<std::int32_t, std::vector<std::string>> laterArguments;
    // When set, this is the guardian's child list from the second children call on.
    std::optional<std::vector<std::int32_t>> laterChildren;
    // When set, readState returns this instead of the record itself.
    std::optional<XrayDurableState> storedRecord;
    std::function<bool()> binaries = [] { return true; };
    // Passes only for Xray's pid together with kPort.
    std::function<bool(std::int32_t, std::uint16_t)> listener = [](std::int32_t pid,
                                                                   std::uint16_t port) {
        return pid == kXray && port == kPort;
    };
    LiveProcessIdentity verifiedRoot;  // what the runtime observer captured
    // Per-pid call counts. observe looks up each pid once in its first pass and once in its second
    // look, so a count above 1 marks the second look.
    std::map<std::int32_t, int> identityCalls, argumentCalls;
    int childrenCalls = 0;

    OldBuildWorld() {
        record.status = XrayDurableState::Status::active;
        record.profileID = kProfile;
        record.connectionID = *Uuid::parse("16FD2706-8BAF-433B-82EB-8C7FADA847DA");
        record.generation = kGeneration;
        record.guardianPID = kGuardian;
        record.childPID = kXray;
        record.loopbackPort = kPort;
        record.socketPath = GuardianProtocol::socketPath(kGeneration);
        record.capability = std::string(64, 'a');
        run.profileID = kProfile;
        run.runID = kRun;
        run.rootPID = run.processGroupID = kRoot;
        run.state = ProcessRunState::running;
        // The start times place the guardian at 100 s, Xray at 200 s and the root at 300 s, all
        // with uid 1000 and one boot session, which meets observe's start order.
        identities[kRoot] = {kRoot, kRoot, 1000, 300, 0, "/opt/App/app", kBoot};
        identities[kGuardian] = {kGuardian, kGuardian, 1000, 100, 0, kGuardianPath, kBoot};
        identities[kXray] = {kXray, kGuardian, 1000, 200, 0, kXrayPath, kBoot};
        // The user-data switch names paths.userData and the proxy switch names kPort, both of
        // which observe must match against the record.
        argumentsOf[kRoot] = {"/opt/App/app", "--user-data-dir=" + paths.userData.string(),
                              "--proxy-server=socks5://127.0.0.1:40000"};
        argumentsOf[kGuardian] = {kGuardianPath, "--xray", kXrayPath, "--socket",
                                  *record.socketPath};
        argumentsOf[kXray] = {kXrayPath, "run", "-config", "stdin:"};
        // Copied once in the constructor, so a case that later edits identities[kRoot] makes the
        // live root differ from the verified one.
        verifiedRoot = identities[kRoot];
    }

    LegacyXrayRouteObserver observer() {
        // The binaries check passed here is empty because verifyBinaries is replaced below. The
        // listener lambda reads this->listener at call time.
        LegacyXrayRouteObserver observer(
            [this](std::int32_t pid, std::uint16_t port) { return listener(pid, port); },
            nullptr);
        observer.identity = [this](std::int32_t pid) -> std::optional<LiveProcessIdentity> {
            // The count is raised before the lookup, so the first call always answers from
            // identities and later calls answer from laterIdentities when a case set an entry.
            if (++identityCalls[pid] > 1 && laterIdentities.contains(pid)) {
                return laterIdentities.at(pid);
            }
            if (!identities.contains(pid)) return std::nullopt;
            return identities.at(pid);
        };
        observer.arguments =
            [this](std::int32_t pid) -> std::optional<std::vector<std::string>> {
            if (++argumentCalls[pid] > 1 && laterArguments.contains(pid)) {
                return laterArguments.at(pid);
            }
            if (!argumentsOf.contains(pid)) return std::nullopt;
            return argumentsOf.at(pid);
        };
        observer.children = [this](std::int32_t pid) -> std::optional<std::vector<std::int32_t>> {
            // Any pid other than the guardian's has an empty child list.
            if (pid != kGuardian) return std::vector<std::int32_t>{};
            if (++childrenCalls > 1 && laterChildren) return laterChildren;
            return guardianChildren;
        };
        // Also asserts that the check receives the guardian first and Xray second.
        observer.verifyBinaries = [this](const LiveProcessIdentity& guardian,
                                         const LiveProcessIdentity& xray) {
            EXPECT_EQ(guardian.pid, kGuardian);
            EXPECT_EQ(xray.pid, kXray);
            return binaries();
        };
        observer.readState = [this](const ProfilePaths&) { return storedRecord.value_or(record); };
        return observer;
    }
    RestoredProxyObservation observe() {
        return observer().observe(record, paths, run, verifiedRoot);
    }
};

// With no change the world confirms, and the observation carries the record's generation and the
// identities from the first look.
TEST(LegacyXrayRouteObserver, ConfirmsARouteThatStillStandsAsRecorded) {
    OldBuildWorld world;
    const RestoredProxyObservation observation = world.observe();
    EXPECT_EQ(observation.status, RestoredProxyStatus::available);
    EXPECT_EQ(observation.usageRoute,
              ProfileUsageRoute::proxy(
                  ProfileProxyConfiguration(ProfileProxyScheme::socks5, "127.0.0.1", kPort),
                  kGeneration));
    EXPECT_EQ(observation.legacyIdentity,
              (LegacyProxyIdentity{world.identities[kGuardian], world.identities[kXray]}));
    EXPECT_EQ(observation.xrayIdentity, world.identities[kXray]);
}

TEST(LegacyXrayRouteObserver, ConfirmsOrRefusesByEveryRule) {
    struct Case {
        std::string name;
        std::function<void(OldBuildWorld&)> change;
        bool confirmed;
    };
    // Sets a start instant, which lets a case move one process a microsecond before or after
    // another.
    const auto startAt = [](OldBuildWorld& w, std::int32_t pid, std::uint64_t seconds,
                            std::uint64_t micro = 0) {
        w.identities[pid].startSeconds = seconds;
        w.identities[pid].startMicroseconds = micro;
    };
    const std::vector<Case> cases = {
        {"protocol version 1", [](auto& w) { w.record.protocolVersion = 1; }, true},
        {"protocol version 2", [](auto& w) { w.record.protocolVersion = 2; }, false},
        {"protocol version 3", [](auto& w) { w.record.protocolVersion = 3; }, false},
        {"an empty record", [](auto& w) { w.record.status = XrayDurableState::Status::empty; }, false},
        {"a record of another profile", [](auto& w) { w.record.profileID = kRun; }, false},
        {"a run of another profile", [](auto& w) { w.run.profileID = kRun; }, false},
        {"a run that is not running",
         [](auto& w) { w.run.state = ProcessRunState::rootExitedDescendantsRunning; }, false},
        {"no generation", [](auto& w) { w.record.generation.reset(); }, false},
        {"port 0", [](auto& w) { w.record.loopbackPort = 0; }, false},
        {"no guardian pid", [](auto& w) { w.record.guardianPID.reset(); }, false},
        {"no socket path", [](auto& w) { w.record.socketPath.reset(); }, false},
        {"a socket path with the upper-case generation",
         [](auto& w) {
             // The guardian's arguments are updated to the same path, so only the comparison with
             // GuardianProtocol::socketPath can refuse.
             w.record.socketPath = std::string(GuardianProtocol::kSocketDirectory) +
                                   "/morvanta-xray-" + kGeneration.upperString() + ".sock";
             w.argumentsOf[kGuardian][4] = *w.record.socketPath;
         },
         false},
        {"a root other than the verified one", [](auto& w) { w.identities[kRoot].startSeconds += 1; }, false},
        {"a root that is not its group's leader",
         [](auto& w) {
             // Group, verified root and run all agree on 7, which leaves only the rule that pid
             // equals group to fail.
             w.identities[kRoot].group = 7;
             w.verifiedRoot.group = 7;
             w.run.processGroupID = 7;
         },
         false},
        {"a guardian that is gone", [](auto& w) { w.identities.erase(kGuardian); }, false},
        {"a guardian of another user", [](auto& w) { w.identities[kGuardian].uid = 1001; }, false},
        {"a guardian of another boot session",
         [](auto& w) { w.identities[kGuardian].bootSessionID = "0B6E3C3A-5B1B-4E0E-8F0E-3F1C2D4E5A6B"; },
         false},
        {"a root with two user-data switches",
         [](auto& w) { w.argumentsOf[kRoot].push_back(w.argumentsOf[kRoot][1]); }, false},
        {"a root of another user-data directory",
         [](auto& w) { w.argumentsOf[kRoot][1] = "--user-data-dir=/elsewhere"; }, false},
        {"unreadable guardian arguments", [](auto& w) { w.argumentsOf.erase(kGuardian); }, false},
        {"a guardian without children", [](auto& w) { w.guardianChildren.clear(); }, false},
        {"a guardian with two children", [](auto& w) { w.guardianChildren.push_back(301); }, false},
        {"an Xray of another user", [](auto& w) { w.identities[kXray].uid = 1001; }, false},
        {"an Xray of another boot session",
         [](auto& w) { w.identities[kXray].bootSessionID = "0B6E3C3A-5B1B-4E0E-8F0E-3F1C2D4E5A6B"; },
         false},
        {"unreadable Xray arguments", [](auto& w) { w.argumentsOf.erase(kXray); }, false},
        {"a guardian outside a bundle's resources",
         [](auto& w) {
             // Every path stays consistent with the others but lies outside a Resources directory,
             // so only the suffix rule refuses.
             w.identities[kGuardian].executable = "/opt/bin/morvanta-xray-guardian";
             w.identities[kXray].executable = "/opt/bin/xray";
             w.argumentsOf[kGuardian] = {"/opt/bin/morvanta-xray-guardian", "--xray", "/opt/bin/xray",
                                         "--socket", *w.record.socketPath};
             w.argumentsOf[kXray][0] = "/opt/bin/xray";
         },
         false},
        {"a guardian serving another socket",
         [](auto& w) { w.argumentsOf[kGuardian][4] = "/tmp/morvanta-xray-other.sock"; }, false},
        {"an Xray executable elsewhere",
         [](auto& w) { w.identities[kXray].executable = "/usr/bin/xray"; }, false},
        {"Xray run with other arguments",
         [](auto& w) { w.argumentsOf[kXray] = {kXrayPath, "run", "-config", "/tmp/x.json"}; }, false},
        {"a root with a proxy to another port",
         [](auto& w) { w.argumentsOf[kRoot][2] = "--proxy-server=socks5://127.0.0.1:40001"; }, false},
        {"a root without a proxy switch", [](auto& w) { w.argumentsOf[kRoot].pop_back(); }, false},
        // Chromium's process title: the arguments joined by spaces, read as one.
        {"a root that rewrote its arguments into its title",
         [](auto& w) {
             // Joins the program, the user-data switch and the proxy switch into one entry, and
             // the case expects the route to be confirmed from that single-entry form.
             const auto& root = w.argumentsOf[kRoot];
             w.argumentsOf[kRoot] = {root[0] + " " + root[1] + " " + root[2]};
         },
         true},
        {"a root whose title has a proxy to another port",
         [](auto& w) {
             const auto& root = w.argumentsOf[kRoot];
             w.argumentsOf[kRoot] = {root[0] + " " + root[1] +
                                     " --proxy-server=socks5://127.0.0.1:40001"};
         },
         false},
        {"a guardian that started after its Xray",
         [&](auto& w) { startAt(w, kGuardian, 200, 1); }, false},
        {"an Xray that started after the root", [&](auto& w) { startAt(w, kXray, 300, 1); }, false},
        {"equal start instants", [&](auto& w) {
             // All three at (300, 5) pass because ties count as no later. verifiedRoot is
             // refreshed because the root's identity changed.
             startAt(w, kGuardian, 300, 5);
             startAt(w, kXray, 300, 5);
             startAt(w, kRoot, 300, 5);
         w.verifiedRoot = w.identities[kRoot];
         }, true},
        {"binaries not verified", [](auto& w) { w.binaries = [] { return false; }; }, false},
        {"no listener", [](auto& w) { w.listener = [](std::int32_t, std::uint16_t) { return false; }; },
         false},
        {"the guardian changes before the second look",
         [](auto& w) {
             // Only the guardian's second lookup differs, by one microsecond, so the first pass
             // confirms and the second look refuses.
             w.laterIdentities[kGuardian] = w.identities[kGuardian];
             w.laterIdentities[kGuardian].startMicroseconds = 1;
         },
         false},
        {"the root's arguments change before the second look",
         [](auto& w) {
             // The root's first read is unchanged, and the extra switch appears only in the second
             // look.
             w.laterArguments[kRoot] = w.argumentsOf[kRoot];
             w.laterArguments[kRoot].push_back("--lang=en");
         },
         false},
        {"Xray's arguments change before the second look",
         [](auto& w) { w.laterArguments[kXray] = {kXrayPath}; }, false},
        {"the guardian's children change before the second look",
         [](auto& w) { w.laterChildren = std::vector<std::int32_t>{kXray, 301}; }, false},
        {"the record changed between looks",
         [](auto& w) {
             // observe reads childPID nowhere else, so only the final comparison with readState's
             // answer catches this change.
             w.storedRecord = w.record;
             w.storedRecord->childPID = 301;
         },
         false},
    };
    // Each case gets a fresh world, so no change carries over to the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OldBuildWorld world;
        c.change(world);
        if (c.confirmed) {
            EXPECT_EQ(world.observe().status, RestoredProxyStatus::available);
        } else {
            // An exception of any type other than MorvantaCoreError escapes the loop and fails the
            // test.
            try {
                (void)world.observe();
                ADD_FAILURE() << "confirmed";
            } catch (const MorvantaCoreError& error) {
                EXPECT_EQ(error, MorvantaCoreError::proxyDisconnected()) << error.what();
            }
        }
    }
}

// The three operations run after every table check, and in the unchanged world all of those checks
// pass, so each throw is reached.
TEST(LegacyXrayRouteObserver, ErrorsOfItsOperationsPassThroughUnchanged) {
    struct Case {
        std::string name;
        std::function<void(OldBuildWorld&, LegacyXrayRouteObserver&)> change;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"binaries", [](auto&, auto& o) {
             o.verifyBinaries = [](const auto&, const auto&) -> bool { throw std::runtime_error("binaries"); };
         }, "binaries"},
        {"listener", [](auto&, auto& o) {
             o.verifyListener = [](std::int32_t, std::uint16_t) -> bool { throw std::runtime_error("listener"); };
         }, "listener"},
        {"record", [](auto&, auto& o) {
             o.readState = [](const ProfilePaths&) -> XrayDurableState { throw std::runtime_error("record"); };
         }, "record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OldBuildWorld world;
        // The observer is built first and changed afterwards, since observer() assigns its own
        // lambdas to every field.
        auto observer = world.observer();
        c.change(world, observer);
        try {
            (void)observer.observe(world.record, world.paths, world.run, world.identities[kRoot]);
            ADD_FAILURE() << "confirmed";
        } catch (const std::runtime_error& error) {
            // The message shows that the original exception arrived, not a converted one.
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

}  // namespace
}  // namespace morvanta
