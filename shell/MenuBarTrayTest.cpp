#include "shell/MenuBarTray.h"

#include <QQmlContext>
#include <QQuickItem>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/PreferenceKeys.h"
#include "core/foundation/AppLocalization.h"
#include "testing/TempDirectory.h"
#include "testing/app/AppModelHarness.h"
#include "testing/ui/ModelWindow.h"

namespace morvanta {
namespace {

using namespace std::chrono_literals;

const auto kNow = std::chrono::system_clock::time_point(1'767'225'600s);

ProfileMenuUsage running(const char* id, std::string name, std::int64_t used) {
    const CodexUsageSnapshot snapshot(
        std::nullopt, {{"codex", std::nullopt, CodexUsageWindow::make(used, 300, std::nullopt), std::nullopt}},
        std::nullopt, kNow - 1min);
    return {*Uuid::parse(id), std::move(name), ProfileColorToken::teal,
            CodexProfileUsageAvailability::available(snapshot)};
}

std::string in(AppLanguage language, const char* key, std::vector<std::string> arguments = {}) {
    return AppLocalization::format(key, std::move(arguments), language);
}

// The tray's texts and the popover over the program's wiring: the bridge follows the model
// and the stored name mode, the language comes from the window's language controller. No
// desktop here shows a tray, so the tray's content is read where the tray would draw it.
class MenuBarTrayTest : public ::testing::Test {
protected:
    MenuBarTrayTest() {
        bridge.follow(window.model(), preferences());
        window.settle();
    }

    PreferencesStore& preferences() { return window.window().preferences(); }
    void selectLanguage(const char* code) {
        window.window().languageBridge().select(code);
        window.settle();
    }

    testing::TempDirectory directory;
    testing::AppModelHarness harness{directory.path() / "base"};
    testing::ModelWindow window{harness};
    std::vector<ProfileMenuUsage> rows{running("00000000-0000-4000-8000-000000000001", "Alpha", 40),
                                       running("00000000-0000-4000-8000-000000000002", "Beta", 10)};
    MenuBarBridge bridge{MenuBarSource{
        .profiles = [this] { return rows; },
        .notice = [] { return std::optional<UsageResetNotice>(); },
        .storedNameMode = [this] { return preferences().stringValue(PreferenceKeys::menuBarProfileNameMode); },
        .refreshUsage = [] {},
        .dismissNotice = [] {},
        .now = [] { return kNow; }}};
};

TEST_F(MenuBarTrayTest, TheTraysTextsFollowTheLanguageAndTheNameModeWithoutARestart) {
    MenuBarTrayContent content(&bridge, window.window().languageBridge());
    int changes = 0;
    QObject::connect(&content, &MenuBarTrayContent::changed, [&changes] { ++changes; });
    const auto expectIn = [&content](AppLanguage language) {
        const MenuBarTrayContent::Texts& texts = content.texts();
        EXPECT_EQ(texts.open.toStdString(), in(language, "Open Morvanta"));
        EXPECT_EQ(texts.checkForUpdates.toStdString(), in(language, "Check for Updates..."));
        EXPECT_EQ(texts.quit.toStdString(), in(language, "Quit"));
        EXPECT_NE(texts.toolTip.toStdString().find("Alpha, " + in(language, "{0} percent remaining", {"60"})),
                  std::string::npos)
            << texts.toolTip.toStdString();
    };
    expectIn(AppLanguage::english);
    // Two characters by default.
    EXPECT_TRUE(content.texts().iconText.startsWith("Al")) << content.texts().iconText.toStdString();
    EXPECT_FALSE(content.texts().iconText.startsWith("Alpha"));

    selectLanguage("ru");
    EXPECT_GE(changes, 1);
    expectIn(AppLanguage::russian);
    selectLanguage("zh-Hans");
    expectIn(AppLanguage::chinese);

    // The Settings page stores another name mode: the label follows at once.
    ASSERT_TRUE(preferences().set(PreferenceKeys::menuBarProfileNameMode, std::string("full")));
    window.settle();
    EXPECT_TRUE(content.texts().iconText.startsWith("Alpha")) << content.texts().iconText.toStdString();
    expectIn(AppLanguage::chinese);
    // An unknown stored mode reads as two characters and stays stored.
    ASSERT_TRUE(preferences().set(PreferenceKeys::menuBarProfileNameMode, std::string("initials")));
    window.settle();
    EXPECT_FALSE(content.texts().iconText.startsWith("Alpha"));
    EXPECT_EQ(preferences().stringValue(PreferenceKeys::menuBarProfileNameMode), "initials");
}

TEST_F(MenuBarTrayTest, TheUnavailableTrayAndThePopoverFollowTheLanguage) {
    MenuBarTrayContent unavailable(nullptr, window.window().languageBridge());
    EXPECT_EQ(unavailable.texts().unavailable, "Morvanta is unavailable");
    EXPECT_EQ(unavailable.texts().toolTip, "Morvanta is unavailable");
    EXPECT_TRUE(unavailable.texts().open.isEmpty());

    window.window().engine().rootContext()->setContextProperty("testMenuBar", &bridge);
    ASSERT_NE(window.window().load("MorvantaMenuBarView { menuBar: testMenuBar }"), nullptr);
    window.settle();
    const auto shows = [this](const std::string& text) {
        for (QQuickItem* item : window.window().texts()) {
            if (item->isVisible() && item->property("text").toString().toStdString() == text) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(shows("Codex usage"));
    EXPECT_TRUE(shows("Open Morvanta"));

    selectLanguage("ru");
    EXPECT_EQ(unavailable.texts().unavailable.toStdString(), in(AppLanguage::russian, "Morvanta is unavailable"));
    EXPECT_EQ(unavailable.texts().quit.toStdString(), in(AppLanguage::russian, "Quit"));
    EXPECT_TRUE(shows(in(AppLanguage::russian, "Codex usage")));
    EXPECT_TRUE(shows(in(AppLanguage::russian, "Open Morvanta")));
    EXPECT_FALSE(shows("Codex usage"));
}

}  // namespace
}  // namespace morvanta
