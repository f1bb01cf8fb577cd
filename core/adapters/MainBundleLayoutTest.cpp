/*
 * Checks the bundle the build lays out against what the running program expects. Its Info.plist
 * names the bundle identifier, the executable and the version. The guardian helper must be an
 * executable regular file in the resources directory derived from the executable's path.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "core/adapters/InfoPlist.h"
#include "core/foundation/MainBundle.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;

// The bundle this build lays out is the one the running program resolves its parts in.
TEST(MainBundleLayout, TheBuildsBundleHoldsItsInfoPlistAndTheGuardian) {
    const fs::path bundle = MORVANTA_BUNDLE_DIR;
    const InfoPlist info = InfoPlist::read(bundle / "Contents" / "Info.plist");
    EXPECT_EQ(info.string("CFBundleIdentifier"), std::string(kMainBundleIdentifier));
    EXPECT_EQ(info.string("CFBundleExecutable"), "Morvanta");
    EXPECT_EQ(info.string("CFBundleShortVersionString"), MORVANTA_VERSION);
    const auto build = info.string("CFBundleVersion");
    ASSERT_TRUE(build);
    EXPECT_FALSE(build->empty());
    // The build number must be digits only: find_first_not_of gives npos only when every character
    // is a digit.
    EXPECT_EQ(build->find_first_not_of("0123456789"), std::string::npos) << *build;

    const fs::path resources =
        bundleResourcesDirectory(bundle / "Contents" / "MacOS" / *info.string("CFBundleExecutable"));
    struct stat guardian {};
    // lstat does not follow symbolic links, so a link in place of the helper fails S_ISREG.
    ASSERT_EQ(::lstat((resources / "morvanta-xray-guardian").c_str(), &guardian), 0);
    EXPECT_TRUE(S_ISREG(guardian.st_mode));
    EXPECT_EQ(guardian.st_mode & 0111, 0111u);
}

}  // namespace
}  // namespace morvanta
