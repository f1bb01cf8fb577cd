/*
 * Tests the update presentation against a fake controller whose fields are set directly. It covers
 * the banner's two conditions, deferring that hides only the banner, the status and check button,
 * the unknown-version marker, and the last-check line.
 */
#include "app/presentation/UpdatePresentation.h"

#include <gtest/gtest.h>

#include "testing/app/UpdateControllerDoubles.h"

namespace morvanta {
namespace {

using testing::FakeUpdateController;
using testing::sampleUpdateRelease;

TEST(UpdatePresentationTest, TheBannerNeedsBothItsSwitchAndARelease) {
    FakeUpdateController updates;
    // A fresh fake shows no banner because it offers no release.
    EXPECT_EQ(updateBanner(updates), std::nullopt);
    // Shown without a release: still nothing.
    updates.fields.bannerVisible.set(true);
    EXPECT_EQ(updateBanner(updates), std::nullopt);
    updates.offer(sampleUpdateRelease());
    EXPECT_EQ(updateBanner(updates), AppUpdateBannerPresentation{"1.4.0"});
}

TEST(UpdatePresentationTest, LaterHidesTheBannerWhileTheGroupStillOffersTheRelease) {
    FakeUpdateController updates;
    updates.offer(sampleUpdateRelease());
    // Deferring hides the banner, while the group below still shows the offered version and notes.
    updates.deferUpdate();
    EXPECT_EQ(updateBanner(updates), std::nullopt);
    const AppUpdateSettingsPresentation shown = updateSettings(updates);
    ASSERT_TRUE(shown.release);
    EXPECT_EQ(shown.release->version, "1.4.0");
    EXPECT_EQ(shown.release->notes, sampleUpdateRelease().notes);
}

TEST(UpdatePresentationTest, StatusAndCheckButtonFollowTheController) {
    struct Case {
        bool canCheck;
        bool checking;
        const char* status;
        bool enabled;
    };
    // A running check replaces the status with the progress text and disables the button. When no
    // checks are possible, the button is disabled regardless.
    const Case cases[] = {
        {true, false, AppUpdateStatus::upToDate, true},
        {true, true, kCheckingForUpdatesStatus, false},
        // No feed configured, or a malformed running version.
        {false, false, AppUpdateStatus::unavailable, false},
    };
    for (const Case& each : cases) {
        FakeUpdateController updates;
        updates.checksPossible = each.canCheck;
        updates.fields.status.set(each.canCheck ? AppUpdateStatus::upToDate : AppUpdateStatus::unavailable);
        updates.fields.isChecking.set(each.checking);
        const AppUpdateSettingsPresentation shown = updateSettings(updates);
        EXPECT_EQ(shown.status, each.status);
        EXPECT_EQ(shown.checkEnabled, each.enabled);
        // The fake's default version, which the other fields leave unchanged.
        EXPECT_EQ(shown.currentVersion, "1.0.0");
    }
}

TEST(UpdatePresentationTest, OnlyTheUnknownMarkerIsShownAsACatalogText) {
    // Only the exact marker sets the flag; an ordinary version is shown as itself.
    for (const auto& [version, unknown] : {std::pair{"1.0.0", false}, std::pair{kUnknownAppVersion, true}}) {
        FakeUpdateController updates;
        updates.version = version;
        EXPECT_EQ(updateSettings(updates).currentVersionUnknown, unknown) << version;
    }
}

TEST(UpdatePresentationTest, NoLastCheckLineBeforeAFirstSuccess) {
    FakeUpdateController updates;
    EXPECT_EQ(updateSettings(updates).lastChecked, std::nullopt);
    // A fresh controller has offered nothing, so the group shows no release either.
    EXPECT_EQ(updateSettings(updates).release, std::nullopt);
    const std::chrono::system_clock::time_point checked{std::chrono::seconds(1'780'306'860)};
    // Once a time is set, it passes through to the group unchanged.
    updates.fields.lastChecked.set(checked);
    EXPECT_EQ(updateSettings(updates).lastChecked, checked);
}

}  // namespace
}  // namespace morvanta
