/*
 * Tests ProfileRuntimeObserver against real helper processes and real lease files under temporary
 * directories. The fixture points HOME at a temporary directory and prepares the profile's managed
 * tree. startRun launches the helper with the profile's user-data switch and a SOCKS proxy switch.
 * leaseFor captures that process's pid and identity, and leaseBytes turns them into the two JSON
 * lines a launch writes. The table-driven tests remove the lease before arranging each case, so no
 * case sees another's file. Separate tests cover argument splitting, the start window and the
 * single user-data switch rule without any process.
 */
#include "core/supervision/ProfileRuntimeObserver.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/SecureFileSystem.h"
#include "core/supervision/RunStateFiles.h"
#include "testing/ChildProcess.h"
#include "testing/FileInspection.h"
#include "testing/TempDirectory.h"
#include "testing/TestProcess.h"
#include "testing/ScopedEnvironmentVariable.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using testing::TestProcess;
using testing::testProcessProgram;

// Fixed identifiers, so the snapshot's profile and run and the log file name can be compared
// exactly; every lease written here names kRun.
const Uuid kProfile = *Uuid::parse("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
const Uuid kRun = *Uuid::parse("6F9619FF-8B86-4011-B42D-00CF4FC964FF");
const std::string kSocksSwitch = "--proxy-server=socks5://127.0.0.1:1080";

void writeFile(const fs::path& path, const std::string& content, mode_t mode = 0600) {
    // O_EXCL makes a leftover file or planted link fail the assertion instead of being
    // overwritten; fchmod then sets exactly `mode`, which the creation mask could otherwise
    // narrow.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ASSERT_EQ(::fchmod(fd, mode), 0);
    ::close(fd);
}

// What a lease records about its run.
struct LeaseFields {
    // The quarter second checks that the fraction reaches snapshot.startedAt as 250 ms.
    double startedAt = 1709294400.25;
    // Zero until leaseFor sets it and processGroupID to the helper's pid.
    std::int32_t rootPID = 0;
    std::int32_t processGroupID = 0;
    std::optional<LiveProcessIdentity> identity;
    std::optional<std::size_t> size;  // padded to exactly this many bytes
};

// The lease's two lines as a launch writes them.
std::string leaseBytes(const LeaseFields& fields) {
    // Holds only runID, startedAt and state; a lease with just this line is refused.
    nlohmann::json starting = {
        {"runID", kRun.upperString()}, {"startedAt", fields.startedAt}, {"state", "starting"}};
    nlohmann::json running = {{"runID", kRun.upperString()},
                              {"startedAt", fields.startedAt},
                              {"rootPID", fields.rootPID},
                              {"processGroupID", fields.processGroupID},
                              {"state", "running"}};
    // Without identity the lease takes the older form, which the observer checks by start window
    // instead.
    if (fields.identity) running["identity"] = *fields.identity;
    const auto join = [&] {
        return runstate::compactSortedJSON(starting) + "\n" +
               runstate::compactSortedJSON(running) + "\n";
    };
    // An empty "padding" is added first so that the unpadded size already counts the key and its
    // quotes.
    if (fields.size) {
        running["padding"] = "";
        const std::size_t unpadded = join().size();
        // Each 'x' adds one byte, so the total is exactly *fields.size; for example, 300 unpadded
        // bytes and a size of 16384 give 16084 x's. The size must not be below the unpadded
        // length.
        running["padding"] = std::string(*fields.size - unpadded, 'x');
    }
    return join();
}

class ProfileRuntimeObserverTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The optional lets HOME be set here, after home_ exists, and restored in TearDown.
        homeVariable_.emplace("HOME", home_.path().string());
        // Creates the profile tree that observeWithRoute validates before it reads any lease.
        SecureFileSystem::prepareManagedHierarchy(paths_);
    }
    void TearDown() override {
        homeVariable_.reset();
    }

    // A live run of the helper with the profile's user-data switch and a proxy switch.
    std::unique_ptr<TestProcess> startRun(std::vector<std::string> extra = {},
                                          bool ownGroup = true) const {
        // Extra arguments go after these, for example a second user-data switch.
        std::vector<std::string> arguments = {"sleep", "--user-data-dir=" + paths_.userData.string(),
                                              kSocksSwitch};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        // With ownGroup the helper leads its own process group, as the observer requires; false
        // gives the non-leader case.
        auto run = std::make_unique<TestProcess>(testProcessProgram(), arguments,
                                                 TestProcess::Options{ownGroup, false});
        // The lease is captured only after this, so the identity and live arguments are final.
        run->waitUntilReady();
        return run;
    }
    static LeaseFields leaseFor(const TestProcess& run) {
        LeaseFields fields;
        // The observer requires the group to equal the root pid.
        fields.rootPID = fields.processGroupID = run.pid();
        fields.identity = LiveProcessIdentity::capture(run.pid());
        // EXPECT rather than ASSERT, because this function returns a value.
        EXPECT_TRUE(fields.identity);
        return fields;
    }
    fs::path lease() const { return paths_.leaseFile(); }
    // Defaults to the program the helper runs, so the executable check passes unless a case passes
    // another path.
    ProfileRuntimeObservation observe(const fs::path& executable = testProcessProgram()) const {
        return ProfileRuntimeObserver().observeWithRoute(paths_, executable);
    }

    testing::TempDirectory home_;
    testing::TempDirectory base_;
    // Declared after base_, so base_.path() exists when this is initialized.
    ProfilePaths paths_{kProfile, base_.path()};
    std::optional<testing::ScopedEnvironmentVariable> homeVariable_;
};

TEST_F(ProfileRuntimeObserverTest, ReidentifiesALiveRunFromItsLease) {
    const auto run = startRun();
    const LeaseFields fields = leaseFor(*run);
    writeFile(lease(), leaseBytes(fields));
    // Kept to show the observation leaves the lease unchanged.
    const std::string before = testing::readFileContents(lease());

    const ProfileRuntimeObservation observation = observe();

    const ProcessSnapshot& snapshot = observation.snapshot;
    EXPECT_EQ(snapshot.profileID, kProfile);
    EXPECT_EQ(snapshot.runID, kRun);
    EXPECT_EQ(snapshot.rootPID, run->pid());
    EXPECT_EQ(snapshot.processGroupID, run->pid());
    EXPECT_EQ(snapshot.state, ProcessRunState::running);
    // 1709294400.25 s gives 1709294400 s plus 250 ms.
    EXPECT_EQ(snapshot.startedAt.time_since_epoch(),
              std::chrono::seconds(1709294400) + std::chrono::milliseconds(250));
    EXPECT_EQ(snapshot.logURL, paths_.logs / ("launch-" + kRun.lowerString() + ".jsonl"));
    // The observer sets none of these fields.
    EXPECT_FALSE(snapshot.exitCode || snapshot.terminationSignal || snapshot.rootIdentity ||
                 snapshot.continuityWarning || snapshot.vlessHealth);
    // Derived from the SOCKS switch in the live arguments.
    EXPECT_EQ(observation.usageRoute,
              ProfileUsageRoute::proxy(
                  ProfileProxyConfiguration(ProfileProxyScheme::socks5, "127.0.0.1", 1080)));
    // Equal to the identity captured for the lease, which is also what the observer checked the
    // lease against.
    EXPECT_EQ(observation.rootIdentity, *fields.identity);
    // observe gives the same snapshot, without the route.
    EXPECT_EQ(ProfileRuntimeObserver().observe(paths_, testProcessProgram()), snapshot);
    // Nothing is written.
    EXPECT_EQ(testing::readFileContents(lease()), before);
    EXPECT_EQ(testing::modeOf(lease()), 0600u);
}

TEST_F(ProfileRuntimeObserverTest, AcceptsWhatStillProvesTheRun) {
    const auto run = startRun();
    const LeaseFields withIdentity = leaseFor(*run);
    struct Case {
        std::string name;
        std::function<void()> arrange;
        fs::path executable = testProcessProgram();
    };
    const fs::path linkedExecutable = base_.path() / "linked-helper";
    // The observer resolves links before comparing, so this path matches the live executable.
    fs::create_symlink(testProcessProgram(), linkedExecutable);
    const std::vector<Case> cases = {
        {"a lease of exactly 16384 bytes",
         [&] {
             LeaseFields fields = withIdentity;
             // Equals kMaximumLeaseBytes; the upper bound is included.
             fields.size = 16384;
             writeFile(lease(), leaseBytes(fields));
         }},
        {"an older lease without identity whose start fits",
         [&] {
             LeaseFields fields = withIdentity;
             fields.identity.reset();
             // The process starts 30 s after startedAt, inside the window from 0.01 s before to 60
             // s after.
             fields.startedAt = std::chrono::duration<double>(
                                    withIdentity.identity->approximateStartTime().time_since_epoch())
                                    .count() -
                                30.0;
             writeFile(lease(), leaseBytes(fields));
         }},
        {"an executable reached through a symbolic link",
         [&] { writeFile(lease(), leaseBytes(withIdentity)); }, linkedExecutable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed because writeFile creates with O_EXCL.
        fs::remove(lease());
        c.arrange();
        EXPECT_NO_THROW((void)observe(c.executable));
    }
}

TEST_F(ProfileRuntimeObserverTest, RefusesEveryLeaseOrRunItCannotProve) {
    const auto run = startRun();
    // Its second switch equals the first, which must still fail.
    const auto twoUserDataDirectories =
        startRun({"--user-data-dir=" + paths_.userData.string()});
    const auto otherUserData = std::make_unique<TestProcess>(
        testProcessProgram(), std::vector<std::string>{"sleep", "--user-data-dir=/elsewhere"});
    otherUserData->waitUntilReady();
    const auto notAGroupLeader = startRun({}, /*ownGroup=*/false);
    // Captured while alive, then stopped, so its lease names a process that no longer matches.
    const auto exited = std::make_unique<TestProcess>(testProcessProgram(),
                                                      std::vector<std::string>{"sleep"});
    exited->waitUntilReady();
    const LeaseFields exitedLease = leaseFor(*exited);
    exited->stop();

    const LeaseFields good = leaseFor(*run);
    const fs::path other = base_.path() / "other-lease";
    struct Case {
        std::string name;
        std::function<void()> arrange;
        fs::path executable = testProcessProgram();
    };
    // `change` is captured by value because the returned closure outlives the temporary argument.
    const auto with = [&](const std::function<void(LeaseFields&)>& change) {
        return [&, change] {
            LeaseFields fields = good;
            change(fields);
            writeFile(lease(), leaseBytes(fields));
        };
    };
    const auto leaseOf = [&](const TestProcess& process) {
        return [&] { writeFile(lease(), leaseBytes(leaseFor(process))); };
    };
    const std::vector<Case> cases = {
        {"no lease", [] {}},
        {"a lease of 16385 bytes", with([](LeaseFields& f) { f.size = 16385; })},
        {"an empty lease", [&] { writeFile(lease(), ""); }},
        {"mode 0640", [&] { writeFile(lease(), leaseBytes(good), 0640); }},
        {"a second hard link",
         [&] {
             // A second link raises the link count to two, breaking the one-link rule.
             writeFile(lease(), leaseBytes(good));
             fs::create_hard_link(lease(), other);
         }},
        {"a symbolic link to a good lease",
         [&] {
             writeFile(other, leaseBytes(good));
             // The lease name is now a link; the open uses O_NOFOLLOW.
             fs::create_symlink(other, lease());
         }},
        {"an extended ACL",
         [&] {
             writeFile(lease(), leaseBytes(good));
             // Adds an ACL entry for root that grants nothing; the entry's presence alone must
             // cause the refusal.
             ASSERT_EQ(testing::runCommand({"setfacl", "-m", "u:root:---", lease().string()}), 0);
         }},
        {"not a lease", [&] { writeFile(lease(), "{}\n"); }},
        {"only the starting line",
         [&] { writeFile(lease(), leaseBytes(good).substr(0, leaseBytes(good).find('\n') + 1)); }},
        {"a start time beyond the clock", with([](LeaseFields& f) { f.startedAt = 1e300; })},
        {"root pid 1", with([](LeaseFields& f) { f.rootPID = f.processGroupID = 1; f.identity.reset(); })},
        {"group other than the root", with([](LeaseFields& f) { f.processGroupID += 1; })},
        {"a run that has exited", [&] { writeFile(lease(), leaseBytes(exitedLease)); }},
        {"another identity", with([](LeaseFields& f) { f.identity->startSeconds += 1; })},
        {"another executable", with([](LeaseFields&) {}), "/bin/sh"},
        {"a process that is not its group's leader", leaseOf(*notAGroupLeader)},
        {"two user-data switches", leaseOf(*twoUserDataDirectories)},
        {"another user-data directory", leaseOf(*otherUserData)},
        {"an older lease whose start is 61 s earlier",
         with([&](LeaseFields& f) {
             f.identity.reset();
             // The process starts 61 s after startedAt, past the 60 s limit.
             f.startedAt = std::chrono::duration<double>(
                               good.identity->approximateStartTime().time_since_epoch())
                               .count() -
                           61.0;
         })},
        {"an older lease whose start is 1 s later",
         with([&](LeaseFields& f) {
             f.identity.reset();
             // The process starts 1 s before startedAt, earlier than the allowed 0.01 s.
             f.startedAt = std::chrono::duration<double>(
                               good.identity->approximateStartTime().time_since_epoch())
                               .count() +
                           1.0;
         })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(lease());
        // `other` is removed too, so the link cases can create it again.
        fs::remove(other);
        c.arrange();
        try {
            (void)observe(c.executable);
            // Reached only if no case refused the lease.
            ADD_FAILURE() << "accepted";
        } catch (const MorvantaCoreError& error) {
            // Every doubt, whatever its cause, must become this one error for the profile.
            EXPECT_EQ(error, MorvantaCoreError::profileRecoveryRequired(kProfile)) << error.what();
        }
    }
}

TEST_F(ProfileRuntimeObserverTest, ErrorsOfTheBaseAndTreePassThroughUnchanged) {
    const auto run = startRun();
    writeFile(lease(), leaseBytes(leaseFor(*run)));
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::function<void()> undo;
        MorvantaCoreError::Case expected;
    };
    const std::vector<Case> cases = {
        {"a base others may write",
         [&] { fs::permissions(base_.path(), fs::perms::others_write, fs::perm_options::add); },
         [&] { fs::permissions(base_.path(), fs::perms::others_write, fs::perm_options::remove); },
         MorvantaCoreError::Case::unsafeProfileBase},
        {"a missing logs directory", [&] { fs::remove(paths_.logs); },
         [&] { fs::create_directory(paths_.logs); fs::permissions(paths_.logs, fs::perms::owner_all); },
         MorvantaCoreError::Case::unsafeProfilePath},
    };
    // Each case is undone before the next, so only its own arrangement can cause its error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        try {
            (void)observe();
            ADD_FAILURE() << "accepted";
        } catch (const MorvantaCoreError& error) {
            EXPECT_EQ(error.kind(), c.expected) << error.what();
        }
        c.undo();
    }
    // Succeeds once every undo has restored the tree.
    EXPECT_NO_THROW((void)observe());
}

// Chromium's process title over its argument area, in a base whose path has a space.
TEST_F(ProfileRuntimeObserverTest, ReidentifiesARunThatRewroteItsArgumentsAsChromiumDoes) {
    // A helper that rewrites its argument area into one process title, as Chromium does.
    const fs::path browser = fs::path(MORVANTA_TEST_HELPER_DIR) / "morvanta-test-app";
    // The space tests that the user-data switch is kept whole when the title is split.
    const fs::path spacedBase = base_.path() / "My Base";
    ASSERT_EQ(::mkdir(spacedBase.c_str(), 0700), 0);
    const ProfilePaths paths(kProfile, spacedBase);
    SecureFileSystem::prepareManagedHierarchy(paths);
    const testing::ScopedEnvironmentVariable mode("MORVANTA_TEST_APP_MODE", "browser");
    const testing::ScopedEnvironmentVariable noHelpers("MORVANTA_TEST_BROWSER_HELPERS", "0");
    TestProcess run(browser, {"--user-data-dir=" + paths.userData.string(), kSocksSwitch,
                              "--password-store=basic"});
    run.waitUntilReady();
    // The live arguments read as one string: the title joined by spaces.
    EXPECT_EQ(liveArguments(run.pid()),
              std::vector<std::string>{browser.string() + " --user-data-dir=" +
                                       paths.userData.string() + " " + kSocksSwitch +
                                       " --password-store=basic"});
    writeFile(paths.leaseFile(), leaseBytes(leaseFor(run)));

    const ProfileRuntimeObservation observation =
        ProfileRuntimeObserver().observeWithRoute(paths, browser);
    EXPECT_EQ(observation.snapshot.rootPID, run.pid());
    // The proxy switch is still found after the title is split.
    EXPECT_EQ(observation.usageRoute,
              ProfileUsageRoute::proxy(
                  ProfileProxyConfiguration(ProfileProxyScheme::socks5, "127.0.0.1", 1080)));
}

TEST(ApplicationArguments, AreReadFromSeparateArgumentsOrAProcessTitle) {
    // The space in the path is where a plain split at spaces would cut the switch.
    const fs::path userData = "/base/My Profiles/x/user-data";
    const std::string own = "--user-data-dir=/base/My Profiles/x/user-data";
    using Arguments = std::vector<std::string>;
    const std::vector<std::pair<Arguments, std::optional<Arguments>>> cases = {
        // Separate arguments are kept as they are.
        {{"/opt/app", own, kSocksSwitch}, Arguments{"/opt/app", own, kSocksSwitch}},
        {{"/opt/app", "--user-data-dir=/base/My", "Profiles/x/user-data"}, std::nullopt},
        // A title: split at spaces, the profile's own switch kept whole.
        {{"/opt/Google Chrome/chrome " + own + " " + kSocksSwitch + " --password-store=basic"},
         Arguments{"/opt/Google", "Chrome/chrome", own, kSocksSwitch, "--password-store=basic"}},
        {{"/opt/chrome " + own}, Arguments{"/opt/chrome", own}},
        {{own}, Arguments{own}},
        // The switch must be followed by exactly the path, then a space or the end.
        {{"/opt/chrome " + own + "/more --x"}, std::nullopt},
        {{"/opt/chrome " + own + "2"}, std::nullopt},
        {{"/opt/chrome --user-data-dir=/base/My"}, std::nullopt},
        // Once, and no other user-data switch.
        {{"/opt/chrome " + own + " " + own}, std::nullopt},
        {{"/opt/chrome " + own + " --user-data-dir=/other"}, std::nullopt},
        {{"/opt/chrome --flag=" + own}, std::nullopt},
        {{"/opt/chrome"}, std::nullopt},
    };
    for (const auto& [live, expected] : cases) {
        SCOPED_TRACE(::testing::PrintToString(live));
        EXPECT_EQ(profileApplicationArguments(live, userData), expected);
    }
}

// Both ends are included: -0.01 and +60 fit, while -0.02 and +60.001 do not.
TEST(ProfileRuntimeObserverStartWindow, IncludesBothEnds) {
    const double startedAt = 1709294400.0;
    const std::vector<std::pair<double, bool>> cases = {
        {startedAt, true},        {startedAt + 60.0, true},  {startedAt - 0.005, true},
        {startedAt - 0.01, true}, {startedAt + 60.001, false}, {startedAt - 0.02, false},
    };
    for (const auto& [start, fits] : cases) {
        SCOPED_TRACE(start - startedAt);
        EXPECT_EQ(ProfileRuntimeObserver::startFitsLease(start, startedAt), fits);
    }
}

TEST(UserDataSwitch, MustBeExactlyOneNamingTheProfile) {
    // Only an exact string matches: a trailing slash, other letter case or a leading space all
    // fail.
    const fs::path userData = "/base/Profiles/x/user-data";
    const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
        {{"app", "--user-data-dir=/base/Profiles/x/user-data"}, true},
        {{"app"}, false},
        {{"--user-data-dir=/base/Profiles/x/user-data", "--user-data-dir=/base/Profiles/x/user-data"},
         false},
        {{"--user-data-dir=/base/Profiles/x/user-data/"}, false},
        {{"--USER-DATA-DIR=/base/Profiles/x/user-data"}, false},
        {{" --user-data-dir=/base/Profiles/x/user-data"}, false},
        {{"--user-data-dir=/base/Profiles/x/user-data", "--user-data-dir=/other"}, false},
    };
    for (const auto& [arguments, expected] : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        EXPECT_EQ(namesOnlyUserDataDirectory(arguments, userData), expected);
    }
}

}  // namespace
}  // namespace morvanta
