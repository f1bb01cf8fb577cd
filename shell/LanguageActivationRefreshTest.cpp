#include "shell/LanguageActivationRefresh.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/TempDirectory.h"

namespace morvanta {
namespace {

// Becoming the active application re-reads the preferred languages (the desktop announces
// no change of them; the program's own list never changes, this one does); staying active,
// or becoming inactive, reads nothing.
TEST(LanguageActivationRefreshTest, BecomingActiveResolvesTheLanguageAgain) {
    testing::TempDirectory directory;
    PreferencesStore store(directory.path() / "preferences.json");
    std::vector<std::string> preferred = {"en-US"};
    int asked = 0;
    AppLanguageController controller(store, [&] {
        ++asked;
        return preferred;
    });
    QtApplicationActivity activity;
    const LanguageActivationRefresh refresh(controller, activity);
    activity.applicationStateChanged(Qt::ApplicationInactive);
    const int askedAtStart = asked;

    preferred = {"ru-RU"};
    activity.applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_EQ(asked, askedAtStart);
    EXPECT_EQ(controller.resolved(), AppLanguage::english);

    activity.applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(asked, askedAtStart + 1);
    EXPECT_EQ(controller.resolved(), AppLanguage::russian);

    activity.applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(asked, askedAtStart + 1);

    // A chosen language stays whatever the desktop prefers.
    controller.select("zh-Hans");
    preferred = {"en-GB"};
    activity.applicationStateChanged(Qt::ApplicationHidden);
    activity.applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(controller.resolved(), AppLanguage::chinese);
}

}  // namespace
}  // namespace morvanta
