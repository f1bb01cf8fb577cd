/*
 * Tests listDirectoryNames on a temporary directory: hidden files and subdirectories are listed,
 * the caller's descriptor stays open and unmoved, and a regular file or -1 gives ENOTDIR or EBADF.
 */
#include "platform/DirectoryListing.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/UniqueFd.h"
#include "testing/TempDirectory.h"

namespace morvanta::platform {
namespace {

TEST(DirectoryListing, ListsEveryNameButDotAndDotDot) {
    const testing::TempDirectory temp;
    std::ofstream(temp.path() / "a.txt") << "a";
    std::ofstream(temp.path() / ".hidden") << "h";
    std::filesystem::create_directory(temp.path() / "sub");
    const UniqueFd fd(::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd);

    // Starts with a stale name so the check proves the output is cleared first.
    std::vector<std::string> names = {"stale"};
    ASSERT_EQ(listDirectoryNames(fd.get(), names), 0);
    // Sorted because the file system gives names in no fixed order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "a.txt", "sub"}));
    // The caller's descriptor is neither moved nor closed: a second listing sees it all.
    std::vector<std::string> again;
    ASSERT_EQ(listDirectoryNames(fd.get(), again), 0);
    EXPECT_EQ(again.size(), 3U);
    // F_GETFD returns -1 only if the descriptor had been closed.
    EXPECT_NE(::fcntl(fd.get(), F_GETFD), -1);
}

TEST(DirectoryListing, ReportsTheErrorOfSomethingThatIsNotADirectory) {
    const testing::TempDirectory temp;
    std::ofstream(temp.path() / "file") << "x";
    const UniqueFd fd(::open((temp.path() / "file").c_str(), O_RDONLY | O_CLOEXEC));
    std::vector<std::string> names;
    EXPECT_EQ(listDirectoryNames(fd.get(), names), ENOTDIR);
    EXPECT_EQ(listDirectoryNames(-1, names), EBADF);
    // Both calls fail before any read, so nothing was appended.
    EXPECT_TRUE(names.empty());
}

}  // namespace
}  // namespace morvanta::platform
