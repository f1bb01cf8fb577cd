/*
 * Checks SecureFileSystem's path and permission rules against real objects built in a temporary
 * directory: the kind that metadata reports, refusal of symbolic links anywhere in a path,
 * directory owner, kind and mode rules, private directory creation, POSIX ACL checks and clearing,
 * and bundle executable checks. Most tests build fixtures as the current user, hand the tree to an
 * unprivileged user, and run the calls under runAsNobody. Each case compares the exact thrown
 * text, or "<nothing thrown>", with a table entry. ACL tests probe setfacl first and skip when the
 * file system refuses it.
 */
#include "core/foundation/SecureFileSystem.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "testing/FileInspection.h"
#include "testing/ChildProcess.h"
#include "testing/TempDirectory.h"
#include "testing/ThrownMessage.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using testing::runAsNobody;
using testing::thrownMessage;

// Error builder passed to every profile-base check; its messages carry the "Unsafe profile base: "
// prefix that message() rebuilds.
const SecureFileSystem::ErrorBuilder kBase = MorvantaCoreError::unsafeProfileBase;

// Creating at 0700 and then calling chmod makes the final mode exactly `mode` whatever the umask;
// for example, 0775 under umask 022 would otherwise end up as 0755. A failed ASSERT here returns
// only from this helper, not from the calling test.
void makeDirectory(const fs::path& path, mode_t mode) {
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// The file gets a shell line so it is non-empty, and chmod sets its exact mode whatever the umask.
void makeFile(const fs::path& path, mode_t mode) {
    std::ofstream(path) << "#!/bin/sh\n";
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

using morvanta::testing::modeOf;

// A null buffer of size 0 asks only for the size, and lgetxattr does not follow a final link. Any
// error other than ENODATA counts as present, so a read failure makes an EXPECT_FALSE fail instead
// of passing.
bool hasAttribute(const fs::path& path, const char* name) {
    return ::lgetxattr(path.c_str(), name, nullptr, 0) >= 0 || errno != ENODATA;
}

// detail already ends with the offending path, so only the prefix and final period are added.
std::string message(const std::string& detail) {
    return "Unsafe profile base: " + detail + ".";
}

// Runs setfacl with `arguments` on `path`; false when the file system refuses ACLs.
bool setAcl(const std::vector<std::string>& arguments, const fs::path& path) {
    std::vector<std::string> command{"setfacl"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    command.push_back(path.string());
    // A zero exit status is the only result taken as success.
    return testing::runCommand(command) == 0;
}

// Grants a named entry to nobody on a throwaway directory and removes it afterwards, so the probe
// never shows up among the cases of a later test.
bool aclsSupported(const fs::path& scratch) {
    const fs::path probe = scratch / ".acl-probe";
    fs::create_directory(probe);
    const bool supported = setAcl({"-m", "u:nobody:r"}, probe);
    fs::remove(probe);
    return supported;
}

// --- metadata ---

TEST(SecureFileSystemMetadata, ReportsKindWithoutFollowingAFinalLink) {
    testing::TempDirectory tmp;
    makeDirectory(tmp.path() / "dir", 0700);
    makeFile(tmp.path() / "file", 0600);
    // Dangling link: its target is never created.
    fs::create_symlink(tmp.path() / "gone", tmp.path() / "dangling");
    fs::create_directory_symlink(tmp.path() / "dir", tmp.path() / "dirlink");
    ASSERT_EQ(::mkfifo((tmp.path() / "fifo").c_str(), 0600), 0);
    // Binding a Unix socket to a path creates a socket file that stays after the descriptor is
    // closed.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (tmp.path() / "sock").string();
    // sun_path must hold the path plus the terminating zero left by the zeroed address, hence the
    // strict comparison.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(sock);

    // "dirlink/" still reports symbolicLink, so a trailing slash does not make metadata follow the
    // link. A fifo maps to other. Both a missing name and a path under a dangling link give no
    // value instead of throwing.
    const struct {
        std::string name;
        std::optional<FileKind> kind;
    } cases[] = {
        {"dir", FileKind::directory},        {"dir/", FileKind::directory},
        {"file", FileKind::regularFile},     {"dangling", FileKind::symbolicLink},
        {"dirlink", FileKind::symbolicLink}, {"dirlink/", FileKind::symbolicLink},
        {"fifo", FileKind::other},           {"sock", FileKind::socket},
        {"missing", std::nullopt},           {"dangling-missing/x", std::nullopt},
    };
    // Presence is compared first, and the kind only when both sides have a value.
    for (const auto& c : cases) {
        const auto found = SecureFileSystem::metadata(tmp.path() / c.name);
        EXPECT_EQ(found.has_value(), c.kind.has_value()) << c.name;
        if (found && c.kind) {
            EXPECT_EQ(found->kind(), *c.kind) << c.name;
        }
    }
}

// lstat through a regular file fails with ENOTDIR. Unlike a plain missing name, this throws, and
// it uses the "Unsafe profile path" prefix instead of kBase.
TEST(SecureFileSystemMetadata, FailedStatCallIsAnUnsafeProfilePath) {
    testing::TempDirectory tmp;
    makeFile(tmp.path() / "file", 0600);
    const fs::path path = tmp.path() / "file" / "below";
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { SecureFileSystem::metadata(path); }),
              "Unsafe profile path: lstat failed for " + path.string() + ": Not a directory.");
}

// --- symbolic links in paths ---

TEST(SecureFileSystemSymlinks, AnyLinkInThePathIsRefused) {
    testing::TempDirectory tmp;
    const fs::path& t = tmp.path();
    // Fixtures: an absolute directory link, a relative link inside real, a dangling link and a
    // self-referencing loop.
    makeDirectory(t / "real", 0700);
    makeDirectory(t / "real" / "sub", 0700);
    fs::create_directory_symlink(t / "real", t / "link");
    fs::create_directory_symlink("sub", t / "real" / "relative");
    fs::create_symlink(t / "nowhere", t / "dangling");
    fs::create_symlink(t / "loop", t / "loop");

    const struct {
        std::string path;
        bool refused;
        std::string checked;  // the standardised path handed back, relative to tmp
    } cases[] = {
        {"real/sub", false, "real/sub"},
        {"real/sub/", false, "real/sub"},
        {"real/sub/missing/deeper", false, "real/sub/missing/deeper"},
        {"real/./sub/../sub", false, "real/sub"},
        // ".." is removed textually before the check: what is checked is what is opened.
        {"link/../real/sub", false, "real/sub"},
        {"link", true, ""},
        {"link/", true, ""},
        {"link/sub", true, ""},
        {"link/missing", true, ""},
        {"real/relative", true, ""},
        {"dangling", true, ""},
        {"dangling/more", true, ""},
        {"loop", true, ""},
    };
    // Missing components after the last existing directory are accepted and handed back unchanged.
    for (const auto& c : cases) {
        const fs::path url = t / c.path;
        if (c.refused) {
            // With a trailing slash the expected text names the path without it; for "link/",
            // parent_path() of t/link/ is t/link.
            const std::string display =
                c.path.back() == '/' ? (t / c.path).parent_path().string() : url.string();
            EXPECT_EQ(thrownMessage<MorvantaCoreError>(
                          [&] { SecureFileSystem::requireNoSymlinkComponents(url, kBase); }),
                      message("path contains a symbolic link: " + display))
                << c.path;
        } else {
            // Accepted paths return the standardised form: "." dropped, ".." collapsed, trailing
            // slash removed.
            EXPECT_EQ(SecureFileSystem::requireNoSymlinkComponents(url, kBase), t / c.checked)
                << c.path;
        }
    }
}

TEST(SecureFileSystemSymlinks, OpensExactlyThePathItChecked) {
    // a/link/../b is checked as a/b; the kernel would walk it as other/b.
    testing::TempDirectory tmp;
    const fs::path& t = tmp.path();
    makeDirectory(t / "a", 0700);
    makeDirectory(t / "a" / "b", 0700);
    makeDirectory(t / "other", 0700);
    makeDirectory(t / "other" / "inner", 0700);
    makeDirectory(t / "other" / "b", 0700);
    fs::create_directory_symlink(t / "other" / "inner", t / "a" / "link");

    // Arguments: no exact mode, extended ACL not allowed, group/other write rejected.
    const auto fd = SecureFileSystem::openDirectoryFD(t / "a" / "link" / ".." / "b", std::nullopt,
                                                      false, true, kBase);
    struct stat opened {
    }, expected{};
    ASSERT_EQ(::fstat(fd.get(), &opened), 0);
    ASSERT_EQ(::stat((t / "a" / "b").c_str(), &expected), 0);
    // Matching inodes prove the descriptor is a/b; a kernel walk would have reached other/b.
    EXPECT_EQ(opened.st_ino, expected.st_ino);
}

// --- openDirectoryFD and requireDirectory ---

TEST(SecureFileSystemDirectoryRules, OpenDirectoryChecksOwnerKindAndMode) {
    testing::TempDirectory tmp;
    const fs::path& t = tmp.path();
    const struct {
        std::string name;
        mode_t mode;
        // When set, the mode must equal this value.
        std::optional<std::uint16_t> exact;
        bool rejectGroupOrOtherWrite;
        std::string detail;  // empty: accepted
    } cases[] = {
        {"d755", 0755, std::nullopt, true, ""},
        {"d755", 0755, 0700, true, "expected mode 700, got 755: "},
        {"d775", 0775, std::nullopt, true, "directory is writable by group or others: "},
        {"d775", 0775, std::nullopt, false, ""},
        {"d757", 0757, std::nullopt, true, "directory is writable by group or others: "},
        {"d700", 0700, 0700, true, ""},
        {"d711", 0711, 0700, false, "expected mode 700, got 711: "},
    };
    // The same directory name is used by several cases, so each one is created only once.
    for (const auto& c : cases) {
        if (!fs::exists(t / c.name)) {
            makeDirectory(t / c.name, c.mode);
        }
    }
    makeFile(t / "file", 0600);
    // The checks under runAsNobody then see directories of their own; only foreign is created
    // after this.
    testing::giveToUnprivilegedUser(t);
    makeDirectory(t / "foreign", 0755);  // stays root's
    // When this is false, the foreign-owner check is skipped.
    const bool foreignOwner = testing::rootMaySetUp("a directory of another user");

    runAsNobody([&] {
        for (const auto& c : cases) {
            const fs::path url = t / c.name;
            const std::string thrown = thrownMessage<MorvantaCoreError>([&] {
                SecureFileSystem::openDirectoryFD(url, c.exact, false, c.rejectGroupOrOtherWrite,
                                                  kBase);
            });
            EXPECT_EQ(thrown,
                      c.detail.empty() ? "<nothing thrown>" : message(c.detail + url.string()))
                << c.name;
        }
        EXPECT_EQ(
            thrownMessage<MorvantaCoreError>([&] {
                // A regular file fails at open with ENOTDIR, before any owner or mode validation.
                SecureFileSystem::openDirectoryFD(t / "file", std::nullopt, false, true, kBase);
            }),
            message("open directory failed for " + (t / "file").string() + ": Not a directory"));
        if (foreignOwner) {
            EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] {
                          SecureFileSystem::openDirectoryFD(t / "foreign", std::nullopt, false,
                                                            true, kBase);
                      }),
                      message("opened directory failed owner/type validation: " +
                              (t / "foreign").string()));
        }
    });
}

TEST(SecureFileSystemDirectoryRules, RequireDirectoryChecksInItsOrder) {
    testing::TempDirectory tmp;
    const fs::path& t = tmp.path();
    // Mode 055 is printed as three zero-padded octal digits in the expected message.
    makeDirectory(t / "d055", 0055);
    makeDirectory(t / "d775", 0775);
    makeDirectory(t / "d755", 0755);
    makeFile(t / "file", 0600);
    fs::create_directory_symlink(t / "d755", t / "link");
    testing::giveToUnprivilegedUser(t);
    makeDirectory(t / "foreign", 0700);
    const bool foreignOwner = testing::rootMaySetUp("a directory of another user");  // else our own

    // The cases run in the order requireDirectory checks: existence, kind, link, owner, exact
    // mode, then group/other write.
    const struct {
        std::string name;
        std::optional<std::uint16_t> exact;
        bool allowGroupOrOtherWrite;
        std::string detail;
    } cases[] = {
        {"missing", std::nullopt, false, "directory does not exist: "},
        {"file", std::nullopt, false, "not a directory: "},
        {"link", std::nullopt, false, "path contains a symbolic link: "},
        {"foreign", std::nullopt, false, "directory is owned by uid 0: "},
        {"d055", 0700, false, "expected mode 700, got 055: "},
        {"d775", std::nullopt, false, "directory is writable by group or others: "},
        {"d775", std::nullopt, true, ""},
        {"d775", 0775, false, ""},
        {"d755", std::nullopt, false, ""},
    };
    // Fourth argument false: deny-only ACLs are not allowed here.
    runAsNobody([&] {
        for (const auto& c : cases) {
            // Without a root-owned directory, foreign would belong to the caller and pass, so the
            // case is dropped.
            if (c.name == "foreign" && !foreignOwner) {
                continue;
            }
            const fs::path url = t / c.name;
            // The d775 row with exact 0775 passes even though group write is not allowed, so an
            // exact mode stands in for the writable check.
            EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] {
                          SecureFileSystem::requireDirectory(url, c.exact, c.allowGroupOrOtherWrite,
                                                             false, kBase);
                      }),
                      c.detail.empty() ? "<nothing thrown>" : message(c.detail + url.string()))
                << c.name;
        }
    });
}

// --- createDirectoryIfNeeded ---

TEST(SecureFileSystemCreateDirectory, CreatesPrivateDirectoriesAndRepairsNothing) {
    testing::TempDirectory tmp;
    const fs::path& t = tmp.path();
    // existing755 shows that a wrong mode is reported and left as it is.
    makeDirectory(t / "existing755", 0755);
    makeDirectory(t / "target", 0700);
    fs::create_directory_symlink(t / "target", t / "link");
    testing::giveToUnprivilegedUser(t);

    runAsNobody([&] {
        ::umask(0777);  // mkdir alone would give mode 000
        // Getting 0700 under umask 0777 shows that the mode is set explicitly after creation.
        SecureFileSystem::createDirectoryIfNeeded(t / "fresh", kBase);
        EXPECT_EQ(modeOf(t / "fresh"), 0700U);
        // A trailing slash on an existing valid directory is accepted without error.
        SecureFileSystem::createDirectoryIfNeeded(t / "fresh/", kBase);  // found, valid

        EXPECT_EQ(thrownMessage<MorvantaCoreError>(
                      [&] { SecureFileSystem::createDirectoryIfNeeded(t / "existing755", kBase); }),
                  message("expected mode 700, got 755: " + (t / "existing755").string()));
        // The refused directory keeps its 755 mode.
        EXPECT_EQ(modeOf(t / "existing755"), 0755U);

        EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] {
                      // Only the last component is created; a missing parent makes mkdir fail with
                      // ENOENT.
                      SecureFileSystem::createDirectoryIfNeeded(t / "absent" / "child", kBase);
                  }),
                  message("mkdir failed for " + (t / "absent" / "child").string() +
                          ": No such file or directory"));

        EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] {
                      SecureFileSystem::createDirectoryIfNeeded(t / "link" / "new", kBase);
                  }),
                  message("path contains a symbolic link: " + (t / "link" / "new").string()));
        // The link is refused before mkdir runs, so nothing appears in the link's target.
        EXPECT_FALSE(fs::exists(t / "target" / "new"));
    });
}

TEST(SecureFileSystemCreateDirectory, DropsAnInheritedDefaultAcl) {
    testing::TempDirectory tmp;
    if (!aclsSupported(tmp.path())) {
        GTEST_SKIP() << "the temporary file system does not support POSIX ACLs";
    }
    const fs::path parent = tmp.path() / "parent";
    makeDirectory(parent, 0700);
    testing::giveToUnprivilegedUser(tmp.path());
    // A default ACL granting rwx to group, others and a named user would otherwise be inherited by
    // the child as an access ACL.
    ASSERT_TRUE(setAcl({"-d", "-m", "u::rwx,g::rwx,o::rwx,u:root:rwx"}, parent));

    runAsNobody([&] {
        SecureFileSystem::createDirectoryIfNeeded(parent / "child", kBase);
        // The child ends at 0700 with neither an access nor a default ACL attribute.
        EXPECT_EQ(modeOf(parent / "child"), 0700U);
        EXPECT_FALSE(hasAttribute(parent / "child", "system.posix_acl_access"));
        EXPECT_FALSE(hasAttribute(parent / "child", "system.posix_acl_default"));
    });
}

// --- ACLs ---

struct AclCase {
    std::string name;
    std::vector<std::string> setfacl;  // empty: no ACL
    bool extendedAllowed;              // passes requireNoExtendedACL
    // extendedAllowed is true only when there is no ACL. A default ACL with only base entries
    // still counts as extended, yet passes the access-granting check.
    bool denyOnlyAllowed;              // passes requireNoAccessGrantingACL
};

TEST(SecureFileSystemAcl, DenyOnlyEntriesAreToleratedOnlyWhereAsked) {
    testing::TempDirectory tmp;
    if (!aclsSupported(tmp.path())) {
        GTEST_SKIP() << "the temporary file system does not support POSIX ACLs";
    }
    const AclCase cases[] = {
        {"none", {}, true, true},
        {"named-user-read", {"-m", "u:nobody:r"}, false, false},
        {"named-user-deny", {"-m", "u:nobody:---"}, false, true},
        {"named-group-deny", {"-m", "g:nogroup:---"}, false, true},
        {"deny-and-allow", {"-m", "u:nobody:---,g:nogroup:rx"}, false, false},
        {"default-base-only", {"-d", "-m", "u::rwx,g::---,o::---"}, false, true},
        {"default-named-read", {"-d", "-m", "u:nobody:rx"}, false, false},
        {"default-named-deny", {"-d", "-m", "u:nobody:---"}, false, true},
    };
    for (const auto& c : cases) {
        const fs::path dir = tmp.path() / c.name;
        makeDirectory(dir, 0755);  // so that the mask entry of a named entry is not empty
        if (!c.setfacl.empty()) {
            ASSERT_TRUE(setAcl(c.setfacl, dir)) << c.name;
        }
        // Extended ACLs are allowed for this open, so the descriptor exists for every case.
        const auto fd = SecureFileSystem::openDirectoryFD(dir, std::nullopt, true, true, kBase);
        const std::string extended = message("extended ACL is not allowed: " + dir.string());
        const std::string granting =
            message("access-granting extended ACL is not allowed: " + dir.string());
        const std::string none = "<nothing thrown>";

        // The descriptor and path forms of each check must agree on every case.
        EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] {
                      SecureFileSystem::requireNoExtendedACL(fd.get(), dir.string(), kBase);
                  }),
                  c.extendedAllowed ? none : extended)
            << c.name;
        EXPECT_EQ(thrownMessage<MorvantaCoreError>(
                      [&] { SecureFileSystem::requireNoExtendedACL(dir, kBase); }),
                  c.extendedAllowed ? none : extended)
            << c.name;
        EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] {
                      SecureFileSystem::requireNoAccessGrantingACL(fd.get(), dir.string(), kBase);
                  }),
                  c.denyOnlyAllowed ? none : granting)
            << c.name;
        EXPECT_EQ(thrownMessage<MorvantaCoreError>(
                      [&] { SecureFileSystem::requireNoAccessGrantingACL(dir, kBase); }),
                  c.denyOnlyAllowed ? none : granting)
            << c.name;
        // requireDirectory picks the check by allowDenyOnlyACL.
        EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] {
                      // Fourth argument true selects the deny-only check, so this follows
                      // denyOnlyAllowed.
                      SecureFileSystem::requireDirectory(dir, std::nullopt, false, true, kBase);
                  }),
                  c.denyOnlyAllowed ? none : granting)
            << c.name;
        EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] {
                      // With extended ACLs not allowed, the open applies the stricter check and
                      // follows extendedAllowed.
                      SecureFileSystem::openDirectoryFD(dir, std::nullopt, false, true, kBase);
                  }),
                  c.extendedAllowed ? none : extended)
            << c.name;
    }
}

TEST(SecureFileSystemAcl, PathFormsLookAtALinkNotItsTarget) {
    testing::TempDirectory tmp;
    if (!aclsSupported(tmp.path())) {
        GTEST_SKIP() << "the temporary file system does not support POSIX ACLs";
    }
    makeDirectory(tmp.path() / "target", 0700);
    ASSERT_TRUE(setAcl({"-m", "u:nobody:rwx"}, tmp.path() / "target"));
    fs::create_directory_symlink(tmp.path() / "target", tmp.path() / "link");
    // Neither call throws, so the path forms inspect the link itself and never see the target's
    // ACL.
    SecureFileSystem::requireNoExtendedACL(tmp.path() / "link", kBase);
    SecureFileSystem::requireNoAccessGrantingACL(tmp.path() / "link", kBase);
    // A missing object has no ACL.
    SecureFileSystem::requireNoExtendedACL(tmp.path() / "missing", kBase);
    // Any other failure to read is reported, not taken for "no ACL".
    makeFile(tmp.path() / "file", 0600);
    // A path below a regular file fails with ENOTDIR, which is reported instead of being treated
    // like a missing object.
    const fs::path below = tmp.path() / "file" / "below";
    const std::string failed =
        message("ACL inspection failed for " + below.string() + ": Not a directory");
    EXPECT_EQ(thrownMessage<MorvantaCoreError>(
                  [&] { SecureFileSystem::requireNoExtendedACL(below, kBase); }),
              failed);
    EXPECT_EQ(thrownMessage<MorvantaCoreError>(
                  [&] { SecureFileSystem::requireNoAccessGrantingACL(below, kBase); }),
              failed);
}

TEST(SecureFileSystemAcl, ClearingRemovesAccessAndDefaultAcl) {
    testing::TempDirectory tmp;
    if (!aclsSupported(tmp.path())) {
        GTEST_SKIP() << "the temporary file system does not support POSIX ACLs";
    }
    const fs::path dir = tmp.path() / "dir";
    makeDirectory(dir, 0700);
    // The directory gets both an access and a default ACL, and the file gets only an access ACL.
    ASSERT_TRUE(setAcl({"-m", "u:nobody:rwx"}, dir));
    ASSERT_TRUE(setAcl({"-d", "-m", "u:nobody:rwx"}, dir));
    const fs::path file = tmp.path() / "file";
    makeFile(file, 0600);
    ASSERT_TRUE(setAcl({"-m", "g:nogroup:rw"}, file));

    // The same descriptor-based clear is used on a directory and a regular file; the file has no
    // default ACL, and clearing still succeeds.
    for (const fs::path& path : {dir, file}) {
        // Opened as the current user, not under runAsNobody.
        platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd.valid());
        SecureFileSystem::clearExtendedACL(fd.get(), path.string(), kBase);
        EXPECT_FALSE(hasAttribute(path, "system.posix_acl_access")) << path;
        EXPECT_FALSE(hasAttribute(path, "system.posix_acl_default")) << path;
        // Checking through the same descriptor confirms that the extended ACL is gone.
        SecureFileSystem::requireNoExtendedACL(fd.get(), path.string(), kBase);
        // Clearing what is already clear is not an error.
        SecureFileSystem::clearExtendedACL(fd.get(), path.string(), kBase);
    }
}

// --- requireRegularExecutable ---

TEST(SecureFileSystemExecutable, OnlyPlainExecutablesInsideTheBundle) {
    testing::TempDirectory tmp;
    const fs::path& t = tmp.path();
    const fs::path bundle = t / "Foo.app";
    fs::create_directories(bundle / "Contents" / "MacOS" / "dir");
    // Foo.app2 shares the text prefix "Foo.app" but lies outside the bundle, so containment cannot
    // rest on string comparison.
    fs::create_directories(t / "Foo.app2" / "Contents" / "MacOS");
    makeFile(bundle / "Contents" / "MacOS" / "foo", 0755);
    makeFile(bundle / "Contents" / "MacOS" / "plain", 0644);
    makeFile(t / "Foo.app2" / "Contents" / "MacOS" / "foo", 0755);
    fs::create_symlink(bundle / "Contents" / "MacOS" / "foo",
                       bundle / "Contents" / "MacOS" / "link");
    fs::create_directory_symlink(bundle / "Contents", bundle / "Linked");
    testing::giveToUnprivilegedUser(t);

    const std::string unsafe = "Unsafe bundle member: ";
    const struct {
        std::string path;
        std::string prefix;  // empty: accepted
    } cases[] = {
        {"Foo.app/Contents/MacOS/foo", ""},
        {"Foo.app/./Contents/MacOS/foo", ""},
        {"Foo.app2/Contents/MacOS/foo", unsafe},
        {"Foo.app/../Foo.app2/Contents/MacOS/foo", unsafe},
        {"Foo.app/Contents/MacOS/link", unsafe},
        {"Foo.app/Linked/MacOS/foo", unsafe},
        {"Foo.app/Contents/MacOS/dir", unsafe},
        {"Foo.app/Contents/MacOS/missing", unsafe},
        {"Foo.app", unsafe},
        {"Foo.app/Contents/MacOS/plain", "Bundle member is not executable: "},
    };
    runAsNobody([&] {
        for (const auto& c : cases) {
            const fs::path executable = t / c.path;
            if (c.prefix.empty()) {
                // The returned identity must equal device, inode, size and modification seconds as
                // stat reports them for the same file.
                const FileIdentity identity =
                    SecureFileSystem::requireRegularExecutable(executable, bundle);
                struct stat status {};
                ASSERT_EQ(::stat(executable.c_str(), &status), 0);
                EXPECT_EQ(identity, (FileIdentity{status.st_dev, status.st_ino, status.st_size,
                                                  status.st_mtim.tv_sec}))
                    << c.path;
            } else {
                EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] {
                              SecureFileSystem::requireRegularExecutable(executable, bundle);
                          }),
                          c.prefix + executable.string() + ".")
                    << c.path;
            }
        }
    });
}

}  // namespace
}  // namespace morvanta
