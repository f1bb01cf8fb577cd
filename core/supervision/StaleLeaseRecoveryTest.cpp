/*
 * Drives StaleLeaseRecovery's check, recover and interrupted against real profile trees under a
 * temporary base directory, with HOME pointed at a temporary home. Leases are written byte for
 * byte as a launch would write them, and they name helper processes that have already been killed
 * and reaped. The fixture prepares kProfile's hierarchy in SetUp, and each test writes a lease
 * (and sometimes a journal) before calling the operations. A refusal is proved by equal snapshots
 * of the whole base tree and an unchanged count of open descriptors. The injected clock, signal
 * probe, pause, file writer and scripted runtime reach the paths that real processes cannot
 * produce on demand.
 */
#include "core/supervision/StaleLeaseRecovery.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "core/foundation/DarwinProcessRuntime.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/SecureFileSystem.h"
#include "core/supervision/RunStateFiles.h"
#include "platform/SystemErrorText.h"
#include "testing/FileInspection.h"
#include "testing/ChildProcess.h"
#include "testing/FailingFileWriter.h"
#include "testing/foundation/PrivateFileKillPoints.h"
#include "testing/TempDirectory.h"
#include "testing/TestProcess.h"
#include "testing/ScopedEnvironmentVariable.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TestProcess;
using testing::testProcessProgram;

// Fixed ids make the journal name (recovery- plus kRun in lower case) and every expected evidence
// text known in advance.
const Uuid kProfile = *Uuid::parse("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
const Uuid kRun = *Uuid::parse("6F9619FF-8B86-4011-B42D-00CF4FC964FF");
// Spliced raw into both lease lines as JSON number text; the evidence tests expect the recovery to
// re-serialize it as these same characters.
const std::string kStartedAt = "1709294400.25";
// 2024-03-01 12:00:00.75 UTC: exactly representable, so the written number is known.
const auto kRecoveredAt = std::chrono::system_clock::time_point(1709294400s) + 750ms;

std::string contentsOf(const fs::path& path) { return morvanta::testing::readFileContents(path); }

// O_EXCL makes a second write to the same path fail the assertion, so loops remove the lease and
// journal between cases. The mode is set with fchmod after creation, so the umask cannot lower it
// and the 0644 cases really are readable by others. A failed ASSERT here returns only from this
// helper, not from the calling test.
void writeFile(const fs::path& path, const std::string& content, mode_t mode = 0600) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ASSERT_EQ(::fchmod(fd, mode), 0);
    ::close(fd);
}

// Every object under `dir`: kind, mode, inode and content (or link target). Equal
// snapshots mean nothing was created, removed, replaced or rewritten.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    // Keyed by path in a sorted map, so two snapshots compare entry by entry regardless of
    // iteration order.
    std::map<std::string, std::string> state;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        struct stat info {};
        // lstat, not stat: a link is described as a link with its target, never as the file it
        // points to.
        EXPECT_EQ(::lstat(entry.path().c_str(), &info), 0) << entry.path();
        // The inode is part of the description, so a file replaced by one with identical content
        // still shows as changed.
        std::string description = std::to_string(info.st_mode) + " " + std::to_string(info.st_ino);
        if (S_ISREG(info.st_mode)) {
            description += " " + contentsOf(entry.path());
        } else if (S_ISLNK(info.st_mode)) {
            description += " -> " + fs::read_symlink(entry.path()).string();
        }
        state[entry.path().string()] = description;
    }
    return state;
}

// Puts a backslash before each slash, e.g. "/bin/x" becomes "\/bin\/x", the way a launch writes
// the executable path.
std::string escapeSlashes(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '/') out += '\\';
        out += c;
    }
    return out;
}

// The two lines of a lease exactly as a launch writes them: compact, keys sorted,
// "/" escaped, upper-case run id.
std::string startingLine(const Uuid& run = kRun, const std::string& startedAt = kStartedAt) {
    // With the defaults: {"runID":"<kRun upper
    // case>","startedAt":1709294400.25,"state":"starting"}, with no trailing newline.
    return R"({"runID":")" + run.upperString() + R"(","startedAt":)" + startedAt +
           R"(,"state":"starting"})";
}

// Keys are emitted in alphabetical order so the line matches the compact, sorted form the evidence
// re-serializes.
std::string identityObject(const LiveProcessIdentity& id) {
    return R"({"bootSessionID":")" + id.bootSessionID + R"(","executable":")" +
           escapeSlashes(id.executable) + R"(","group":)" + std::to_string(id.group) +
           R"(,"pid":)" + std::to_string(id.pid) + R"(,"startMicroseconds":)" +
           std::to_string(id.startMicroseconds) + R"(,"startSeconds":)" +
           std::to_string(id.startSeconds) + R"(,"uid":)" + std::to_string(id.uid) + "}";
}

// Keys stay alphabetical: identity, padding, processGroupID, rootPID, runID, startedAt, state. An
// empty padding string still emits the key with an empty value, which paddedLease relies on to
// measure the unpadded size.
std::string runningLine(std::int32_t pid, std::int32_t group,
                        const std::optional<LiveProcessIdentity>& identity,
                        const std::optional<std::string>& padding = std::nullopt) {
    std::string line = "{";
    if (identity) line += R"("identity":)" + identityObject(*identity) + ",";
    if (padding) line += R"("padding":")" + *padding + R"(",)";
    return line + R"("processGroupID":)" + std::to_string(group) + R"(,"rootPID":)" +
           std::to_string(pid) + R"(,"runID":")" + kRun.upperString() + R"(","startedAt":)" +
           kStartedAt + R"(,"state":"running"})";
}

// A process that ran and is gone: spawned, identified, killed and reaped.
struct DeadRun {
    std::int32_t pid = 0;
    LiveProcessIdentity identity;
};

// The identity is captured while the helper is alive; after stop the pid names no process unless
// the system reuses it.
DeadRun deadRun() {
    TestProcess helper(testProcessProgram(), {"sleep"});
    helper.waitUntilReady();
    const auto identity = LiveProcessIdentity::capture(helper.pid());
    if (!identity) throw std::runtime_error("could not identify the helper process");
    helper.stop();
    return {helper.pid(), *identity};
}

// The root pid doubles as the group, as a running lease must have it, and each of the two lines
// ends in a newline.
std::string deadLease(const DeadRun& run) {
    return startingLine() + "\n" + runningLine(run.pid, run.pid, run.identity) + "\n";
}

// A lease of exactly `size` bytes: the dead run's lease with a padding key.
std::string paddedLease(const DeadRun& run, std::size_t size) {
    // The size with an empty padding value plus the two newlines; e.g. if that came to 400 bytes,
    // a target of 16384 would take 15984 'x' characters.
    const std::size_t unpadded =
        startingLine().size() + runningLine(run.pid, run.pid, run.identity, "").size() + 2;
    const std::string padding(size - unpadded, 'x');
    return startingLine() + "\n" + runningLine(run.pid, run.pid, run.identity, padding) + "\n";
}

template <typename F>
std::optional<MorvantaCoreError> coreErrorOf(F&& action) {
    try {
        action();
    } catch (const MorvantaCoreError& error) {
        return error;
    }
    return std::nullopt;
}

// Members are initialized in declaration order, so home_ and base_ exist before paths_ takes
// base_.path(); paths_ is kProfile's profile under that base.
class StaleLeaseRecoveryTest : public ::testing::Test {
protected:
    // HOME is overridden before the hierarchy is prepared, and only for the duration of the test.
    void SetUp() override {
        homeVariable_.emplace("HOME", home_.path().string());
        SecureFileSystem::prepareManagedHierarchy(paths_);
    }
    void TearDown() override {
        homeVariable_.reset();
    }

    // A random profile id under the same base, so each refusal case gets its own lease while a
    // snapshot of base_ still covers all of them.
    ProfilePaths freshProfile() const {
        ProfilePaths paths(Uuid::random(), base_.path());
        SecureFileSystem::prepareManagedHierarchy(paths);
        return paths;
    }
    static fs::path leaseOf(const ProfilePaths& paths) { return paths.root / ".launch.lock"; }
    static fs::path journalOf(const ProfilePaths& paths) {
        return paths.logs / ("recovery-" + kRun.lowerString() + ".jsonl");
    }
    fs::path lease() const { return leaseOf(paths_); }
    fs::path journal() const { return journalOf(paths_); }

    // Both helpers run against kProfile, paths_ and the real process runtime.
    void check(const StaleLeaseRecovery::Options& options = {}) const {
        StaleLeaseRecovery::check(kProfile, paths_, runtime_, options);
    }
    void recover(const StaleLeaseRecovery::Options& options = {}) const {
        StaleLeaseRecovery::recover(kProfile, paths_, runtime_, options);
    }
    // A stale lease's whole way out: the check changes nothing, the recovery at the fixed
    // time leaves no descriptor open and takes the lease.
    void checkThenRecover() const {
        // Taken before the check, so the comparison also proves check wrote nothing.
        const auto before = snapshot(base_.path());
        EXPECT_NO_THROW(check());
        EXPECT_EQ(snapshot(base_.path()), before) << "the check must change nothing";
        // Counted after check and before recover, so any descriptor recover leaves open shows as a
        // difference.
        const int descriptors = testing::openDescriptorCount();
        ASSERT_NO_THROW(recover(fixedClock()));
        EXPECT_EQ(testing::openDescriptorCount(), descriptors);
        // symlink_status, so a dangling link left at the lease path would still count as existing.
        EXPECT_FALSE(fs::exists(fs::symlink_status(lease())));
    }
    // Only the clock is replaced, which makes every "recoveredAt" written through these options
    // 1709294400.75.
    static StaleLeaseRecovery::Options fixedClock() {
        StaleLeaseRecovery::Options options;
        options.now = [] { return kRecoveredAt; };
        return options;
    }

    testing::TempDirectory home_;
    testing::TempDirectory base_;
    ProfilePaths paths_{kProfile, base_.path()};
    DarwinProcessRuntime runtime_;
    std::optional<testing::ScopedEnvironmentVariable> homeVariable_;
};

// Every lease here must survive both operations untouched, with no journal created.
TEST_F(StaleLeaseRecoveryTest, RefusesEveryLeaseItCannotProveStale) {
    // Each arrange writes the lease of the profile it is given and may return a process that must
    // outlive the checks.
    struct Refusal {
        const char* name;
        // Writes the profile's lease; returns whatever must stay alive during the checks.
        std::function<std::unique_ptr<TestProcess>(const ProfilePaths&)> arrange;
    };
    const std::vector<Refusal> refusals = {
        {"first line only, its launch still under way",
         [](const ProfilePaths& paths) {
             writeFile(leaseOf(paths), startingLine() + "\n");
             // The helper holds the lease's lock until it is destroyed, which stands for a launch
             // still under way.
             auto launch = std::make_unique<TestProcess>(
                 testProcessProgram(), std::vector<std::string>{"lock", leaseOf(paths).string()});
             launch->waitUntilReady();
             return launch;
         }},
        {"first line cut short",
         [](const ProfilePaths& paths) {
             // Twenty bytes of the first line with no newline: not JSON, so the strict parse
             // refuses it.
             writeFile(leaseOf(paths), startingLine().substr(0, 20));
             return nullptr;
         }},
        {"16385 bytes",
         [](const ProfilePaths& paths) {
             // One byte over the 16384 maximum; the lease is otherwise a valid stale lease of a
             // dead run.
             writeFile(leaseOf(paths), paddedLease(deadRun(), 16385));
             return nullptr;
         }},
        {"empty",
         [](const ProfilePaths& paths) {
             writeFile(leaseOf(paths), "");
             return nullptr;
         }},
        {"missing", [](const ProfilePaths&) { return nullptr; }},
        {"mode 0644",
         [](const ProfilePaths& paths) {
             writeFile(leaseOf(paths), deadLease(deadRun()), 0644);
             return nullptr;
         }},
        {"a symbolic link to a stale lease",
         [](const ProfilePaths& paths) {
             // The target is itself a valid dead-run lease, so only the link at the lease path can
             // be the reason for refusal.
             const fs::path target =
                 paths.root.parent_path() / (paths.profileID.lowerString() + ".lock");
             writeFile(target, deadLease(deadRun()));
             fs::create_symlink(target, leaseOf(paths));
             return nullptr;
         }},
        {"a directory",
         [](const ProfilePaths& paths) {
             fs::create_directory(leaseOf(paths));
             return nullptr;
         }},
        {"root pid 1",
         [](const ProfilePaths& paths) {
             // Root pids 1 and 0 are both below the minimum of 2 that a running lease may name.
             writeFile(leaseOf(paths),
                       startingLine() + "\n" + runningLine(1, 1, std::nullopt) + "\n");
             return nullptr;
         }},
        {"root pid 0",
         [](const ProfilePaths& paths) {
             writeFile(leaseOf(paths),
                       startingLine() + "\n" + runningLine(0, 0, std::nullopt) + "\n");
             return nullptr;
         }},
        {"group differs from the root pid",
         [](const ProfilePaths& paths) {
             const DeadRun dead = deadRun();
             // The group is set to pid + 1, so it differs from the root pid even though the root
             // itself is dead.
             writeFile(
                 leaseOf(paths),
                 startingLine() + "\n" + runningLine(dead.pid, dead.pid + 1, dead.identity) + "\n");
             return nullptr;
         }},
        {"a live group",
         [](const ProfilePaths& paths) {
             // Returned from arrange so the helper stays alive, keeping its pid and group alive
             // through both calls.
             auto live = std::make_unique<TestProcess>(testProcessProgram(),
                                                       std::vector<std::string>{"sleep"});
             live->waitUntilReady();
             const auto identity = LiveProcessIdentity::capture(live->pid());
             EXPECT_TRUE(identity);
             writeFile(leaseOf(paths), startingLine() + "\n" +
                                           runningLine(live->pid(), live->pid(), identity) + "\n");
             return live;
         }},
        {"a dead root whose group still has a member",
         [](const ProfilePaths& paths) {
             // Started in its own group and asked to fork. Once the root is killed and reaped,
             // only the group listing can reveal the member left behind.
             auto group = std::make_unique<TestProcess>(
                 testProcessProgram(), std::vector<std::string>{"fork-group", "1"},
                 TestProcess::Options{.ownGroup = true, .adoptDescendants = true});
             group->waitUntilReady();
             const auto identity = LiveProcessIdentity::capture(group->pid());
             EXPECT_TRUE(identity);
             EXPECT_EQ(::kill(group->pid(), SIGKILL), 0);
             group->reap();
             writeFile(
                 leaseOf(paths),
                 startingLine() + "\n" + runningLine(group->pid(), group->pid(), identity) + "\n");
             return group;
         }},
    };

    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        const ProfilePaths paths = freshProfile();
        // keepAlive lives until the end of this iteration, so any helper process ends only after
        // both calls and the snapshot comparison.
        const auto keepAlive = refusal.arrange(paths);
        const auto before = snapshot(base_.path());
        const int descriptors = testing::openDescriptorCount();

        // check and recover must refuse with the same error, and the tree must still match the
        // snapshot taken before either ran.
        const auto expected = MorvantaCoreError::profileRecoveryRequired(paths.profileID);
        EXPECT_EQ(coreErrorOf([&] { StaleLeaseRecovery::check(paths.profileID, paths, runtime_); }),
                  expected);
        EXPECT_EQ(
            coreErrorOf([&] { StaleLeaseRecovery::recover(paths.profileID, paths, runtime_); }),
            expected);

        EXPECT_EQ(snapshot(base_.path()), before);
        EXPECT_EQ(testing::openDescriptorCount(), descriptors);
    }
}

TEST_F(StaleLeaseRecoveryTest, RefusesALeaseOfAnotherOwner) {
    // The rule is "owned by the effective user"; only root can hand a file to another user,
    // and root is exactly the one who could otherwise read it anyway.
    if (!testing::rootMaySetUp("a lease of another owner")) {
        return;
    }
    writeFile(lease(), deadLease(deadRun()));
    // The file keeps its 0600 mode, so ownership by another user is the only reason left to refuse
    // it.
    ASSERT_EQ(::chown(lease().c_str(), testing::kNobodyUid, testing::kNobodyGid), 0);
    const auto before = snapshot(base_.path());
    EXPECT_EQ(coreErrorOf([&] { check(); }), MorvantaCoreError::profileRecoveryRequired(kProfile));
    EXPECT_EQ(coreErrorOf([&] { recover(); }),
              MorvantaCoreError::profileRecoveryRequired(kProfile));
    EXPECT_EQ(snapshot(base_.path()), before);
}

TEST_F(StaleLeaseRecoveryTest, AFifoInPlaceOfTheLeaseIsRefusedWithoutWaiting) {
    ASSERT_EQ(::mkfifo(lease().c_str(), 0600), 0);
    // Opened without O_NONBLOCK, the FIFO would wait for a writer forever.
    const auto outcome = testing::runInChild([&] {
        EXPECT_EQ(coreErrorOf([&] { check(); }),
                  MorvantaCoreError::profileRecoveryRequired(kProfile));
        EXPECT_EQ(coreErrorOf([&] { recover(); }),
                  MorvantaCoreError::profileRecoveryRequired(kProfile));
    });
    EXPECT_TRUE(outcome.passed());
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(lease())));
}

TEST_F(StaleLeaseRecoveryTest, ChecksTheProfileBeforeOpeningAnything) {
    writeFile(lease(), deadLease(deadRun()));
    // A different profile id under the same base: the mismatch must be reported before any
    // directory or file is opened, and the lease stays.
    const ProfilePaths otherPaths(*Uuid::parse("0B5C9F2E-1D3A-4E7B-8C6D-5F4A3B2C1D0E"),
                                  base_.path());
    EXPECT_EQ(coreErrorOf([&] { StaleLeaseRecovery::recover(kProfile, otherPaths, runtime_); }),
              MorvantaCoreError::profileIdentifierMismatch());
    EXPECT_TRUE(fs::exists(lease()));

    // Without its logs directory the tree is unsafe; that error is the tree check's own.
    fs::remove(paths_.logs);
    // With logs removed, opening the profile's directories fails, so the error comes before the
    // lease is examined.
    const auto error = coreErrorOf([&] { recover(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), MorvantaCoreError::Case::unsafeProfilePath);
    EXPECT_TRUE(fs::exists(lease()));
}

TEST_F(StaleLeaseRecoveryTest, RecoversADeadRunAfterPreservingItsLease) {
    const DeadRun dead = deadRun();
    const std::string line1 = startingLine();
    const std::string line2 = runningLine(dead.pid, dead.pid, dead.identity);
    writeFile(lease(), line1 + "\n" + line2 + "\n");

    // Both lease lines must reappear verbatim inside the evidence, so re-serialization must
    // reproduce their exact text.
    checkThenRecover();
    struct stat info {};
    ASSERT_EQ(::lstat(journal().c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // One line: keys sorted, both lease lines as objects (their "/" escaped again),
    // upper-case ids, the injected time.
    const std::string evidence = R"({"event":"stale_lease_recovered","leaseJournal":[)" + line1 +
                                 "," + line2 + R"(],"profileID":")" + kProfile.upperString() +
                                 R"(","recoveredAt":1709294400.75,"runID":")" + kRun.upperString() +
                                 "\"}\n";
    EXPECT_EQ(contentsOf(journal()), evidence);
    // Confirms the executable path in the evidence still has its slashes escaped as "\/".
    EXPECT_NE(evidence.find(R"("executable":"\/)"), std::string::npos);

    // Nothing is left to recover, and the evidence is not touched again.
    EXPECT_EQ(coreErrorOf([&] { recover(fixedClock()); }),
              MorvantaCoreError::profileRecoveryRequired(kProfile));
    EXPECT_EQ(contentsOf(journal()), evidence);
}

// A launch cut before it named its run leaves its first line alone. Its lock tells whether
// that launch is still under way; once it is free, nothing of the run can be alive and the
// lease goes the way of any stale one, finished by a start by itself too.
TEST_F(StaleLeaseRecoveryTest, RecoversALaunchCutBeforeItNamedItsRun) {
    const std::string line1 = startingLine();
    writeFile(lease(), line1 + "\n");
    {
        // Holding the lock inside this block stands for a launch still under way; leaving the
        // block destroys the helper and frees the lock.
        TestProcess launch(testProcessProgram(), {"lock", lease().string()});
        launch.waitUntilReady();
        const auto before = snapshot(base_.path());
        // interrupted is false while the lock is held, and check and recover both refuse with the
        // tree left untouched.
        EXPECT_FALSE(StaleLeaseRecovery::interrupted(kProfile, paths_));
        EXPECT_EQ(coreErrorOf([&] { check(); }), MorvantaCoreError::profileRecoveryRequired(kProfile));
        EXPECT_EQ(coreErrorOf([&] { recover(); }), MorvantaCoreError::profileRecoveryRequired(kProfile));
        EXPECT_EQ(snapshot(base_.path()), before);
    }

    // With the lock free, a "starting" line alone counts as a cut launch, so interrupted is true.
    EXPECT_TRUE(StaleLeaseRecovery::interrupted(kProfile, paths_));
    checkThenRecover();
    EXPECT_EQ(contentsOf(journal()), R"({"event":"stale_lease_recovered","leaseJournal":[)" + line1 +
                                         R"(],"profileID":")" + kProfile.upperString() +
                                         R"(","recoveredAt":1709294400.75,"runID":")" + kRun.upperString() +
                                         "\"}\n");
    // interrupted is false once the lease is gone, because reading it throws and any doubt answers
    // false.
    EXPECT_FALSE(StaleLeaseRecovery::interrupted(kProfile, paths_));
}

// NFS, and CIFS since Linux 5.5, grant an exclusive flock only on a descriptor open for
// writing; a reader's shared lock they grant on any descriptor.
class NetworkFileSystemLocks final : public platform::FileWriter {
public:
    // Refuses an exclusive lock on a read-only descriptor with EBADF and passes every other
    // request to the default FileWriter.
    [[nodiscard]] int lock(platform::FileLock& holder, int fd, platform::LockMode mode,
                           platform::LockWait wait) const override {
        const int flags = ::fcntl(fd, F_GETFL);
        if (mode == platform::LockMode::exclusive && (flags < 0 || (flags & O_ACCMODE) == O_RDONLY)) {
            return EBADF;
        }
        return platform::FileWriter::lock(holder, fd, mode, wait);
    }
};

// Recovery asks for the lock such a file system grants it, which the launch's exclusive lock
// still excludes: a launch cut there is recovered, and one under way is not.
TEST_F(StaleLeaseRecoveryTest, ALaunchsLockIsAskedForTheWayNetworkFileSystemsGrantIt) {
    const std::string line1 = startingLine();
    writeFile(lease(), line1 + "\n");
    const NetworkFileSystemLocks locks;
    // The fixed clock and the restricted locks travel together in one options value, used by
    // interrupted, check and recover alike.
    StaleLeaseRecovery::Options options = fixedClock();
    options.files = &locks;
    {
        TestProcess launch(testProcessProgram(), {"lock", lease().string()});
        launch.waitUntilReady();
        const auto before = snapshot(base_.path());
        EXPECT_FALSE(StaleLeaseRecovery::interrupted(kProfile, paths_, options));
        EXPECT_EQ(coreErrorOf([&] { check(options); }), MorvantaCoreError::profileRecoveryRequired(kProfile));
        EXPECT_EQ(coreErrorOf([&] { recover(options); }), MorvantaCoreError::profileRecoveryRequired(kProfile));
        EXPECT_EQ(snapshot(base_.path()), before);
    }

    EXPECT_TRUE(StaleLeaseRecovery::interrupted(kProfile, paths_, options));
    // Recovery's request goes through the restricted locks and is still granted once the launch's
    // lock is free.
    EXPECT_NO_THROW(check(options));
    ASSERT_NO_THROW(recover(options));
    EXPECT_FALSE(fs::exists(lease()));
    EXPECT_EQ(contentsOf(journal()), R"({"event":"stale_lease_recovered","leaseJournal":[)" + line1 +
                                         R"(],"profileID":")" + kProfile.upperString() +
                                         R"(","recoveredAt":1709294400.75,"runID":")" + kRun.upperString() +
                                         "\"}\n");
}

TEST_F(StaleLeaseRecoveryTest, AcceptsALeaseOfExactlyTheLargestSize) {
    // Exactly the maximum must be accepted, so the padded lease is asserted to be 16384 bytes
    // before it is written.
    const std::string bytes = paddedLease(deadRun(), 16384);
    ASSERT_EQ(bytes.size(), 16384u);
    writeFile(lease(), bytes);
    ASSERT_NO_THROW(recover(fixedClock()));
    EXPECT_FALSE(fs::exists(lease()));
    // A run of a thousand x's shows the padding was carried into the evidence.
    EXPECT_NE(contentsOf(journal()).find(std::string(1000, 'x')), std::string::npos);
}

// Only a journal that a recovery of this very lease left unfinished or whole is taken as the
// start of a recovery; anything else under its name is kept, and so is the lease.
TEST_F(StaleLeaseRecoveryTest, AnExistingRecoveryJournalOfAnythingElseKeepsTheLease) {
    const DeadRun dead = deadRun();
    const std::string bytes = deadLease(dead);
    // Builds the evidence line for any lease, the way a recovery would write it at kRecoveredAt.
    const auto evidenceOf = [](const std::string& leaseBytes) {
        return runstate::compactSortedJSON(StaleLeaseRecovery::recoveryEvidence(
                   kProfile, parseDurableProcessLease(leaseBytes)->runID, leaseBytes, kRecoveredAt)) +
               "\n";
    };
    // The same run, as a lease written without its first line would read.
    const std::string otherLease = runningLine(dead.pid, dead.pid, dead.identity) + "\n";
    const std::string evidence = evidenceOf(bytes);
    struct Case {
        const char* name;
        std::string journal;
        mode_t mode;
    };
    // Each case ends up foreign. The plain text line is not JSON. Two copies, or a stray "{", put
    // a newline before the last byte. Mode 0644 fails the private-file test, which comes before
    // the check for an empty or unfinished file. recover then fails at the exclusive creation.
    const std::vector<Case> cases = {
        {"a line that is not evidence", "earlier evidence\n", 0600},
        {"another lease's evidence", evidenceOf(otherLease), 0600},
        {"the evidence twice", evidence + evidence, 0600},
        {"the evidence with a line after it", evidence + "{", 0600},
        {"the evidence, readable by others", evidence, 0644},
        {"empty, readable by others", "", 0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(lease(), bytes);
        writeFile(journal(), c.journal, c.mode);

        EXPECT_FALSE(StaleLeaseRecovery::interrupted(kProfile, paths_));
        // The expected detail is the journal's full path, ": " and the EEXIST text, as the
        // exclusive creation reports it.
        EXPECT_EQ(coreErrorOf([&] { recover(); }),
                  MorvantaCoreError::logCreationFailed(journal().string() + ": " +
                                                       platform::systemErrorText(EEXIST)));
        EXPECT_EQ(contentsOf(lease()), bytes);
        EXPECT_EQ(contentsOf(journal()), c.journal);
        fs::remove(lease());
        fs::remove(journal());
    }
}

// A quit ends the process under a running recovery. Wherever it ends, the next recovery
// finishes it: the lease goes and its evidence is one whole line, written once.
TEST_F(StaleLeaseRecoveryTest, ARecoveryCutShortAtAnyStepIsFinishedByTheNext) {
    const std::string bytes = deadLease(deadRun());
    writeFile(lease(), bytes);
    // The first, counted recovery runs normally; it records the writes, syncs and creation steps
    // that the kill points are derived from.
    testing::FailingFileWriter counter;
    StaleLeaseRecovery::Options counted = fixedClock();
    counted.files = &counter;
    const auto creation = testing::creationStepsOf([&] { recover(counted); });
    ASSERT_FALSE(fs::exists(lease()));
    // The journal of the uninterrupted run is the reference that every finished recovery must
    // reproduce exactly, which the fixed clock allows.
    const std::string evidence = contentsOf(journal());
    ASSERT_TRUE(fs::remove(journal()));

    auto points = testing::creationKillPoints(creation);
    const auto writes = testing::writeKillPoints(counter.writes(), counter.syncs());
    points.insert(points.end(), writes.begin(), writes.end());
    // The journal made and published; its line not begun and cut short; three syncs.
    ASSERT_EQ(points.size(), 7U);

    writeFile(lease(), bytes);
    testing::forEachKillPoint(
        points,
        [&](const testing::KillPoint& point) {
            // Each kill point ends the recovery at that step, inside forEachKillPoint; the second
            // callback then inspects what was left.
            const testing::KillingFileWriter files(point);
            StaleLeaseRecovery::Options options = fixedClock();
            options.files = &files;
            recover(options);
        },
        [&](const testing::KillPoint& point) {
            // The last sync, the root's, comes after the removal.
            const bool leaseKept = point.killingSync != 3;
            EXPECT_EQ(fs::exists(lease()), leaseKept);
            // interrupted must be true exactly when both the lease and a journal were left behind;
            // an empty journal, or one without a whole line, also counts.
            EXPECT_EQ(StaleLeaseRecovery::interrupted(kProfile, paths_),
                      leaseKept && fs::exists(journal()));
            if (leaseKept) {
                // The next, unhindered recovery must finish the job from whatever state was left.
                EXPECT_NO_THROW(recover(fixedClock()));
            }
            EXPECT_FALSE(fs::exists(lease()));
            EXPECT_EQ(contentsOf(journal()), evidence);

            // The next point starts over; a creation's temporary may be left in logs.
            for (const auto& entry : fs::directory_iterator(paths_.logs)) {
                fs::remove(entry.path());
            }
            fs::remove(lease());
            writeFile(lease(), bytes);
        });
}

// The evidence of a recovery cut short never clears the lease of a run that lives.
TEST_F(StaleLeaseRecoveryTest, ARecoveryCutShortIsNotFinishedWhileItsRunLives) {
    // The helper keeps running, so the lease names a live root and group.
    TestProcess helper(testProcessProgram(), {"sleep"});
    helper.waitUntilReady();
    const auto identity = LiveProcessIdentity::capture(helper.pid());
    ASSERT_TRUE(identity);
    const std::string bytes =
        startingLine() + "\n" + runningLine(helper.pid(), helper.pid(), identity) + "\n";
    writeFile(lease(), bytes);
    // Exactly the evidence a recovery of this lease would have written, placed under the run's
    // journal name.
    const std::string evidence =
        runstate::compactSortedJSON(StaleLeaseRecovery::recoveryEvidence(
            kProfile, parseDurableProcessLease(bytes)->runID, bytes, kRecoveredAt)) +
        "\n";
    writeFile(journal(), evidence);

    // interrupted asks nothing about the run, so whole evidence is enough for it to answer true.
    EXPECT_TRUE(StaleLeaseRecovery::interrupted(kProfile, paths_));
    // recover still runs the liveness checks before it looks at the journal, so a live root
    // refuses it and both files stay as they were.
    EXPECT_EQ(coreErrorOf([&] { recover(); }), MorvantaCoreError::profileRecoveryRequired(kProfile));
    EXPECT_EQ(contentsOf(lease()), bytes);
    EXPECT_EQ(contentsOf(journal()), evidence);
    helper.stop();
}

TEST_F(StaleLeaseRecoveryTest, AJournalThatCouldNotBeWrittenIsWithdrawnAndTheLeaseKept) {
    const std::string bytes = deadLease(deadRun());
    writeFile(lease(), bytes);

    // A file-size limit makes the evidence write fail after a short write.
    const auto outcome = testing::runInChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // A 16-byte limit, smaller than any evidence line, applied only in the child; the parent's
        // later recovery is not limited.
        const rlimit limit{16, 16};
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        EXPECT_EQ(coreErrorOf([&] { recover(); }),
                  MorvantaCoreError::logCreationFailed(platform::systemErrorText(EFBIG)));
    });
    EXPECT_TRUE(outcome.passed());
    // The failed child's journal must have been withdrawn, or the parent's exclusive creation
    // below would fail.
    EXPECT_FALSE(fs::exists(journal())) << "a partial journal would block every later recovery";
    EXPECT_EQ(contentsOf(lease()), bytes);

    // Without the limit, the same lease is recovered normally.
    ASSERT_NO_THROW(recover());
    EXPECT_FALSE(fs::exists(lease()));
    EXPECT_TRUE(fs::exists(journal()));
}

TEST_F(StaleLeaseRecoveryTest, EachFailedSyncKeepsOneOfLeaseAndEvidence) {
    const std::string full = platform::systemErrorText(ENOSPC);
    struct Case {
        const char* name;
        // The 1-based position of the sync that fails with ENOSPC.
        int failingSync;
        MorvantaCoreError error;
        bool leaseKept;
    };
    // Syncs in order: the journal, the logs directory, the root after the lease is gone.
    const std::vector<Case> cases = {
        {"journal", 1, MorvantaCoreError::logCreationFailed(full), true},
        {"logs directory", 2, MorvantaCoreError::logCreationFailed(full), true},
        {"root", 3,
         MorvantaCoreError::profilePreparationFailed("could not persist recovered lease removal: " +
                                                     full),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = deadLease(deadRun());
        writeFile(lease(), bytes);
        testing::FailingFileWriter files;
        files.failingSync = c.failingSync;
        files.error = ENOSPC;
        StaleLeaseRecovery::Options options;
        options.files = &files;
        EXPECT_EQ(coreErrorOf([&] { recover(options); }), c.error);
        // Evidence that is not known to be durable goes, so the lease stays to tell.
        EXPECT_EQ(fs::exists(lease()), c.leaseKept);
        // The journal exists exactly when the lease is gone, so one of the two always remains.
        EXPECT_EQ(fs::exists(journal()), !c.leaseKept);
        if (c.leaseKept) {
            EXPECT_EQ(contentsOf(lease()), bytes);
        }
        fs::remove(lease());
        fs::remove(journal());
    }
}

TEST_F(StaleLeaseRecoveryTest, ALeaseReplacedDuringTheChecksIsRefused) {
    const std::string bytes = deadLease(deadRun());
    writeFile(lease(), bytes);

    // Same content, new file: the verdict was about the old one.
    std::vector<std::chrono::milliseconds> pauses;
    StaleLeaseRecovery::Options options;
    // Runs once per call, between its two liveness checks, and swaps in a new file with the same
    // bytes each time.
    options.pauseBetweenLivenessChecks = [&](std::chrono::milliseconds pause) {
        pauses.push_back(pause);
        const fs::path replacement = paths_.root / "replacement";
        writeFile(replacement, bytes);
        fs::rename(replacement, lease());
    };

    EXPECT_EQ(coreErrorOf([&] { check(options); }),
              MorvantaCoreError::profileRecoveryRequired(kProfile));
    const auto before = snapshot(base_.path());
    EXPECT_EQ(coreErrorOf([&] { recover(options); }),
              MorvantaCoreError::profileRecoveryRequired(kProfile));
    // One pause from check and one from recover, each of 1 ms.
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{1ms, 1ms}));

    // Nothing but the swap itself happened: same content under a new inode, no journal.
    EXPECT_EQ(contentsOf(lease()), bytes);
    // The lease's entry differs only by its new inode; with it removed, the rest of the tree must
    // be unchanged and no journal must exist.
    auto after = snapshot(base_.path());
    after.erase(lease().string());
    auto expected = before;
    expected.erase(lease().string());
    EXPECT_EQ(after, expected);
}

// A process runtime that answers from a script, to walk every way the proof of death can
// fail.
class ScriptedRuntime : public ProcessRuntime {
public:
    // Answers are consumed one per groupMembers call, in order; a nullopt answer throws the
    // enumeration error.
    explicit ScriptedRuntime(std::vector<std::optional<std::vector<std::int32_t>>> answers)
        : answers_(std::move(answers)) {}
    std::vector<std::int32_t> groupMembers(std::int32_t group) const override {
        groups.push_back(group);
        // at() throws if the code asks more often than the script provides, which fails the test
        // with a non-core exception.
        const auto& answer = answers_.at(groups.size() - 1);
        if (!answer)
            throw MorvantaCoreError::processLaunchFailed("process-group enumeration failed: test");
        return *answer;
    }
    // Mutable because groupMembers is const; it records every group asked for, in call order.
    mutable std::vector<std::int32_t> groups;

private:
    std::vector<std::optional<std::vector<std::int32_t>>> answers_;
};

TEST_F(StaleLeaseRecoveryTest, DeathMustBeProvenTwice) {
    // No real process is consulted for this pid, because both the signal probe and the group
    // listing are scripted.
    constexpr std::int32_t kPid = 4242;
    writeFile(lease(), startingLine() + "\n" + runningLine(kPid, kPid, std::nullopt) + "\n");
    using Group = std::optional<std::vector<std::int32_t>>;
    const Group empty = std::vector<std::int32_t>{};
    const Group member = std::vector<std::int32_t>{4243};

    struct Case {
        const char* name;
        std::vector<int> signalAnswers;  // errno of kill(pid, 0), per call
        std::vector<Group> groupAnswers;
        std::optional<MorvantaCoreError> expected;
        std::size_t signalCalls;
        std::size_t groupCalls;
    };
    const auto refused = MorvantaCoreError::profileRecoveryRequired(kProfile);
    const auto unlistable =
        MorvantaCoreError::processLaunchFailed("process-group enumeration failed: test");
    // Each case lists the probe answers, group answers, the expected error and how many probe and
    // listing calls must happen. For example, "pid reused" answers ESRCH then 0, so one listing
    // happens between the two probes.
    const std::vector<Case> cases = {
        {"gone on both checks", {ESRCH, ESRCH}, {empty, empty}, std::nullopt, 2, 2},
        {"root alive", {0}, {}, refused, 1, 0},
        {"root not ours to signal", {EPERM}, {}, refused, 1, 0},
        {"group has a member", {ESRCH}, {member}, refused, 1, 1},
        {"pid reused before the second check", {ESRCH, 0}, {empty}, refused, 2, 1},
        {"member joins before the recheck", {ESRCH, ESRCH}, {empty, member}, refused, 2, 2},
        {"group cannot be listed", {ESRCH}, {std::nullopt}, unlistable, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRuntime runtime(c.groupAnswers);
        std::vector<std::int32_t> signalled;
        std::vector<std::chrono::milliseconds> pauses;
        StaleLeaseRecovery::Options options;
        options.probeSignal = [&](std::int32_t pid) {
            signalled.push_back(pid);
            return c.signalAnswers.at(signalled.size() - 1);
        };
        // Records pauses instead of sleeping.
        options.pauseBetweenLivenessChecks = [&](auto pause) { pauses.push_back(pause); };

        EXPECT_EQ(
            coreErrorOf([&] { StaleLeaseRecovery::check(kProfile, paths_, runtime, options); }),
            c.expected);
        EXPECT_EQ(signalled, std::vector<std::int32_t>(c.signalCalls, kPid));
        EXPECT_EQ(runtime.groups, std::vector<std::int32_t>(c.groupCalls, kPid));
        // The pause comes only before the second round, so it happens exactly when a second probe
        // does.
        EXPECT_EQ(pauses.size(), c.signalCalls - 1);
        // check creates and removes nothing, so the lease is still there whatever the outcome.
        EXPECT_TRUE(fs::exists(lease()));
    }
}

}  // namespace
}  // namespace morvanta
