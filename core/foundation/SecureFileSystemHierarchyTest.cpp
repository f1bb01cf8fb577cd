/*
 * Tests the profile tree code in SecureFileSystem against a fresh base directory, made private by
 * each test's SetUp inside its own temporary directory. One group prepares, validates and reopens
 * a tree, then damages a prepared tree row by row and checks that validation and preparation
 * report the same refusal without changing anything. The other group drives
 * prepareNewManagedHierarchy through its beforeCreate and sync hooks, making either hook throw at
 * each stage. Those tests then check which directories exist, which syncs ran and in what order,
 * that no descriptor leaked, and what a retry reports.
 */
#include "core/foundation/SecureFileSystem.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

#include <fstream>
#include <functional>

#include "testing/FileInspection.h"
#include "testing/ChildProcess.h"
#include "testing/TempDirectory.h"
#include "testing/ThrownMessage.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using testing::thrownMessage;

// Parsed from upper-case text and dereferenced unchecked; the tree's directory uses lowerString,
// while the already-exists messages below show the upper-case form.
const Uuid kID = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
// Compared with thrownMessage's result wherever a call is expected not to throw, and assigned by
// hand in the last loop, so both paths compare against one text.
constexpr const char* kNothing = "<nothing thrown>";

using morvanta::testing::modeOf;

// lstat reports a link's own inode, not its target's; on failure the EXPECT records it and the
// zeroed status yields inode 0.
ino_t inodeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_ino;
}

// Paired with the path overload: equal inodes show that a returned descriptor is the directory at
// that path.
ino_t inodeOf(int fd) {
    struct stat status {};
    EXPECT_EQ(::fstat(fd, &status), 0);
    return status.st_ino;
}

// The text of an unsafeProfilePath error, e.g. pathMessage("x") gives "Unsafe profile path: x.".
std::string pathMessage(const std::string& detail) {
    return "Unsafe profile path: " + detail + ".";
}

// The seven directories the preparation code makes, Profiles first; the base and codexHome are not
// included.
std::vector<fs::path> treeOf(const ProfilePaths& paths) {
    return {paths.profilesDirectory, paths.root, paths.home, paths.config, paths.cache,
            paths.userData,          paths.logs};
}

class ManagedHierarchy : public ::testing::Test {
protected:
    // The mkdir mode only loses bits to the umask, so the base never has group or other write
    // bits, which openBaseFD refuses.
    void SetUp() override { ASSERT_EQ(::mkdir(base().c_str(), 0700), 0); }
    [[nodiscard]] fs::path base() const { return tmp_.path() / "base"; }
    [[nodiscard]] ProfilePaths paths() const { return ProfilePaths(kID, base()); }

    testing::TempDirectory tmp_;
};

TEST_F(ManagedHierarchy, PreparesAPrivateTreeWhateverTheUmask) {
    testing::giveToUnprivilegedUser(tmp_.path());
    const ProfilePaths p = paths();
    testing::runAsNobody([&] {
        ::umask(0777);
        SecureFileSystem::prepareManagedHierarchy(p);
        for (const auto& dir : treeOf(p)) {
            EXPECT_EQ(modeOf(dir), 0700U) << dir;
        }
        // The directory name is the lower-case identifier.
        EXPECT_TRUE(fs::is_directory(base() / "Profiles" / "e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
        SecureFileSystem::validateManagedHierarchy(p);
        // With everything present, createPrivateDirectoryAt's empty result sends each level
        // through openChildAt and the same validation, so a second run succeeds.
        SecureFileSystem::prepareManagedHierarchy(p);  // again: everything found valid

        // The handles must be the very directories at root and logs, not only directories with
        // matching names.
        const auto handles = SecureFileSystem::openProfileRuntimeDirectories(p);
        EXPECT_EQ(inodeOf(handles.root.get()), inodeOf(p.root));
        EXPECT_EQ(inodeOf(handles.logs.get()), inodeOf(p.logs));

        // codexHome is not part of the prepared tree; prepareCodexHome validates the whole tree
        // first and only then creates it below home.
        EXPECT_FALSE(fs::exists(p.codexHome()));
        SecureFileSystem::prepareCodexHome(p);
        EXPECT_EQ(modeOf(p.codexHome()), 0700U);
    });
}

// Each row damages a prepared tree; validation reports the damage, and preparation
// refuses the same way instead of repairing (except a missing directory, which it makes).
TEST_F(ManagedHierarchy, RefusesADamagedTreeAndRepairsNothing) {
    const ProfilePaths p = paths();
    // O_NOFOLLOW with O_DIRECTORY: Linux reports a final link as "not a directory".
    const std::string linkError = "Not a directory";
    struct Row {
        std::string name;
        std::function<void()> damage;
        std::string validateMessage;
        std::string prepareMessage;
        bool asRoot = false;
    };
    // Validation never creates, so only "config missing" differs: preparation makes the directory
    // and throws nothing.
    const std::vector<Row> rows = {
        {"cache 0755", [&] { fs::permissions(p.cache, fs::perms(0755)); },
         pathMessage("managed directory failed owner/type/mode validation: " + p.cache.string()),
         pathMessage("managed directory failed owner/type/mode validation: " + p.cache.string())},
        {"Profiles 0750", [&] { fs::permissions(p.profilesDirectory, fs::perms(0750)); },
         pathMessage("managed directory failed owner/type/mode validation: " +
                     p.profilesDirectory.string()),
         pathMessage("managed directory failed owner/type/mode validation: " +
                     p.profilesDirectory.string())},
        {"logs is a link to a private directory",
         [&] {
             // The link's target would itself pass the 0700 check, so the refusal must come from
             // O_NOFOLLOW, and both calls report the openat error.
             fs::remove(p.logs);
             fs::create_directory(tmp_.path() / "private");
             fs::permissions(tmp_.path() / "private", fs::perms(0700));
             fs::create_directory_symlink(tmp_.path() / "private", p.logs);
         },
         pathMessage("openat failed for " + p.logs.string() + ": " + linkError),
         pathMessage("openat failed for " + p.logs.string() + ": " + linkError)},
        {"config missing", [&] { fs::remove(p.config); },
         pathMessage("openat failed for " + p.config.string() + ": No such file or directory"),
         kNothing},
        {"home is a file",
         [&] {
             fs::remove(p.home);
             // A one-byte regular file in place of home: opening it with O_DIRECTORY fails before
             // any mode check.
             std::ofstream(p.home) << "x";
         },
         pathMessage("openat failed for " + p.home.string() + ": Not a directory"),
         pathMessage("openat failed for " + p.home.string() + ": Not a directory")},
        {"base writable by others", [&] { fs::permissions(base(), fs::perms(0777)); },
         pathMessage("directory is writable by group or others: " + base().string()),
         pathMessage("directory is writable by group or others: " + base().string())},
        // Run as root with the profile root handed to another user: as that other user
        // the 0700 directory could not even be opened, so the owner rule would not be
        // the one that refuses it.
        {"root owned by another user",
         [&] { ASSERT_EQ(::lchown(p.root.c_str(), testing::kNobodyUid, testing::kNobodyGid), 0); },
         pathMessage("managed directory failed owner/type/mode validation: " + p.root.string()),
         pathMessage("managed directory failed owner/type/mode validation: " + p.root.string()),
         true},
        {"user-data has an ACL",
         [&] {
             // An entry granting nothing still makes the ACL extended, which requireNoExtendedACL
             // refuses.
             ASSERT_EQ(testing::runCommand({"setfacl", "-m", "u:root:---", p.userData.string()}),
                       0);
         },
         pathMessage("extended ACL is not allowed: " + p.userData.string()),
         pathMessage("extended ACL is not allowed: " + p.userData.string())},
    };
    // Setting and then removing an entry on the base probes whether the file system takes ACLs;
    // the ACL row is skipped without them.
    const bool acls = testing::runCommand({"setfacl", "-m", "u:root:---", base().string()}) == 0 &&
                      testing::runCommand({"setfacl", "-b", base().string()}) == 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Rows needing root are skipped when rootMaySetUp returns false.
        if ((row.asRoot && !testing::rootMaySetUp(row.name)) || (row.name == "user-data has an ACL" && !acls)) {
            continue;
        }
        // Each row starts over, because an earlier row may have widened the base, given it away or
        // left damage under Profiles.
        fs::remove_all(base() / "Profiles");
        fs::permissions(base(), fs::perms(0700));
        ASSERT_EQ(::chown(tmp_.path().c_str(), ::geteuid(), ::getegid()), 0);
        ASSERT_EQ(::chown(base().c_str(), ::geteuid(), ::getegid()), 0);
        SecureFileSystem::prepareManagedHierarchy(p);
        if (!row.asRoot) {
            testing::giveToUnprivilegedUser(tmp_.path());
        }
        row.damage();
        // Taken after the damage, so the last check shows that neither call reset cache, even in
        // the row that widened it to 0755.
        const mode_t cacheMode = modeOf(p.cache);
        const auto check = [&] {
            EXPECT_EQ(thrownMessage<MorvantaCoreError>(
                          [&] { SecureFileSystem::validateManagedHierarchy(p); }),
                      row.validateMessage);
            EXPECT_EQ(thrownMessage<MorvantaCoreError>(
                          [&] { SecureFileSystem::prepareManagedHierarchy(p); }),
                      row.prepareMessage);
        };
        if (row.asRoot) {
            check();
        } else {
            testing::runAsNobody(check);
        }
        EXPECT_EQ(modeOf(p.cache), cacheMode);
    }
}

// logs at 0755 makes both calls throw after the root is already open; the root's UniqueFd must
// close during unwinding. Three rounds let a leak add up before the count is compared.
TEST_F(ManagedHierarchy, RuntimeDirectoriesLeakNoDescriptorOnFailure) {
    const ProfilePaths p = paths();
    SecureFileSystem::prepareManagedHierarchy(p);
    fs::permissions(p.logs, fs::perms(0755));
    const int before = testing::openDescriptorCount();
    for (int i = 0; i < 3; ++i) {
        EXPECT_THROW(SecureFileSystem::openProfileRuntimeDirectories(p), MorvantaCoreError);
        EXPECT_THROW(SecureFileSystem::validateManagedHierarchy(p), MorvantaCoreError);
    }
    EXPECT_EQ(testing::openDescriptorCount(), before);
}

// --- creation of a new profile's tree ---

struct HookFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Which hook a FaultRow makes throw; none runs the creation to its end.
enum class Hook { none, beforeCreate, sync };

struct FaultRow {
    Hook hook;
    std::string stage;
    std::vector<std::string> present;  // tree entries below Profiles/<id> afterwards ("" = root)
    std::vector<std::string> synced;   // sync stages called, in order
};

// The order prepareNewManagedHierarchy syncs in: each child in kChildren order, then root,
// Profiles and base, so every parent's sync follows its entries'.
const std::vector<std::string> kAllSyncs = {"hierarchy.child.home",  "hierarchy.child.config",
                                            "hierarchy.child.cache", "hierarchy.child.user-data",
                                            "hierarchy.child.logs",  "hierarchy.root",
                                            "hierarchy.profiles",    "hierarchy.base"};
// Entries below Profiles/<id>; the empty string is the root itself.
const std::vector<std::string> kWholeTree = {"", "home", "config", "cache", "user-data", "logs"};

// The first count elements; count must not exceed all.size().
std::vector<std::string> prefix(const std::vector<std::string>& all, std::size_t count) {
    return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count)};
}

// Fifteen rows: a full run, a failure before the root, five before a child and eight at a sync.
// E.g. failing before child 2 ("cache") leaves prefix(kWholeTree, 3): root, home and config.
std::vector<FaultRow> faultRows() {
    std::vector<FaultRow> rows;
    rows.push_back({Hook::none, "", kWholeTree, kAllSyncs});
    rows.push_back({Hook::beforeCreate, "hierarchy.root", {}, {}});
    const char* children[] = {"home", "config", "cache", "user-data", "logs"};
    for (std::size_t i = 0; i < 5; ++i) {
        // Failing before child i: the root and the children before it exist, no sync ran.
        rows.push_back({Hook::beforeCreate,
                        std::string("hierarchy.child.") + children[i],
                        prefix(kWholeTree, i + 1),
                        {}});
    }
    // The sync hook records its stage before throwing, so failing at sync i lists i + 1 stages
    // while the whole tree exists.
    for (std::size_t i = 0; i < kAllSyncs.size(); ++i) {
        rows.push_back({Hook::sync, kAllSyncs[i], kWholeTree, prefix(kAllSyncs, i + 1)});
    }
    return rows;
}

TEST_F(ManagedHierarchy, NewTreeFaultPointsAndSyncOrder) {
    const ProfilePaths p = paths();
    for (const auto& row : faultRows()) {
        SCOPED_TRACE((row.hook == Hook::sync ? "sync " : "beforeCreate ") + row.stage);
        fs::remove_all(base() / "Profiles");
        // The test opens the base itself; the call must leave this descriptor open (checked
        // below).
        const platform::UniqueFd baseFD(::open(base().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(baseFD.valid());
        // Counted with baseFD already open, so only descriptors opened by the call under test can
        // change it.
        const int descriptorsBefore = testing::openDescriptorCount();

        std::vector<std::string> created;
        std::vector<std::string> synced;
        const auto beforeCreate = [&](const std::string& stage) {
            if (row.hook == Hook::beforeCreate && stage == row.stage) {
                throw HookFailure(stage);
            }
            created.push_back(stage);
        };
        // Throwing after the fsync means the directories are already durable when the failure is
        // reported.
        const auto sync = [&](int fd, const std::string& stage) {
            synced.push_back(stage);
            // Each stage gets the descriptor of the directory it names.
            const fs::path expected =
                stage == "hierarchy.base"       ? base()
                : stage == "hierarchy.profiles" ? p.profilesDirectory
                : stage == "hierarchy.root"
                    ? p.root
                    : p.root / stage.substr(std::string("hierarchy.child.").size());
            EXPECT_EQ(inodeOf(fd), inodeOf(expected)) << stage;
            EXPECT_EQ(::fsync(fd), 0) << stage;
            if (row.hook == Hook::sync && stage == row.stage) {
                throw HookFailure(stage);
            }
        };

        // Only HookFailure is caught. A root-stage failure leaves no root, so the catch in
        // prepareNewManagedHierarchy rethrows the hook's own exception; child-stage failures are
        // thrown outside that try.
        const std::string thrown = thrownMessage<HookFailure>([&] {
            SecureFileSystem::prepareNewManagedHierarchy(p, baseFD.get(), beforeCreate, sync);
        });
        EXPECT_EQ(thrown, row.hook == Hook::none ? kNothing : row.stage);
        EXPECT_EQ(synced, row.synced);
        for (const auto& entry : kWholeTree) {
            const fs::path path = entry.empty() ? p.root : p.root / entry;
            const bool expected =
                std::find(row.present.begin(), row.present.end(), entry) != row.present.end();
            EXPECT_EQ(fs::exists(path), expected) << path;
            if (expected) {
                EXPECT_EQ(modeOf(path), 0700U) << path;
            }
        }
        EXPECT_EQ(testing::openDescriptorCount(), descriptorsBefore);
        EXPECT_NE(::fcntl(baseFD.get(), F_GETFD), -1) << "the base descriptor stays the caller's";

        // Leftovers are never removed; a later attempt meets them as an existing profile.
        const std::string retry = thrownMessage<MorvantaCoreError>([&] {
            // With any leftover root, the exclusive creation finds it and the catch turns that
            // into profileAlreadyExists; with none (the root-stage row) the retry builds the whole
            // tree.
            SecureFileSystem::prepareNewManagedHierarchy(
                p, baseFD.get(), [](const std::string&) {}, [](int, const std::string&) {});
        });
        EXPECT_EQ(retry,
                  row.present.empty()
                      ? kNothing
                      : "Profile E621E1F8-C36C-495A-93FC-0C247A3E6E5F already exists or has an "
                        "incomplete directory.");
    }
}

// What happens between a hook and the creation it announces: another process making the
// root is reported as an existing profile in place of any error; a child appearing is
// not (the root is then this call's own) and keeps its own error. No sync runs.
TEST_F(ManagedHierarchy, NewTreeReportsWhatAppearedDuringTheCreation) {
    const ProfilePaths p = paths();
    const std::string exists =
        "Profile E621E1F8-C36C-495A-93FC-0C247A3E6E5F already exists or has an incomplete "
        "directory.";
    // The root appearing makes the catch report an existing profile even over the hook's own
    // error. cache appears after the try has ended, so its EEXIST error or the hook's "hook"
    // passes through unchanged.
    const struct {
        std::string stage;     // the beforeCreate stage at which the directory appears
        fs::path appears;      // made by "someone else" at that moment
        bool hookThrows;       // the hook also fails after making it
        std::string message;   // what reaches the caller
    } rows[] = {
        {"hierarchy.root", p.root, true, exists},
        {"hierarchy.root", p.root, false, exists},
        {"hierarchy.child.cache", p.cache, false,
         pathMessage("exclusive mkdirat failed for " + p.cache.string() + ": File exists")},
        {"hierarchy.child.cache", p.cache, true, "hook"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stage + (row.hookThrows ? " (hook fails)" : ""));
        fs::remove_all(base() / "Profiles");
        const platform::UniqueFd baseFD(::open(base().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(baseFD.valid());
        const int descriptorsBefore = testing::openDescriptorCount();
        int syncs = 0;
        std::string thrown;
        try {
            SecureFileSystem::prepareNewManagedHierarchy(
                p, baseFD.get(),
                [&](const std::string& stage) {
                    if (stage == row.stage) {
                        // Made with mode 0700 like a real tree, so what counts is only that the
                        // name is taken.
                        ASSERT_EQ(::mkdir(row.appears.c_str(), 0700), 0);
                        if (row.hookThrows) {
                            throw HookFailure("hook");
                        }
                    }
                },
                [&](int, const std::string&) { ++syncs; });
            // Reached only without an exception, so every row compares a single string.
            thrown = kNothing;
        } catch (const std::exception& error) {
            thrown = error.what();
        }
        EXPECT_EQ(thrown, row.message);
        // Every sync follows the last child's creation, so no row reaches one.
        EXPECT_EQ(syncs, 0);
        EXPECT_EQ(testing::openDescriptorCount(), descriptorsBefore);
    }
}

// Directories made by this call end private even when their parent gained a default ACL
// after it was checked: the inherited access and default ACLs are removed.
TEST_F(ManagedHierarchy, NewDirectoriesDropAnInheritedDefaultAcl) {
    const ProfilePaths p = paths();
    // Leaves a default ACL on the base, so Profiles is created inheriting one.
    if (testing::runCommand({"setfacl", "-d", "-m", "u:root:rwx", base().string()}) != 0) {
        GTEST_SKIP() << "the temporary file system does not support POSIX ACLs";
    }
    const platform::UniqueFd baseFD(::open(base().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(baseFD.valid());
    const auto inherit = [](const fs::path& parent) {
        EXPECT_EQ(testing::runCommand({"setfacl", "-d", "-m", "u:root:rwx", parent.string()}), 0);
    };
    SecureFileSystem::prepareNewManagedHierarchy(
        p, baseFD.get(),
        [&](const std::string& stage) {
            // Just before the root and the first child are made, their parents gain a default ACL,
            // after those parents were created and checked.
            if (stage == "hierarchy.root") {
                inherit(p.profilesDirectory);
            } else if (stage == "hierarchy.child.home") {
                inherit(p.root);
            }
        },
        [](int, const std::string&) {});
    // Profiles (made below the base), the root (below Profiles) and every child (below
    // the root) were each created under a default ACL.
    const std::vector<fs::path> created = {p.profilesDirectory, p.root, p.home, p.config,
                                           p.cache, p.userData, p.logs};
    for (const auto& dir : created) {
        EXPECT_EQ(modeOf(dir), 0700U) << dir;
        // ENODATA means no access ACL is stored, so the mode bits alone govern access.
        EXPECT_TRUE(::lgetxattr(dir.c_str(), "system.posix_acl_access", nullptr, 0) < 0 &&
                    errno == ENODATA)
            << dir;
        // Profiles and the root got a default ACL from the hooks after they were made.
        if (dir != p.profilesDirectory && dir != p.root) {
            EXPECT_TRUE(::lgetxattr(dir.c_str(), "system.posix_acl_default", nullptr, 0) < 0 &&
                        errno == ENODATA)
                << dir;
        }
    }
}

// The same umask check as the first test, through the exclusive path; validateManagedHierarchy
// must then accept the new tree.
TEST_F(ManagedHierarchy, NewTreeUnderARestrictiveUmaskIsPrivate) {
    testing::giveToUnprivilegedUser(tmp_.path());
    const ProfilePaths p = paths();
    testing::runAsNobody([&] {
        ::umask(0777);
        const platform::UniqueFd baseFD(::open(base().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(baseFD.valid());
        SecureFileSystem::prepareNewManagedHierarchy(
            p, baseFD.get(), [](const std::string&) {}, [](int, const std::string&) {});
        for (const auto& dir : treeOf(p)) {
            EXPECT_EQ(modeOf(dir), 0700U) << dir;
        }
        SecureFileSystem::validateManagedHierarchy(p);
    });
}

}  // namespace
}  // namespace morvanta
