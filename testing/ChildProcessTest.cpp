#include "testing/ChildProcess.h"

#include "testing/FileInspection.h"
#include "testing/ScopedEnvironmentVariable.h"
#include "testing/TempDirectory.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

namespace morvanta::testing {
namespace {

namespace fs = std::filesystem;

// CI runs again as root only the tests its list names, so a root-only case a user's run passes
// over must reach the list under the name CTest gives the test, and a list that cannot be
// written must fail the test rather than leave the case run nowhere.
TEST(RootMaySetUp, ListsTheTestForCIUnderItsFullName) {
    const TempDirectory folder;
    giveToUnprivilegedUser(folder.path());
    const auto list = folder.path() / "root-only";
    const ScopedEnvironmentVariable variable(kRootOnlyListVariable, list.string());
    // As the unprivileged user (root drops to it), as a user's run is.
    const ChildOutcome outcome = runAsNobody([] {
        EXPECT_FALSE(rootMaySetUp("a file of another user"));
        EXPECT_FALSE(rootMaySetUp("a socket of another user"));
    });
    EXPECT_TRUE(outcome.passed()) << ::testing::PrintToString(outcome.failures);
    const std::string name = "RootMaySetUp.ListsTheTestForCIUnderItsFullName\n";
    EXPECT_EQ(readFileContents(list), name + name);

    const fs::path unwritable = folder.path() / "gone" / "list";
    const ScopedEnvironmentVariable nowhere(kRootOnlyListVariable, unwritable.string());
    const std::string failure = "cannot add this test to " + unwritable.string() + ": No such file or directory";
    const ChildOutcome unlisted = runAsNobody([&] {
        ::testing::TestPartResultArray results;
        {
            const ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            (void)rootMaySetUp("a file of another user");
        }
        ASSERT_EQ(results.size(), 2);
        EXPECT_TRUE(results.GetTestPartResult(0).nonfatally_failed());
        EXPECT_EQ(results.GetTestPartResult(0).message(), "Failed\n" + failure);
        EXPECT_TRUE(results.GetTestPartResult(1).skipped());
    });
    EXPECT_TRUE(unlisted.passed()) << ::testing::PrintToString(unlisted.failures);
}

}  // namespace
}  // namespace morvanta::testing
