/*
 * Tests removeTree through a fixture that opens the temporary directory as the parent descriptor.
 * The cases cover a deep tree holding a fifo, a link to "/" and directories stripped of
 * permissions, removed by an unprivileged user; names refused at the top (a link, a file, "..", a
 * name with a slash), where nothing may change; and a bind mount of the same file system inside
 * the tree, which must stop the removal with its contents intact.
 */
#include "platform/DirectoryTreeRemoval.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/UniqueFd.h"
#include "testing/ChildProcess.h"
#include "testing/FileInspection.h"
#include "testing/TempDirectory.h"

namespace morvanta::platform {
namespace {

namespace fs = std::filesystem;
using morvanta::testing::readFileContents;

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// lstat reports a link as present in itself, whether or not its target exists.
bool isPresent(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

class TreeRemoval : public ::testing::Test {
protected:
    void SetUp() override {
        // An ASSERT failure here ends the test before its body runs.
        parent_.reset(::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(parent_);
    }
    int remove(const std::string& name) const {
        return DirectoryTreeRemoval::removeTree(parent_.get(), name);
    }

    morvanta::testing::TempDirectory dir_;
    UniqueFd parent_;
};

TEST_F(TreeRemoval, RemovesEveryKindOfEntryAndDeepNesting) {
    const fs::path tree = dir_.path() / "tree";
    fs::path deep = tree;
    // 200 levels stays below the removal's depth limit of 512, while still needing one open
    // descriptor per level.
    for (int level = 0; level < 200; ++level) {
        deep /= "d";
    }
    ASSERT_TRUE(fs::create_directories(deep));
    writeFile(deep / "file", "x");
    ASSERT_EQ(::mkfifo((tree / "fifo").c_str(), 0600), 0);
    // The removal must unlink this link and leave "/" alone; the check that "/" is still present
    // confirms nothing was followed.
    fs::create_symlink("/", tree / "root-link");
    // Read-only and unsearchable directories, as package caches leave them; the removal
    // runs as an ordinary user, for whom permissions apply.
    ASSERT_EQ(::chmod((tree / "d" / "d").c_str(), 0555), 0);
    ASSERT_EQ(::chmod((tree / "d").c_str(), 0), 0);
    morvanta::testing::giveToUnprivilegedUser(dir_.path());
    // The child's own EXPECTs decide outcome.passed(). The parent is reopened inside the child, so
    // the removal runs on a descriptor that the unprivileged user opened.
    const auto outcome = morvanta::testing::runAsNobody([&] {
        const UniqueFd parent(
            ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(parent);
        EXPECT_EQ(DirectoryTreeRemoval::removeTree(parent.get(), "tree"), 0);
    });
    EXPECT_TRUE(outcome.passed());
    EXPECT_FALSE(isPresent(tree));
    EXPECT_TRUE(isPresent("/"));
}

TEST_F(TreeRemoval, RefusesALinkOrAFileAsTheTopAndTouchesNothing) {
    const fs::path target = dir_.path() / "target";
    ASSERT_TRUE(fs::create_directories(target / "inside"));
    fs::create_directory_symlink(target, dir_.path() / "link");
    writeFile(dir_.path() / "file", "x");

    // fstatat without following sees the link itself, which is not a directory, so the link is
    // refused and its target is not entered.
    EXPECT_EQ(remove("link"), ENOTDIR);
    EXPECT_EQ(remove("file"), ENOTDIR);
    // Rejected by the name checks, before any file system call.
    EXPECT_EQ(remove(".."), EINVAL);
    EXPECT_EQ(remove("target/inside"), EINVAL);
    EXPECT_TRUE(isPresent(target / "inside"));
    EXPECT_TRUE(isPresent(dir_.path() / "link"));
    EXPECT_TRUE(isPresent(dir_.path() / "file"));
}

TEST_F(TreeRemoval, BindMountOfTheSameFileSystemIsNeitherEnteredNorRemoved) {
    // A bind mount keeps the device number of what it shows, so only the mount itself
    // tells that the walk would leave the tree there.
    const fs::path outside = dir_.path() / "outside";
    ASSERT_TRUE(fs::create_directories(outside / "nested"));
    writeFile(outside / "nested" / "precious.txt", "keep me");
    const fs::path mountPoint = dir_.path() / "tree" / "cache" / "bound";
    ASSERT_TRUE(fs::create_directories(mountPoint));
    writeFile(dir_.path() / "tree" / "cache" / "plain.txt", "x");
    // Without root the test returns early and checks nothing.
    if (!morvanta::testing::rootMaySetUp("a bind mount")) {
        return;
    }
    if (::mount(outside.c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "cannot bind-mount here";
    }
    // The guard's destructor runs on every exit after a successful mount, failed expectations
    // included, so the bind mount never outlives the test.
    struct Unmount {
        fs::path place;
        ~Unmount() { ::umount2(place.c_str(), MNT_DETACH); }
    } unmount{mountPoint};

    // Only a nonzero result is checked, because entries are visited in no set order and plain.txt
    // may or may not be gone by the time the mount is met.
    EXPECT_NE(remove("tree"), 0);
    EXPECT_EQ(readFileContents(outside / "nested" / "precious.txt"), "keep me");
    // The file must survive both under its own path and as seen through the mount.
    EXPECT_EQ(readFileContents(mountPoint / "nested" / "precious.txt"), "keep me");
}

}  // namespace
}  // namespace morvanta::platform
