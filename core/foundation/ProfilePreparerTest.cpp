/*
 * Runs ProfilePreparer against real directories under a temporary tree: first-start creation of
 * the default base and its missing parents at mode 0700, the rules that refuse a base (a link in
 * the path, another owner, a group or other write bit, any extended ACL), the tolerance of
 * deny-only ACL entries on the parent, homes reached through a link, the profile tree and its
 * Codex home, and a restart after a kill at each directory creation. Most tests hand the tree to
 * an unprivileged user and call the preparer through runAsNobody, so owner checks see that user;
 * ACL tests skip when setfacl fails. Failures are compared by their full message text.
 */
#include "core/foundation/ProfilePreparer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/SecureFileSystem.h"
#include "testing/FileInspection.h"
#include "testing/ChildProcess.h"
#include "testing/TempDirectory.h"
#include "testing/ThrownMessage.h"
#include "testing/foundation/PrivateFileKillPoints.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using testing::thrownMessage;

// A fixed profile identifier for the ProfilePaths built in these tests.
const Uuid kID = *Uuid::parse("0a1b2c3d-4e5f-6a7b-8c9d-aabbccddeeff");
// The value expected from thrownMessage when the call must succeed.
constexpr const char* kNothing = "<nothing thrown>";

using morvanta::testing::modeOf;

// The full text of an unsafeProfileBase error as thrownMessage returns it: a fixed prefix, the
// detail, a closing period.
std::string baseMessage(const std::string& detail) {
    return "Unsafe profile base: " + detail + ".";
}

// Runs "setfacl -m"; false when the command fails, which the tests take as a file system without
// POSIX ACLs and skip.
bool setAcl(const std::string& spec, const fs::path& path) {
    return testing::runCommand({"setfacl", "-m", spec, path.string()}) == 0;
}

// With -d the entry goes into the default ACL, which directories created below the path inherit.
bool setDefaultAcl(const std::string& spec, const fs::path& path) {
    return testing::runCommand({"setfacl", "-d", "-m", spec, path.string()}) == 0;
}

// True when the attribute exists, and also when the lookup fails for any reason other than
// ENODATA, so an unexpected error fails the EXPECT_FALSE checks instead of passing them; lgetxattr
// does not follow a final link.
bool hasAclAttribute(const fs::path& path, const char* name) {
    return ::lgetxattr(path.c_str(), name, nullptr, 0) >= 0 || errno != ENODATA;
}

// A temporary home owned by the unprivileged user; the default base lies below it.
class ProfilePreparerTest : public ::testing::Test {
protected:
    // The home starts at 0700 so nothing above the default base is group or other writable;
    // everything below it is missing until a test makes it.
    void SetUp() override {
        fs::create_directory(home());
        fs::permissions(home(), fs::perms(0700));
    }
    [[nodiscard]] fs::path home() const { return tmp_.path() / "home"; }
    // <home>/.local/share/Morvanta, the default base for this home when XDG_DATA_HOME is unset.
    [[nodiscard]] fs::path defaultBase() const { return home() / ".local" / "share" / "Morvanta"; }

    testing::TempDirectory tmp_;
};

TEST_F(ProfilePreparerTest, FirstStartCreatesTheDefaultBaseAndItsMissingParents) {
    testing::giveToUnprivilegedUser(tmp_.path());
    // Under umask 0777 a plain mkdir would leave each new directory at mode 000, so 0700 on all
    // three shows that the preparer sets each mode itself.
    testing::runAsNobody([&] {
        ::umask(0777);
        const ProfilePreparer preparer(defaultBase());
        preparer.prepareBaseDirectory(defaultBase());
        for (const auto& dir : {home() / ".local", home() / ".local" / "share", defaultBase()}) {
            EXPECT_EQ(modeOf(dir), 0700U) << dir;
        }
        // The base exists now, so prepareBase skips the creation branch and only validates; the
        // trailing separator must not make the found base fail.
        preparer.prepareBaseDirectory(defaultBase() / "");  // found: validated only
    });
}

// A home with a default ACL hands it to every directory made below it; the data-home
// parents created for the default base must end like the base itself, or the parent
// check would refuse what this very call made.
TEST_F(ProfilePreparerTest, CreatedParentsDropAnAclInheritedFromTheHome) {
    // A default ACL on the home granting root read and search, which every directory created below
    // would inherit unless the preparer prevents it.
    if (!setDefaultAcl("u:root:rx", home())) {
        GTEST_SKIP() << "the temporary file system does not support POSIX ACLs";
    }
    testing::giveToUnprivilegedUser(tmp_.path());
    testing::runAsNobody([&] {
        const ProfilePreparer preparer(defaultBase());
        // Creation must go through: an inherited ACL would make the parent check refuse what this
        // same call created.
        EXPECT_EQ(
            thrownMessage<MorvantaCoreError>([&] { preparer.prepareBaseDirectory(defaultBase()); }),
            kNothing);
        for (const auto& dir : {home() / ".local", home() / ".local" / "share", defaultBase()}) {
            EXPECT_EQ(modeOf(dir), 0700U) << dir;
            // Both the access ACL and the default ACL attributes must be absent on each created
            // directory.
            EXPECT_FALSE(hasAclAttribute(dir, "system.posix_acl_access")) << dir;
            EXPECT_FALSE(hasAclAttribute(dir, "system.posix_acl_default")) << dir;
        }
    });
}

// Any ACL on the base itself is refused, whether it grants, only denies, or is a default
// ACL alone; the same through the instance lease's preparation.
TEST_F(ProfilePreparerTest, AnyExtendedAclOnTheBaseIsRefused) {
    // The base exists at 0700 first; this setfacl only probes for ACL support, and each case below
    // replaces it.
    fs::create_directories(defaultBase());
    fs::permissions(defaultBase(), fs::perms(0700));
    if (!setAcl("u:nobody:r", defaultBase())) {
        GTEST_SKIP() << "the temporary file system does not support POSIX ACLs";
    }
    // Each case adds one kind of ACL; the third sets only the owner, group and other default
    // entries, and is still refused as extended.
    const struct {
        std::string name;
        std::vector<std::string> setfacl;
    } cases[] = {
        {"named user may read", {"-m", "u:nobody:r"}},
        {"default ACL only", {"-d", "-m", "u:nobody:rx"}},
        {"default ACL of base entries only", {"-d", "-m", "u::rwx,g::---,o::---"}},
        {"deny-only entry", {"-m", "u:nobody:---"}},
    };
    const std::string refused =
        baseMessage("extended ACL is not allowed: " + defaultBase().string());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // "-b -k" removes both the access ACL and the default ACL, so each case starts with none.
        ASSERT_EQ(testing::runCommand({"setfacl", "-b", "-k", defaultBase().string()}), 0);
        std::vector<std::string> command{"setfacl"};
        command.insert(command.end(), c.setfacl.begin(), c.setfacl.end());
        command.push_back(defaultBase().string());
        ASSERT_EQ(testing::runCommand(command), 0);
        // Mode 0700 is restored after setfacl, so no group write bit left through the ACL mask can
        // be the cause of refusal; only the ACL itself remains.
        fs::permissions(defaultBase(), fs::perms(0700));
        const ProfilePreparer preparer(defaultBase());
        // The same message through three entries: validateBase directly, prepareBase (the base
        // exists, so only validation runs) and validatePrepared, which checks the base before the
        // tree.
        EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { preparer.validateBase(defaultBase()); }),
                  refused);
        EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { preparer.prepareBase(defaultBase()); }),
                  refused);
        EXPECT_EQ(thrownMessage<MorvantaCoreError>(
                      [&] { preparer.validatePrepared(ProfilePaths(kID, defaultBase())); }),
                  refused);
    }
}

// A missing base other than the default is never created: prepare stops at prepareBase's
// custom-base check, validatePrepared at validateBase's existence check, and the directory is
// still absent after both.
TEST_F(ProfilePreparerTest, AMissingCustomBaseIsNeverCreated) {
    const ProfilePreparer preparer(defaultBase());
    const fs::path custom = tmp_.path() / "custom";
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { preparer.prepareBaseDirectory(custom); }),
              baseMessage("custom base must already exist: " + custom.string()));
    EXPECT_FALSE(fs::exists(custom));
    EXPECT_EQ(
        thrownMessage<MorvantaCoreError>([&] { preparer.prepare(ProfilePaths(kID, custom)); }),
        baseMessage("custom base must already exist: " + custom.string()));
    EXPECT_EQ(thrownMessage<MorvantaCoreError>(
                  [&] { preparer.validatePrepared(ProfilePaths(kID, custom)); }),
              baseMessage("directory does not exist: " + custom.string()));
    EXPECT_FALSE(fs::exists(custom));
}

// Fixtures: a private directory reached only through a symbolic link, one whose mode each case
// sets, and one that root may give to uid 0.
TEST_F(ProfilePreparerTest, BaseRules) {
    const fs::path& t = tmp_.path();
    fs::create_directories(defaultBase());
    fs::create_directory(t / "target");
    fs::permissions(t / "target", fs::perms(0700));
    fs::create_directory_symlink(t / "target", t / "linked");
    fs::create_directory(t / "open");
    fs::create_directory(t / "foreign");
    testing::giveToUnprivilegedUser(t);
    // Without root the foreign directory cannot change owner; its case then returns early instead
    // of failing.
    const bool foreignOwner = testing::rootMaySetUp("a directory of another user");
    if (foreignOwner) {
        ASSERT_EQ(::chown((t / "foreign").c_str(), 0, 0), 0);
    }

    const struct {
        fs::path base;
        mode_t mode;  // 0: leave as it is
        std::string message;
    } cases[] = {
        {defaultBase(), 0755, kNothing},  // only group/other write bits are refused
        {defaultBase(), 0775,
         baseMessage("directory is writable by group or others: " + defaultBase().string())},
        {t / "linked", 0, baseMessage("path contains a symbolic link: " + (t / "linked").string())},
        {t / "open", 0757,
         baseMessage("directory is writable by group or others: " + (t / "open").string())},
        {t / "foreign", 0700,
         baseMessage("directory is owned by uid 0: " + (t / "foreign").string())},
    };
    for (const auto& c : cases) {
        if (c.mode != 0) {
            fs::permissions(c.base, fs::perms(c.mode));
        }
        testing::runAsNobody([&] {
            if (c.base == t / "foreign" && !foreignOwner) {
                return;
            }
            const ProfilePreparer preparer(defaultBase());
            // Each base exists, so prepareBase goes straight to validateBase and both calls give
            // the same message.
            EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { preparer.validateBase(c.base); }),
                      c.message)
                << c.base;
            EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { preparer.prepareBase(c.base); }),
                      c.message)
                << c.base;
        });
    }
}

// The same deny-only entry is accepted on the parent, where creation proceeds and the new base
// gets no ACL, and then refused once it is set on the base.
TEST_F(ProfilePreparerTest, DenyOnlyAclIsToleratedOnTheParentButNotOnTheBase) {
    fs::create_directories(defaultBase().parent_path());
    if (!setAcl("u:root:---", defaultBase().parent_path())) {
        GTEST_SKIP() << "the temporary file system does not support POSIX ACLs";
    }
    testing::giveToUnprivilegedUser(tmp_.path());
    testing::runAsNobody([&] {
        const ProfilePreparer preparer(defaultBase());
        preparer.prepareBaseDirectory(defaultBase());
        EXPECT_EQ(modeOf(defaultBase()), 0700U);
        // A negative result with ENODATA means the base has no access ACL attribute.
        EXPECT_TRUE(::lgetxattr(defaultBase().c_str(), "system.posix_acl_access", nullptr, 0) < 0 &&
                    errno == ENODATA);
    });
    ASSERT_TRUE(setAcl("u:root:---", defaultBase()));
    testing::runAsNobody([&] {
        const ProfilePreparer preparer(defaultBase());
        EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { preparer.validateBase(defaultBase()); }),
                  baseMessage("extended ACL is not allowed: " + defaultBase().string()));
    });
}

// An entry that grants access on the parent stops creation before the base is made.
TEST_F(ProfilePreparerTest, AccessGrantingAclOnTheParentStopsCreation) {
    const fs::path parent = defaultBase().parent_path();
    fs::create_directories(parent);
    if (!setAcl("u:root:rx", parent)) {
        GTEST_SKIP() << "the temporary file system does not support POSIX ACLs";
    }
    testing::giveToUnprivilegedUser(tmp_.path());
    testing::runAsNobody([&] {
        const ProfilePreparer preparer(defaultBase());
        EXPECT_EQ(
            thrownMessage<MorvantaCoreError>([&] { preparer.prepareBaseDirectory(defaultBase()); }),
            baseMessage("access-granting extended ACL is not allowed: " + parent.string()));
        EXPECT_FALSE(fs::exists(defaultBase()));
    });
}

// The link check on the parent runs before any missing ancestor is created, so the message names
// the parent and the link's target stays empty.
TEST_F(ProfilePreparerTest, DefaultBaseUnderALinkedParentIsRefusedBeforeCreatingAnything) {
    fs::create_directory(tmp_.path() / "elsewhere");
    fs::create_directory_symlink(tmp_.path() / "elsewhere", home() / ".local");
    const ProfilePreparer preparer(defaultBase());
    EXPECT_EQ(
        thrownMessage<MorvantaCoreError>([&] { preparer.prepareBaseDirectory(defaultBase()); }),
        baseMessage("path contains a symbolic link: " + defaultBase().parent_path().string()));
    EXPECT_TRUE(fs::is_empty(tmp_.path() / "elsewhere"));
}

// A home reached through a link, as on systems where /home points to /var/home.
class LinkedHomeTest : public ProfilePreparerTest {
protected:
    void SetUp() override {
        ProfilePreparerTest::SetUp();
        fs::create_directories(realHome());
        fs::permissions(realHome(), fs::perms(0700));
        fs::create_directory_symlink(tmp_.path() / "var-home", tmp_.path() / "linked-home");
    }
    [[nodiscard]] fs::path realHome() const { return tmp_.path() / "var-home" / "user"; }
    [[nodiscard]] fs::path linkedHome() const { return tmp_.path() / "linked-home" / "user"; }

    // Computes the default base from the map as environment; EXPECT_TRUE records an absent result,
    // and the empty path returned then lets the test continue.
    [[nodiscard]] static fs::path defaultBaseFor(const std::map<std::string, std::string>& env) {
        const auto base = ProfilePaths::currentUserDefaultBaseDirectory(
            [&](const std::string& name) -> std::optional<std::string> {
                const auto it = env.find(name);
                return it == env.end() ? std::nullopt : std::optional(it->second);
            });
        EXPECT_TRUE(base.has_value());
        return base.value_or(fs::path());
    }
};

// A linked HOME resolves to the real home. In the second case XDG_DATA_HOME is absolute and
// reaches through the link, so it is used and HOME is not; its link is resolved likewise. The
// resolved base has no link left, so prepare creates it and its missing parents at 0700.
TEST_F(LinkedHomeTest, DefaultBaseIsResolvedOnceAndUsable) {
    const struct {
        std::map<std::string, std::string> environment;
        fs::path expected;
    } cases[] = {
        {{{"HOME", linkedHome().string()}}, realHome() / ".local" / "share" / "Morvanta"},
        {{{"HOME", "/nonexistent"}, {"XDG_DATA_HOME", (linkedHome() / "data").string()}},
         realHome() / "data" / "Morvanta"},
    };
    for (const auto& c : cases) {
        const fs::path base = defaultBaseFor(c.environment);
        EXPECT_EQ(base, c.expected);
        const ProfilePreparer preparer(base);
        const ProfilePaths paths(kID, base);
        preparer.prepare(paths);
        preparer.validatePrepared(paths);
        EXPECT_EQ(modeOf(c.expected), 0700U);
        EXPECT_EQ(modeOf(c.expected.parent_path()), 0700U);
    }
}

// Only the links of the home directory itself are resolved; a link below it (.local here) stays in
// the base and is refused, naming the parent, before anything is created in its target.
TEST_F(LinkedHomeTest, LinksBelowTheResolvedHomeAndInACustomBaseAreStillRefused) {
    fs::create_directory(tmp_.path() / "elsewhere");
    fs::create_directory_symlink(tmp_.path() / "elsewhere", realHome() / ".local");
    const fs::path base = defaultBaseFor({{"HOME", linkedHome().string()}});
    const ProfilePreparer preparer(base);
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { preparer.prepareBaseDirectory(base); }),
              baseMessage("path contains a symbolic link: " + base.parent_path().string()));
    EXPECT_TRUE(fs::is_empty(tmp_.path() / "elsewhere"));

    // The same allowance never reaches a base the user picked.
    fs::create_directory(realHome() / "custom");
    fs::permissions(realHome() / "custom", fs::perms(0700));
    const fs::path custom = linkedHome() / "custom";
    const std::string refused = baseMessage("path contains a symbolic link: " + custom.string());
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { preparer.prepareBaseDirectory(custom); }),
              refused);
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { preparer.validateBase(custom); }), refused);
    const fs::path resolvedCustom = realHome() / "custom";
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { preparer.validateBase(resolvedCustom); }),
              kNothing);
}

// Validation before prepare fails at the missing base; prepare makes the tree without the Codex
// home, which only prepareCodexHome adds. Once config is loosened to 0755, all three calls fail
// with the same unsafeProfilePath message, since nothing is repaired.
TEST_F(ProfilePreparerTest, PreparesValidatesAndAddsTheCodexHome) {
    testing::giveToUnprivilegedUser(tmp_.path());
    testing::runAsNobody([&] {
        const ProfilePreparer preparer(defaultBase());
        const ProfilePaths paths(kID, defaultBase());
        EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { preparer.validatePrepared(paths); }),
                  baseMessage("directory does not exist: " + defaultBase().string()));
        preparer.prepare(paths);
        preparer.validatePrepared(paths);
        EXPECT_FALSE(fs::exists(paths.codexHome()));
        preparer.prepareCodexHome(paths);
        EXPECT_EQ(modeOf(paths.codexHome()), 0700U);

        fs::permissions(paths.config, fs::perms(0755));
        const std::string damaged =
            "Unsafe profile path: managed directory failed owner/type/mode validation: " +
            paths.config.string() + ".";
        EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { preparer.validatePrepared(paths); }),
                  damaged);
        EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { preparer.prepare(paths); }), damaged);
        EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { preparer.prepareCodexHome(paths); }),
                  damaged);
    });
}

// Every directory below `directory` under its own name is private; the only others are the
// hidden temporaries of a creation that was cut short, which nothing reads.
void expectOnlyPrivateDirectoriesAndTemporaries(const fs::path& directory) {
    // Recurses through real directories only: symlink_status keeps links from being followed, and
    // hidden ".creating" temporaries are skipped, since a cut-short creation may leave them at any
    // mode.
    for (const auto& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".creating")) {
            EXPECT_EQ(name.front(), '.') << entry.path();
            continue;
        }
        if (fs::is_directory(fs::symlink_status(entry.path()))) {
            EXPECT_EQ(modeOf(entry.path()), 0700U) << entry.path();
            expectOnlyPrivateDirectoriesAndTemporaries(entry.path());
        }
    }
}

// A first start under umask 0777 makes ~/.local, ~/.local/share, the base, Profiles, a
// profile's root, its children and the Codex home. Killed at any of those steps, the next
// start goes through: no directory is ever left at mode 000 under its name.
TEST_F(ProfilePreparerTest, AKillAtAnyStepOfTheFirstStartNeverBlocksTheNext) {
    testing::giveToUnprivilegedUser(tmp_.path());
    testing::runAsNobody([&] {
        ::umask(0777);
        int homes = 0;
        const auto freshHome = [&] {
            const fs::path fresh = tmp_.path() / ("home-" + std::to_string(++homes));
            fs::create_directory(fresh);
            fs::permissions(fresh, fs::perms(0700));
            return fresh;
        };
        const auto start = [](const fs::path& home) {
            const fs::path base = home / ".local" / "share" / "Morvanta";
            const ProfilePaths paths(kID, base);
            const ProfilePreparer preparer(base);
            preparer.prepare(paths);
            preparer.prepareCodexHome(paths);
        };

        fs::path home = freshHome();
        // The first run counts the directory creations of an uninterrupted start; that count sets
        // the kill points below.
        const int directories = testing::directoriesCreatedBy([&] { start(home); });
        EXPECT_EQ(directories, 11);
        home = freshHome();
        // The first callback starts and is killed at the given creation; the second then requires
        // a full start in the same home to succeed and every directory left under its own name to
        // be 0700, then moves to a new home.
        testing::forEachKillPoint(
            testing::directoryCreationKillPoints(directories),
            [&](const testing::KillPoint&) { start(home); },
            [&](const testing::KillPoint&) {
                EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { start(home); }), kNothing);
                expectOnlyPrivateDirectoriesAndTemporaries(home);
                home = freshHome();
            });
    });
}

}  // namespace
}  // namespace morvanta
