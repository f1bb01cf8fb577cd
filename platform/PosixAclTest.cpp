/*
 * Sets ACLs through libacl, independently of the code under test, on fresh files and directories
 * in a temporary directory. It then checks that both readers give the same summary, that the
 * no-follow reader looks at a link itself and accepts a missing path, and that clearAcl removes
 * both ACLs while keeping the mode. A bad descriptor must come back as EBADF. Because setAcl
 * asserts success, these tests need ACL support wherever the temporary directory lives.
 */
#include "platform/PosixAcl.h"

#include "platform/UniqueFd.h"
#include "testing/TempDirectory.h"

#include <gtest/gtest.h>

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace morvanta::platform {
namespace {

namespace fs = std::filesystem;
using morvanta::testing::TempDirectory;

// Sets one ACL of `path` from its short text form through libacl, independently of the
// code under test.
void setAcl(const fs::path& path, acl_type_t type, const std::string& text) {
    acl_t acl = ::acl_from_text(text.c_str());
    ASSERT_NE(acl, nullptr) << text;
    const int result = ::acl_set_file(path.c_str(), type, acl);
    // errno is saved before acl_free runs, so the failure message shows the error from
    // acl_set_file.
    const int error = errno;
    ::acl_free(acl);
    ASSERT_EQ(result, 0) << text << ": errno " << error;
}

// Returns -1 when libacl cannot read the ACL. After clearAcl, a directory's missing default ACL
// reads as an empty ACL, which the clearing test expects to count 0.
int entryCount(const fs::path& path, acl_type_t type) {
    acl_t acl = ::acl_get_file(path.c_str(), type);
    if (acl == nullptr) {
        return -1;
    }
    const int count = ::acl_entries(acl);
    ::acl_free(acl);
    return count;
}

UniqueFd openPath(const fs::path& path) {
    // EXPECT rather than ASSERT, because the helper must still return. An invalid descriptor is
    // passed on and fails the later checks.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(fd) << path;
    return fd;
}

class PosixAclTest : public ::testing::Test {
protected:
    // Each call writes one byte, so reusing a name truncates and rewrites the same file.
    [[nodiscard]] fs::path file(const std::string& name) const {
        const fs::path path = dir_.path() / name;
        std::ofstream(path) << "x";
        return path;
    }

    [[nodiscard]] fs::path directory(const std::string& name) const {
        const fs::path path = dir_.path() / name;
        fs::create_directory(path);
        return path;
    }

    [[nodiscard]] fs::path path(const std::string& name) const { return dir_.path() / name; }

private:
    TempDirectory dir_;
};

TEST_F(PosixAclTest, ReportsWhatTheAccessAndDefaultAclsHold) {
    struct Case {
        std::string name;
        bool isDirectory;
        std::string access;       // empty: leave the mode alone
        std::string defaultAcl;   // empty: no default ACL
        bool extended;
        bool grantsAccess;
    };
    // Each case gets its own object named after it. Default ACLs are set only on directories, and
    // a named entry always comes with the mask the ACL text requires.
    const std::vector<Case> cases = {
        {"plain-file", false, "", "", false, false},
        {"plain-directory", true, "", "", false, false},
        {"base-entries-only", false, "u::rw-,g::r--,o::---", "", false, false},
        {"named-user", false, "u::rw-,u:65534:r--,g::---,m::r--,o::---", "", true, true},
        {"named-group", false, "u::rw-,g::---,g:65534:-w-,m::rw-,o::---", "", true, true},
        {"named-user-nothing", false, "u::rw-,u:65534:---,g::r--,m::r--,o::---", "", true, false},
        {"default-base-only", true, "", "u::rwx,g::r-x,o::---", true, false},
        {"default-named-user", true, "", "u::rwx,u:65534:r-x,g::---,m::r-x,o::---", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = c.isDirectory ? directory(c.name) : file(c.name);
        if (!c.access.empty()) {
            setAcl(target, ACL_TYPE_ACCESS, c.access);
        }
        if (!c.defaultAcl.empty()) {
            setAcl(target, ACL_TYPE_DEFAULT, c.defaultAcl);
        }
        const UniqueFd fd = openPath(target);
        // Both readers inspect the same object and must agree on every field.
        for (const AclSummary& summary : {inspectAcl(fd.get()), inspectAclNoFollow(target)}) {
            EXPECT_EQ(summary.error, 0);
            EXPECT_EQ(summary.extended, c.extended);
            EXPECT_EQ(summary.grantsAccess, c.grantsAccess);
        }
    }
}

TEST_F(PosixAclTest, NoFollowLooksAtTheLinkAndAcceptsAMissingPath) {
    const fs::path target = file("target");
    setAcl(target, ACL_TYPE_ACCESS, "u::rw-,u:65534:rw-,g::---,m::rw-,o::---");
    // The link is created after the target's ACL is set. lgetxattr reads the link itself, so
    // neither flag is set even though the target grants access.
    fs::create_symlink(target, path("link"));

    const AclSummary viaLink = inspectAclNoFollow(path("link").string());
    EXPECT_EQ(viaLink.error, 0);
    EXPECT_FALSE(viaLink.extended);
    EXPECT_FALSE(viaLink.grantsAccess);

    const AclSummary missing = inspectAclNoFollow(path("missing").string());
    EXPECT_EQ(missing.error, 0);
    EXPECT_FALSE(missing.extended);
}

TEST_F(PosixAclTest, ClearingRemovesBothAclsAndKeepsTheMode) {
    const fs::path dir = directory("shared");
    setAcl(dir, ACL_TYPE_ACCESS, "u::rwx,u:65534:rwx,g::r-x,m::r-x,o::---");
    setAcl(dir, ACL_TYPE_DEFAULT, "u::rwx,g:65534:rwx,g::---,m::rwx,o::---");
    struct stat before {};
    ASSERT_EQ(::stat(dir.c_str(), &before), 0);
    const UniqueFd fd = openPath(dir);
    // This precondition guards against a pass where no ACL was ever set.
    ASSERT_TRUE(inspectAcl(fd.get()).extended);

    EXPECT_EQ(clearAcl(fd.get()), 0);

    const AclSummary after = inspectAcl(fd.get());
    EXPECT_EQ(after.error, 0);
    EXPECT_FALSE(after.extended);
    EXPECT_FALSE(after.grantsAccess);
    // With no access attribute left, libacl builds the ACL from the mode, giving exactly three
    // entries.
    EXPECT_EQ(entryCount(dir, ACL_TYPE_ACCESS), 3);  // owner, group, other from the mode
    EXPECT_EQ(entryCount(dir, ACL_TYPE_DEFAULT), 0);
    struct stat status {};
    ASSERT_EQ(::stat(dir.c_str(), &status), 0);
    // The permission and special bits must be unchanged by removing the attributes.
    EXPECT_EQ(status.st_mode & 07777, before.st_mode & 07777);

    // Nothing left to clear is not a failure.
    EXPECT_EQ(clearAcl(fd.get()), 0);
    // A file that never had an ACL is also cleared without error.
    const UniqueFd plain = openPath(file("plain"));
    EXPECT_EQ(clearAcl(plain.get()), 0);
    EXPECT_FALSE(inspectAcl(plain.get()).extended);
}

TEST_F(PosixAclTest, ReportsABadDescriptor) {
    // -1 is never a valid descriptor, so both calls must fail with EBADF.
    EXPECT_EQ(inspectAcl(-1).error, EBADF);
    EXPECT_EQ(clearAcl(-1), EBADF);
}

}  // namespace
}  // namespace morvanta::platform
