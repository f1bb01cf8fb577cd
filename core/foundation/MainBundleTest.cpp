#include "core/foundation/MainBundle.h"

#include <gtest/gtest.h>

namespace morvanta {
namespace {

namespace fs = std::filesystem;

TEST(MainBundle, ResourcesAreBesideTheProgramsFolder) {
    EXPECT_EQ(bundleResourcesDirectory("/opt/Morvanta.app/Contents/MacOS/Morvanta"),
              fs::path("/opt/Morvanta.app/Contents/Resources"));
    // The running program is found through /proc, so its resources are too.
    const auto self = runningExecutable();
    ASSERT_TRUE(self);
    EXPECT_EQ(mainBundleResource("xray"), bundleResourcesDirectory(*self) / "xray");
}

}  // namespace
}  // namespace morvanta
