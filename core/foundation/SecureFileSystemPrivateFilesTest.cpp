/*
 * Tests for the SecureFileSystem routines that judge, create and withdraw private files and new
 * directories. They cover the rules a file is judged by and the order they are checked in,
 * creation under any umask that never replaces a taken name, withdrawal that removes only the same
 * file, and what a kill or a swapped-in link leaves behind. The PrivateFiles fixture gives each
 * test its own temporary directory, plus helpers that write a file at a given mode and judge it
 * through a descriptor. DirectorySwap installs test hooks that exchange a new directory's
 * temporary with a link to a canary. A ScopedTestHooks must stay alive across the call it should
 * affect; when it goes, it puts the earlier hooks back.
 */
#include "core/foundation/SecureFileSystem.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/foundation/ProfilePreparer.h"
#include "platform/FileIo.h"
#include "testing/ChildProcess.h"
#include "testing/FileInspection.h"
#include "testing/TempDirectory.h"
#include "testing/foundation/PrivateFileKillPoints.h"
#include "testing/ThrownMessage.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using platform::UniqueFd;
using testing::modeOf;
using testing::thrownMessage;
using Problem = SecureFileSystem::PrivateFileProblem;
using LinkCountRule = SecureFileSystem::LinkCountRule;

// A fixed profile ID, used only to build the ProfilePaths of the swap test.
const Uuid kID = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

// Wraps a detail in the error the routines throw; the tests expect its message to read "Unsafe
// profile path: <detail>.".
MorvantaCoreError pathError(std::string detail) {
    return MorvantaCoreError::unsafeProfilePath(std::move(detail));
}

// A set, so comparisons ignore listing order; directory_iterator skips only "." and "..", so
// hidden temporaries are counted too.
std::set<std::string> namesIn(const fs::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// EXPECT rather than ASSERT because gtest's ASSERT cannot be used in a function that returns a
// value; on failure the test carries on with an empty descriptor.
UniqueFd openDirectory(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_TRUE(fd) << path;
    return fd;
}

// Every step of a new private file fails with a text naming the step, so a test can
// tell which one a failure came from.
SecureFileSystem::PrivateFileErrors namedErrors() {
    // The failure handlers (createFailed, modeFailed, rejected) must throw themselves, since the
    // callee treats a return as a logic error. The two ACL entries only build an error, which the
    // callee throws.
    return SecureFileSystem::PrivateFileErrors{
        .createFailed = [](int error) { throw pathError("create " + std::to_string(error)); },
        .aclClearFailed = [](std::string detail) { return pathError("clear: " + detail); },
        .modeFailed = [](int error) { throw pathError("mode " + std::to_string(error)); },
        .rejected =
            [](const SecureFileSystem::PrivateFileRejection& rejection) {
                throw pathError("rejected " + std::to_string(static_cast<int>(rejection.problem)));
            },
        .aclCheckFailed = [](std::string detail) { return pathError("check: " + detail); },
    };
}

class PrivateFiles : public ::testing::Test {
protected:
    [[nodiscard]] fs::path dir() const { return tmp_.path(); }
    // The content is one byte. The chmod is needed because the mode ofstream creates with is cut
    // by the umask. A failed ASSERT here ends only this helper, not the test.
    void writeFile(const std::string& name, mode_t mode) const {
        std::ofstream(dir() / name) << "x";
        ASSERT_EQ(::chmod((dir() / name).c_str(), mode), 0);
    }
    [[nodiscard]] std::optional<SecureFileSystem::PrivateFileRejection> problemOf(
        const std::string& name, LinkCountRule links) const {
        // O_NONBLOCK keeps the open of the fifo from waiting for a writer.
        UniqueFd fd(::open((dir() / name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (!fd && errno == EACCES) {
            // A mode its owner may not read either (root reads it anyway): its mode is judged
            // through a descriptor of the path alone.
            fd.reset(::open((dir() / name).c_str(), O_PATH | O_CLOEXEC));
        }
        EXPECT_TRUE(fd) << name;
        struct stat info {};
        // The filled stat is not needed; only the rejection is returned.
        return SecureFileSystem::findPrivateFileProblem(fd.get(), links, info);
    }

    testing::TempDirectory tmp_;
};

// Each case names a file and a link rule, and the expected problem or none.
TEST_F(PrivateFiles, TheRulesInTheirOrder) {
    writeFile("private", 0600);
    writeFile("readable", 0644);
    writeFile("executable", 0700);
    writeFile("none", 0000);
    writeFile("linked", 0600);
    ASSERT_EQ(::link((dir() / "linked").c_str(), (dir() / "second-name").c_str()), 0);
    writeFile("foreign", 0600);
    // Only root can give a file to another user; without root, "foreign" belongs to this process
    // and passes.
    const bool root = testing::rootMaySetUp("a file of another user");
    if (root) {
        ASSERT_EQ(::chown((dir() / "foreign").c_str(), testing::kNobodyUid, testing::kNobodyGid),
                  0);
    }
    // A directory at 0600 still reports notRegularFile, because the kind is checked before the
    // mode.
    ASSERT_EQ(::mkdir((dir() / "directory").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir() / "fifo").c_str(), 0600), 0);

    struct Case {
        const char* name;
        LinkCountRule links;
        std::optional<Problem> expected;
    };
    // Any mode whose low nine bits are not exactly 0600 is wrongMode, so 0700 and 0000 fail as
    // well as 0644. "linked" has a second name, so only the exactlyOne rule rejects it.
    const std::vector<Case> cases = {
        {"private", LinkCountRule::exactlyOne, std::nullopt},
        {"readable", LinkCountRule::notExamined, Problem::wrongMode},
        {"executable", LinkCountRule::notExamined, Problem::wrongMode},
        {"none", LinkCountRule::notExamined, Problem::wrongMode},
        {"linked", LinkCountRule::notExamined, std::nullopt},
        {"linked", LinkCountRule::exactlyOne, Problem::extraLinks},
        {"directory", LinkCountRule::notExamined, Problem::notRegularFile},
        {"fifo", LinkCountRule::notExamined, Problem::notRegularFile},
        {"foreign", LinkCountRule::notExamined,
         root ? std::optional(Problem::foreignOwner) : std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) +
                     (c.links == LinkCountRule::exactlyOne ? " (one link)" : ""));
        const auto rejection = problemOf(c.name, c.links);
        ASSERT_EQ(rejection.has_value(), c.expected.has_value());
        if (rejection) {
            EXPECT_EQ(rejection->problem, *c.expected);
            // A rule rejection carries error 0; an errno is set only when fstat itself failed.
            EXPECT_EQ(rejection->error, 0);
        }
    }

    struct stat info {};
    // fstat on -1 fails with EBADF, so the rejection is unreadable, with that errno and a zeroed
    // stat.
    const auto closed =
        SecureFileSystem::findPrivateFileProblem(-1, LinkCountRule::notExamined, info);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->problem, Problem::unreadable);
    EXPECT_EQ(closed->error, EBADF);
}

TEST_F(PrivateFiles, TheCheckRejectsThroughTheCallerAndThenLooksAtTheAcl) {
    writeFile("readable", 0644);
    writeFile("with-acl", 0600);
    // Grants read to uid 65534, giving the file an extended ACL.
    if (testing::runCommand({"setfacl", "-m", "u:65534:r", (dir() / "with-acl").string()}) != 0) {
        GTEST_SKIP() << "setfacl is not available";
    }
    const auto check = [&](const std::string& name) {
        const UniqueFd fd(::open((dir() / name).c_str(), O_RDONLY | O_CLOEXEC));
        return thrownMessage<MorvantaCoreError>([&] {
            (void)SecureFileSystem::requirePrivateRegularFile(
                fd.get(), "shown/" + name, LinkCountRule::notExamined,
                [](const SecureFileSystem::PrivateFileRejection&) {
                    throw pathError("caller's own text");
                },
                pathError);
        });
    };
    // 0644 fails the mode rule, so the caller's reject handler throws its own text verbatim and
    // the ACL check is never reached.
    EXPECT_EQ(check("readable"), "Unsafe profile path: caller's own text.");
    // A setfacl entry also widens the group bits to the mask; the rules see that first.
    ASSERT_EQ(::chmod((dir() / "with-acl").c_str(), 0600), 0);
    ASSERT_EQ(modeOf(dir() / "with-acl"), 0600U);
    // With the mode back at 0600 the rules pass, and the ACL check throws through pathError with
    // the display name in its detail.
    EXPECT_EQ(check("with-acl"),
              "Unsafe profile path: extended ACL is not allowed: shown/with-acl.");
}

TEST_F(PrivateFiles, CreatedPrivateUnderAnyUmaskAndOnlyUnderAFreeName) {
    testing::giveToUnprivilegedUser(dir());
    testing::runAsNobody([&] {
        ::umask(0777);
        const UniqueFd directory = openDirectory(dir());
        const UniqueFd fd = SecureFileSystem::createPrivateFile(
            directory.get(), "file", "shown/file", O_RDWR, namedErrors());
        ASSERT_TRUE(fd);
        EXPECT_EQ(modeOf(dir() / "file"), 0600U);
        struct stat byName {};
        struct stat byFd {};
        ASSERT_EQ(::stat((dir() / "file").c_str(), &byName), 0);
        ASSERT_EQ(::fstat(fd.get(), &byFd), 0);
        // The rename keeps the inode, so the returned descriptor is the file now published under
        // the name.
        EXPECT_EQ(byName.st_ino, byFd.st_ino);
        EXPECT_EQ(platform::writeAll(fd.get(), "written"), 0);  // open for writing

        // A name that is taken, by a file or a link, keeps what is there.
        ASSERT_EQ(::symlink("nowhere", (dir() / "link").c_str()), 0);
        for (const char* taken : {"file", "link"}) {
            SCOPED_TRACE(taken);
            // The no-replace rename reports EEXIST. The descriptor is dropped and the temporary
            // withdrawn, and the result is an empty descriptor rather than a throw.
            const UniqueFd again = SecureFileSystem::createPrivateFile(
                directory.get(), taken, "shown", O_WRONLY, namedErrors());
            EXPECT_FALSE(again);
        }
        EXPECT_EQ(testing::readFileContents(dir() / "file"), "written");
        EXPECT_EQ(fs::read_symlink(dir() / "link"), "nowhere");
        // Nothing besides the two names, no temporary among them.
        EXPECT_EQ(namesIn(dir()), (std::set<std::string>{"file", "link"}));
    });
}

TEST_F(PrivateFiles, AFailingStepWithdrawsTheNewFileAndReportsItsOwnError) {
    const UniqueFd directory = openDirectory(dir());
    // A directory that refuses new entries fails the exclusive open itself.
    ASSERT_EQ(::mkdir((dir() / "closed").c_str(), 0500), 0);
    testing::giveToUnprivilegedUser(dir());
    testing::runAsNobody([&] {
        // The directory is 0500, so the exclusive openat of the temporary fails with EACCES, and
        // the createFailed handler turns that errno into the message.
        const UniqueFd closed = openDirectory(dir() / "closed");
        EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] {
                      (void)SecureFileSystem::createPrivateFile(closed.get(), "file", "shown",
                                                                O_WRONLY, namedErrors());
                  }),
                  "Unsafe profile path: create " + std::to_string(EACCES) + ".");
        EXPECT_TRUE(namesIn(dir() / "closed").empty());
    });

    // A step that fails once the temporary exists leaves nothing at all.
    const auto errors = namedErrors();
    SecureFileSystem::TestHooks stop;
    stop.beforeFilePublished = [](int, const std::string&) {
        throw pathError("stopped before publishing");
    };
    const SecureFileSystem::ScopedTestHooks hooks(stop);
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] {
                  (void)SecureFileSystem::createPrivateFile(directory.get(), "file", "shown",
                                                            O_WRONLY, errors);
              }),
              "Unsafe profile path: stopped before publishing.");
    // Only "closed" remains, so the withdrawn temporary left no name behind.
    EXPECT_EQ(namesIn(dir()), (std::set<std::string>{"closed"}));
}

// withdrawIfSameFile compares only device and inode, so a file that was later written to still
// counts as the same.
TEST_F(PrivateFiles, WithdrawalOnlyRemovesTheSameFile) {
    const UniqueFd directory = openDirectory(dir());
    writeFile("mine", 0600);
    struct stat mine {};
    ASSERT_EQ(::stat((dir() / "mine").c_str(), &mine), 0);
    const FileIdentity identity = SecureFileSystem::identityOf(mine);

    // Replaced by another file under the same name: stays.
    ASSERT_EQ(::rename((dir() / "mine").c_str(), (dir() / "moved").c_str()), 0);
    writeFile("mine", 0600);
    EXPECT_FALSE(SecureFileSystem::withdrawIfSameFile(directory.get(), "mine", identity));
    EXPECT_TRUE(fs::exists(dir() / "mine"));
    // A link to the file is not the file.
    ASSERT_EQ(::unlink((dir() / "mine").c_str()), 0);
    ASSERT_EQ(::symlink("moved", (dir() / "mine").c_str()), 0);
    // fstatat does not follow the link; it sees a link, not a regular file, and refuses.
    EXPECT_FALSE(SecureFileSystem::withdrawIfSameFile(directory.get(), "mine", identity));
    EXPECT_TRUE(fs::is_symlink(dir() / "mine"));
    // Missing: nothing to do.
    EXPECT_FALSE(SecureFileSystem::withdrawIfSameFile(directory.get(), "absent", identity));
    // Still the same file, even after it was written to: removed.
    std::ofstream(dir() / "moved", std::ios::app) << "more";
    // Size and mtime changed after the append, yet device and inode match, so the file is removed.
    EXPECT_TRUE(SecureFileSystem::withdrawIfSameFile(directory.get(), "moved", identity));
    EXPECT_FALSE(fs::exists(dir() / "moved"));
}

TEST_F(PrivateFiles, AKillDuringCreationNeverLeavesAnUnusableFileUnderTheName) {
    testing::giveToUnprivilegedUser(dir());
    testing::runAsNobody([&] {
        const UniqueFd directory = openDirectory(dir());
        int kills = 0;
        // The second function runs after each kill; it counts the kills and checks the published
        // name.
        testing::forEachKillDuringPrivateFileCreation(
            [&] {
                (void)SecureFileSystem::createPrivateFile(directory.get(), "file", "shown",
                                                          O_WRONLY, namedErrors());
            },
            [&] {
                ++kills;
                // symlink_status, so a dangling link under the name would still count as present.
                EXPECT_FALSE(fs::exists(fs::symlink_status(dir() / "file")));
            });
        // The leftovers are empty temporaries under names of their own; the next creation
        // is not disturbed by them.
        const auto leftovers = namesIn(dir());
        // Each killed run leaves its own temporary, so there is one leftover per kill. None of
        // them blocks the next creation.
        EXPECT_EQ(leftovers.size(), static_cast<std::size_t>(kills));
        for (const auto& name : leftovers) {
            // rfind with position 0 is a starts-with test. The leftovers are empty because nothing
            // writes to the file before it is published.
            EXPECT_EQ(name.rfind(".file.", 0), 0U) << name;
            EXPECT_EQ(fs::file_size(dir() / name), 0U) << name;
        }
        const UniqueFd fd = SecureFileSystem::createPrivateFile(directory.get(), "file", "shown",
                                                                O_WRONLY, namedErrors());
        ASSERT_TRUE(fd);
        EXPECT_EQ(modeOf(dir() / "file"), 0600U);
    });
}

// --- New directories: made under a temporary name, published by a rename ---

UniqueFd createDirectory(int parentFD, const std::string& name) {
    // The display name is the name itself; the two operation names appear in the errors of the
    // mkdir and open steps.
    return SecureFileSystem::createPrivateDirectoryAt(parentFD, name, name, "mkdirat", "openat",
                                                      pathError);
}

TEST_F(PrivateFiles, AKillDuringCreationNeverLeavesAnUnusableDirectoryUnderTheName) {
    testing::giveToUnprivilegedUser(dir());
    testing::runAsNobody([&] {
        ::umask(0777);
        const UniqueFd directory = openDirectory(dir());
        int kills = 0;
        testing::forEachKillPoint(
            testing::directoryCreationKillPoints(1),
            [&](const testing::KillPoint&) { (void)createDirectory(directory.get(), "made"); },
            [&](const testing::KillPoint&) {
                ++kills;
                EXPECT_FALSE(fs::exists(fs::symlink_status(dir() / "made")));
            });
        // What is left are hidden temporaries of names of their own, which block nothing.
        const auto leftovers = namesIn(dir());
        EXPECT_EQ(leftovers.size(), static_cast<std::size_t>(kills));
        for (const auto& name : leftovers) {
            // Temporaries killed before the chmod may stay at mode 000; they are hidden and never
            // reused.
            EXPECT_EQ(name.rfind(".made.", 0), 0U) << name;
        }
        const UniqueFd made = createDirectory(directory.get(), "made");
        ASSERT_TRUE(made);
        EXPECT_EQ(modeOf(dir() / "made"), 0700U);
        // The new directory adds exactly one name; the leftovers are neither removed nor taken
        // over.
        EXPECT_EQ(namesIn(dir()).size(), leftovers.size() + 1);
    });
}

TEST_F(PrivateFiles, ANewDirectoryNeverReplacesWhatIsUnderItsName) {
    const UniqueFd directory = openDirectory(dir());
    // Already there (a link too): left as it is, nothing made.
    ASSERT_EQ(::symlink("elsewhere", (dir() / "link").c_str()), 0);
    // fstatat finds the link and an empty descriptor comes back before any temporary is made, so
    // only "link" is listed.
    EXPECT_FALSE(createDirectory(directory.get(), "link"));
    EXPECT_EQ(namesIn(dir()), (std::set<std::string>{"link"}));

    // Made by someone else between the look and the rename: theirs stays, ours goes.
    SecureFileSystem::TestHooks hooks;
    // Puts a regular file under the name just before the rename. The no-replace rename then gets
    // EEXIST, and the temporary is withdrawn only if it is still the same empty directory.
    hooks.beforeDirectoryPublished = [this](int, const std::string&) {
        std::ofstream(dir() / "raced") << "theirs";
    };
    {
        // The block limits the hook to this one creation.
        const SecureFileSystem::ScopedTestHooks installed(hooks);
        EXPECT_FALSE(createDirectory(directory.get(), "raced"));
    }
    EXPECT_TRUE(fs::is_regular_file(dir() / "raced"));
    EXPECT_EQ(namesIn(dir()), (std::set<std::string>{"link", "raced"}));
}

// --- New directories: a name swapped for a link right after its mkdir ---

class DirectorySwap : public ::testing::Test {
protected:
    void SetUp() override {
        // Set by chmod as well so the canary is 0755 whatever the umask; the test later requires
        // that mode unchanged.
        ASSERT_EQ(::mkdir(canary().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(canary().c_str(), 0755), 0);
    }
    [[nodiscard]] fs::path canary() const { return tmp_.path() / "canary"; }

    // Right after this process creates the temporary of `target`, swaps it with a link to
    // the canary (RENAME_EXCHANGE), as a racer in the parent directory could.
    [[nodiscard]] SecureFileSystem::TestHooks swapAfterCreating(std::string target) const {
        SecureFileSystem::TestHooks hooks;
        // The hook receives every directory temporary that is created, and acts on the first whose
        // name matches the target.
        hooks.afterDirectoryCreated = [this, target](int parentFD, const std::string& name) {
            // Temporary names begin with "." + target + "."; swapped_ limits the swap to once per
            // case.
            if (name.rfind("." + target + ".", 0) != 0 || swapped_) {
                return;
            }
            swapped_ = true;
            ASSERT_EQ(::symlinkat(canary().c_str(), parentFD, "racer-link"), 0);
            // After the exchange the temporary's name holds a link to the canary, while the new
            // directory sits under "racer-link". The code's O_NOFOLLOW open must then fail.
            ASSERT_EQ(platform::renameExchange(parentFD, name, parentFD, "racer-link"), 0);
        };
        return hooks;
    }

    testing::TempDirectory tmp_;
    // mutable because the hook is built in a const member and changes it.
    mutable bool swapped_ = false;
};

TEST_F(DirectorySwap, TheModeIsNeverSetThroughTheLink) {
    const fs::path home = tmp_.path() / "home";
    const fs::path defaultBase = home / "data" / "Morvanta";
    const ProfilePaths paths(kID, defaultBase);
    const auto prepareBase = [&] { ProfilePreparer(defaultBase).prepareBase(defaultBase); };
    const auto prepareTree = [&] {
        prepareBase();
        SecureFileSystem::prepareManagedHierarchy(paths);
    };
    const auto newTree = [&] {
        prepareBase();
        const UniqueFd base = openDirectory(defaultBase);
        SecureFileSystem::prepareNewManagedHierarchy(
            paths, base.get(), [](const std::string&) {}, [](int, const std::string&) {});
    };
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::function<void()> action;
        std::string swapped;
        const char* expected;  // part of the usual error of the step that fails
    };
    // Each case prepares the state, names the directory whose temporary is swapped, and gives part
    // of the error from the step that refuses the link.
    const std::vector<Case> cases = {
        {"missing ancestor of the default base", [] {}, prepareBase, "data",
         "open directory failed for"},
        {"default base", [&] { fs::create_directories(home / "data"); }, prepareBase, "Morvanta",
         "open directory failed for"},
        {"Profiles", [&] { fs::create_directories(home / "data"); }, prepareTree, "Profiles",
         "openat failed for"},
        {"existing tree, new root", [&] { fs::create_directories(home / "data"); }, prepareTree,
         paths.profileID.lowerString(), "openat failed for"},
        {"existing tree, new child", [&] { fs::create_directories(home / "data"); }, prepareTree,
         "config", "openat failed for"},
        // The link replaced the root's temporary, so nothing is under the root's own name.
        {"new tree, its root", [&] { fs::create_directories(home / "data"); }, newTree,
         paths.profileID.lowerString(), "openat failed for"},
        {"new tree, a child", [&] { fs::create_directories(home / "data"); }, newTree, "logs",
         "openat failed for"},
        {"codex home",
         [&] {
             fs::create_directories(home / "data");
             prepareTree();
         },
         [&] { ProfilePreparer(defaultBase).prepareCodexHome(paths); }, ".codex",
         "openat failed for"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from an empty home at 0700, so earlier cases leave nothing behind.
        fs::remove_all(home);
        fs::create_directory(home);
        fs::permissions(home, fs::perms(0700));
        c.setUp();
        // Reset before the hooks go in, so the check after the action shows that this case
        // swapped.
        swapped_ = false;
        const std::string message = [&] {
            // The immediately invoked lambda keeps the hooks installed only while the action runs.
            const SecureFileSystem::ScopedTestHooks hooks(swapAfterCreating(c.swapped));
            return thrownMessage<MorvantaCoreError>(c.action);
        }();
        EXPECT_TRUE(swapped_);
        // An unchanged 0755 shows that no chmod ever went through the link to the canary.
        EXPECT_EQ(modeOf(canary()), 0755U);
        // The open that refuses the link fails, with its usual error.
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    }
}

}  // namespace
}  // namespace morvanta
