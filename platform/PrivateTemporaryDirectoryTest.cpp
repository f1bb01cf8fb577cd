/*
 * Checks that PrivateTemporaryDirectory creates an empty, owner-only directory under the given
 * parent, named with the given prefix and a dash, and that leaving its scope removes it with
 * nested contents without following a link out of the tree. A missing parent throws
 * std::system_error.
 */
#include "platform/PrivateTemporaryDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <system_error>

#include "testing/TempDirectory.h"

namespace morvanta::platform {
namespace {

// The directory is private and empty, and goes away with what was left in it, without
// following a link out of the tree.
TEST(PrivateTemporaryDirectoryTest, IsPrivateAndRemovedWithItsContents) {
    testing::TempDirectory parent;
    const auto outside = parent.path() / "outside";
    std::filesystem::create_directory(outside);
    std::ofstream(outside / "kept") << "kept";
    std::filesystem::path made;
    {
        const PrivateTemporaryDirectory directory(parent.path(), "morvanta-home");
        made = directory.path();
        EXPECT_EQ(made.parent_path(), parent.path());
        // rfind from position 0 returns 0 only when the name starts with the prefix.
        EXPECT_EQ(made.filename().string().rfind("morvanta-home-", 0), 0U);
        struct stat status {};
        ASSERT_EQ(::stat(made.c_str(), &status), 0);
        // Masking with 07777 also keeps the setuid, setgid and sticky bits, so none of them may be
        // set.
        EXPECT_EQ(status.st_mode & 07777, 0700U);
        EXPECT_TRUE(std::filesystem::is_empty(made));
        std::filesystem::create_directories(made / "cache" / "deep");
        std::ofstream(made / "cache" / "deep" / "file") << "x";
        // If removal followed this link, "kept" outside would be deleted too.
        std::filesystem::create_directory_symlink(outside, made / "link");
    }
    EXPECT_FALSE(std::filesystem::exists(made));
    EXPECT_TRUE(std::filesystem::exists(outside / "kept"));

    EXPECT_THROW(PrivateTemporaryDirectory(parent.path() / "missing", "x"), std::system_error);
}

}  // namespace
}  // namespace morvanta::platform
