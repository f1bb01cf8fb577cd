/*
 * Tests DirectoryStream against a real temporary directory, through a fixture that compares the
 * number of open descriptors before and after each test, so a descriptor the stream leaks or fails
 * to close makes TearDown fail. The first test lists a large directory twice through "." of one
 * caller descriptor, and checks the names, the clean end of the stream and that the caller's
 * offset never moved. The second checks that a file, a link and a missing name are refused with
 * the expected errno, and that adopt closes a descriptor it cannot stream.
 */
#include "platform/DirectoryStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "testing/ChildProcess.h"
#include "testing/TempDirectory.h"

namespace morvanta::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::UnorderedElementsAreArray;

class DirectoryStreamTest : public ::testing::Test {
protected:
    // Taken in SetUp, after the fixture's members exist, so only descriptors the test body leaves
    // open can make the two counts differ.
    void SetUp() override { descriptorsBefore_ = morvanta::testing::openDescriptorCount(); }
    void TearDown() override {
        EXPECT_EQ(morvanta::testing::openDescriptorCount(), descriptorsBefore_);
    }

    morvanta::testing::TempDirectory dir_;
    int descriptorsBefore_ = 0;
};

TEST_F(DirectoryStreamTest, ListsEveryEntryButTheDotsAndLeavesTheCallersDescriptorAlone) {
    std::vector<std::string> expected;
    // Enough names to take several reads of the kernel's directory buffer.
    for (int i = 0; i < 1500; ++i) {
        // Long names make each entry large. For example, "file-1499-" plus 40 x's is 50
        // characters, so fewer entries fit in each read.
        const std::string name = "file-" + std::to_string(i) + "-" + std::string(40, 'x');
        std::ofstream(dir_.path() / name) << i;
        expected.push_back(name);
    }
    fs::create_directory(dir_.path() / "sub");
    // A link to "/" must be listed as a name of its own and never followed.
    fs::create_symlink("/", dir_.path() / "link");
    expected.insert(expected.end(), {"sub", "link"});

    const UniqueFd directory(::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(directory);
    // The second pass would list nothing if the first had advanced the caller's descriptor, so two
    // full listings show that "." was read through a separate descriptor.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        auto stream = DirectoryStream::openAt(directory.get(), ".");
        ASSERT_TRUE(stream);
        std::vector<std::string> names;
        EXPECT_EQ(stream->readAllNames(names), 0);
        EXPECT_THAT(names, UnorderedElementsAreArray(expected));
        // After readAllNames the stream is at its end: next() is absent and error() stays 0, which
        // tells the end apart from a failed read.
        EXPECT_FALSE(stream->next());
        EXPECT_EQ(stream->error(), 0);
    }
    // Offset 0 shows that the caller's descriptor itself was never read.
    EXPECT_EQ(::lseek(directory.get(), 0, SEEK_CUR), 0);

    // Entries are opened relative to the stream's own descriptor.
    auto sub = DirectoryStream::openAt(AT_FDCWD, dir_.path().c_str());
    ASSERT_TRUE(sub);
    struct stat status {};
    // The lookup resolves relative to the stream's descriptor, and AT_SYMLINK_NOFOLLOW keeps it
    // from following anything.
    EXPECT_EQ(::fstatat(sub->descriptor(), "sub", &status, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
}

TEST_F(DirectoryStreamTest, RefusesWhatIsNoDirectoryAndClosesWhatItWasGiven) {
    std::ofstream(dir_.path() / "file") << "x";
    fs::create_directory_symlink(dir_.path(), dir_.path() / "link");
    const UniqueFd directory(::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(directory);

    struct Case {
        const char* name;
        std::set<int> errors;
    };
    const std::vector<Case> cases{
        {"file", {ENOTDIR}},
        {"link", {ELOOP, ENOTDIR}},  // a final link is never followed
        {"missing", {ENOENT}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared so that a value left over from an earlier call cannot satisfy the check below.
        errno = 0;
        EXPECT_FALSE(DirectoryStream::openAt(directory.get(), c.name));
        EXPECT_TRUE(c.errors.count(errno)) << errno;
    }

    // A descriptor that names no directory is closed all the same.
    const int file = ::open((dir_.path() / "file").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    EXPECT_FALSE(DirectoryStream::adopt(UniqueFd(file)));
    EXPECT_EQ(errno, ENOTDIR);
    // F_GETFD fails on a closed descriptor, so -1 shows that adopt closed the one it was given
    // even though it refused it.
    EXPECT_EQ(::fcntl(file, F_GETFD), -1);
    // An empty UniqueFd is refused as well.
    EXPECT_FALSE(DirectoryStream::adopt(UniqueFd()));
}

}  // namespace
}  // namespace morvanta::platform
