/*
 * Drives the menu-bar label, the usage popover and the startup message view in QML and checks what
 * they show. Most tests build a MenuBarViews fixture. Its plain fields for rows and a notice feed
 * a MenuBarBridge through lambdas, with a fixed clock. load() publishes the bridge to the engine
 * before loading the view that binds to it. Assertions find items by object name or read the
 * visible Text items. One test instead runs the bridge over the real model and preferences, to
 * check that a dismissal in the popover reaches the main window's banner.
 */
#include <QQmlContext>
#include <QQuickItem>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "testing/app/AppModelAccess.h"
#include "testing/ui/ModelWindow.h"
#include "testing/ui/QmlHarness.h"
#include "ui/MenuBarBridge.h"

namespace morvanta {
namespace {

using namespace std::chrono_literals;
using testing::QmlHarness;

// A fixed clock. The bridge gets it as now and every snapshot is stamped from it, so relative
// times in the views come out the same on every run.
const auto kNow = std::chrono::system_clock::time_point(1'767'225'600s);

// Builds a distinct parseable UUID from n: a fixed prefix, then n zero-padded to twelve digits.
// The buffer holds the 36 characters plus the terminating NUL. The dereference relies on the text
// parsing, which holds for any non-negative int n, since an int never needs more than twelve
// digits. id(1) and id(2) differ only in the last group.
Uuid id(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return *Uuid::parse(text);
}

// Every snapshot is observed five minutes before kNow, which is why a stale card reads "5 minutes
// ago". The third argument is left empty.
CodexUsageSnapshot snapshot(std::vector<CodexRateLimitBucket> buckets, std::optional<std::string> account = {}) {
    return CodexUsageSnapshot(std::move(account), std::move(buckets), std::nullopt, kNow - 5min);
}

// One codex bucket from a used percentage and a window length in minutes. For example, bucket(25,
// 1440) is a one-day window with 75% left.
CodexRateLimitBucket bucket(std::int64_t used, std::optional<std::int64_t> minutes) {
    return {"codex", std::nullopt, CodexUsageWindow::make(used, minutes, std::nullopt), std::nullopt};
}

// A running profile named "Profile n" whose usage is available, so its card is live rather than
// stale.
ProfileMenuUsage live(int n, std::vector<CodexRateLimitBucket> buckets, std::optional<std::string> account = {}) {
    return {id(n), "Profile " + std::to_string(n), ProfileColorToken::blue,
            CodexProfileUsageAvailability::available(snapshot(std::move(buckets), std::move(account)))};
}

// The popover and label over fixed rows, the way the screenshot tool shows them.
struct MenuBarViews {
    // The source lambdas below capture this and read these fields at each call, so a test can fill
    // rows after construction and before load().
    std::vector<ProfileMenuUsage> rows;
    std::optional<UsageResetNotice> notice;
    int refreshes = 0;
    // refreshUsage only counts calls, and dismissNotice clears the notice; the next update() picks
    // that up. storedNameMode always returns an empty optional, so no stored name mode applies to
    // the label.
    MenuBarBridge bridge{MenuBarSource{.profiles = [this] { return rows; },
                                       .notice = [this] { return notice; },
                                       .storedNameMode = [] { return std::optional<std::string>(); },
                                       .refreshUsage = [this] { ++refreshes; },
                                       .dismissNotice = [this] { notice.reset(); },
                                       .now = [] { return kNow; }}};
    // Declared after bridge, so it is destroyed first: the engine holding the bridge as a context
    // property goes away before the bridge does. It starts in English.
    QmlHarness harness{nullptr, {"en-US"}, {420, 760}};

    // update() runs first, so label and popover already hold values built from rows when the view
    // binds to them. Without it the view would start from empty maps. The view is then loaded as
    // an instance whose menuBar property is set to the bridge.
    QQuickItem* load(const QString& view) {
        bridge.update();
        harness.engine().rootContext()->setContextProperty("testMenuBar", &bridge);
        return harness.load(view + " { menuBar: testMenuBar }");
    }
    // Only visible texts count, so a line that a card keeps hidden never makes shows() true.
    [[nodiscard]] std::vector<QString> shownTexts() const {
        std::vector<QString> shown;
        for (QQuickItem* text : harness.texts()) {
            if (text->isVisible()) {
                shown.push_back(text->property("text").toString());
            }
        }
        return shown;
    }
    [[nodiscard]] bool shows(const QString& text) const {
        const auto shown = shownTexts();
        return std::find(shown.begin(), shown.end(), text) != shown.end();
    }
};

TEST(MenuBarViewsTest, TheListIsOneCardHighPerProfileUpToItsScrollingHeight) {
    // Each card is 190 high, so one profile gives 190 and two give 380. Five would need 950, but
    // the list stops at its scrolling height of 440.
    for (const auto& [profiles, height] : std::vector<std::pair<int, double>>{{1, 190}, {2, 380}, {5, 440}}) {
        MenuBarViews views;
        for (int n = 1; n <= profiles; ++n) {
            views.rows.push_back(live(n, {bucket(10, 300)}));
        }
        ASSERT_NE(views.load("MorvantaMenuBarView"), nullptr);
        QQuickItem* list = views.harness.find("menuBar.usage.list");
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->height(), height) << profiles;
        // With rows present, the empty-state item still exists but stays hidden.
        EXPECT_FALSE(views.harness.find("menuBar.usage.empty")->isVisible());
    }
    // A fixture with no rows shows the empty state and its text instead of a list.
    MenuBarViews empty;
    ASSERT_NE(empty.load("MorvantaMenuBarView"), nullptr);
    EXPECT_TRUE(empty.harness.find("menuBar.usage.empty")->isVisible());
    EXPECT_TRUE(empty.shows("No running profiles"));
}

TEST(MenuBarViewsTest, WindowsShowTheirLengthAndWhatIsLeft) {
    MenuBarViews views;
    // Window lengths in minutes show in their largest whole unit: 10080 reads as 7 days, 300 as 5
    // hours, 1440 as 1 day, and 90 stays in minutes. Used 100 and used 0 show as 0% and 100% left.
    views.rows.push_back(live(1, {bucket(100, 10080), bucket(0, 300), bucket(50, 90), bucket(25, 1440)}));
    ASSERT_NE(views.load("MorvantaMenuBarView"), nullptr);
    for (const char* text : {"Window (7 days)", "Window (5 hours)", "Window (90 minutes)", "Window (1 day)", "0% left",
                             "100% left", "Codex", "Live"}) {
        EXPECT_TRUE(views.shows(text)) << text;
    }
}

TEST(MenuBarViewsTest, OnlyAStaleCardSaysWhenItWasLastUpdatedAndSharedAccountsAreMarked) {
    MenuBarViews views;
    views.rows.push_back(live(1, {bucket(10, 300)}, "account-a"));
    // Both rows share account-a, so both cards mark a shared account. Only the second is stale,
    // and only that card shows when it was observed.
    views.rows.push_back({id(2), "Stale one", ProfileColorToken::orange,
                          CodexProfileUsageAvailability::stale(snapshot({bucket(20, 300)}, "account-a"))});
    ASSERT_NE(views.load("MorvantaMenuBarView"), nullptr);
    // Cards are found by the prefix of their object name. The rest of the name is the profile's id
    // in lower case, as the last check confirms.
    const auto cards = views.harness.items([](QQuickItem* item) {
        return item->objectName().startsWith("menuBar.usage.profile.");
    });
    ASSERT_EQ(cards.size(), 2u);
    // Searches inside one card only, so the same object name in the other card does not count. It
    // must be there exactly once and be visible.
    const auto visibleIn = [&](QQuickItem* card, const char* name) {
        const auto found = views.harness.items([name](QQuickItem* item) { return item->objectName() == name; }, card);
        return found.size() == 1 && found.front()->isVisible();
    };
    EXPECT_FALSE(visibleIn(cards[0], "menuBar.usage.lastUpdated"));
    EXPECT_TRUE(visibleIn(cards[1], "menuBar.usage.lastUpdated"));
    EXPECT_TRUE(views.shows("5 minutes ago"));
    EXPECT_TRUE(visibleIn(cards[0], "menuBar.usage.sharedAccount"));
    EXPECT_TRUE(visibleIn(cards[1], "menuBar.usage.sharedAccount"));
    EXPECT_EQ(cards[0]->objectName(), QString::fromStdString("menuBar.usage.profile." + id(1).lowerString()));
}

// A running Chrome profile is listed without usage; its card says why under "Not applicable",
// and the route sentence and "Unavailable" stay with the Codex profile whose route could not
// be verified.
TEST(MenuBarViewsTest, AProfileWithoutUsageSaysUsageIsForCodexOnly) {
    // Both rows carry the same unavailable reason. The first row says usage does not apply to it,
    // so the Codex-only line and "Not applicable" belong to it. The route sentence and
    // "Unavailable" appear once each, for the second row only.
    const auto unverified = CodexProfileUsageAvailability::unavailable(CodexUsageUnavailableReason::routeUnverified);
    MenuBarViews views;
    views.rows.push_back({id(1), "Browser", ProfileColorToken::teal, unverified, /*usageApplies=*/false});
    views.rows.push_back({id(2), "Codex work", ProfileColorToken::blue, unverified});
    ASSERT_NE(views.load("MorvantaMenuBarView"), nullptr);
    const auto shown = views.shownTexts();
    // Counts exact matches among visible texts, so a text shown on both cards would count 2 and
    // fail.
    const auto count = [&shown](const char* text) { return std::count(shown.begin(), shown.end(), QString(text)); };
    EXPECT_EQ(count("Usage is shown for Codex profiles only."), 1);
    EXPECT_EQ(count("The active profile's proxy route could not be verified. No direct connection was attempted."), 1);
    EXPECT_EQ(count("Not applicable"), 1);
    EXPECT_EQ(count("Unavailable"), 1);
}

TEST(MenuBarViewsTest, TheLabelShowsFourEntriesAndTheRestCounted) {
    MenuBarViews views;
    // Six profiles using 10 to 60 percent. The label shows four entries and counts the other two
    // as "+2"; profile 1, with 10 used, shows 90%.
    for (int n = 1; n <= 6; ++n) {
        views.rows.push_back(live(n, {bucket(10 * n, 300)}));
    }
    ASSERT_NE(views.load("MorvantaMenuBarLabel"), nullptr);
    EXPECT_TRUE(views.shows("+2"));
    EXPECT_TRUE(views.shows("Pr 90%"));
    EXPECT_FALSE(views.harness.find("menuBar.label.empty")->isVisible());
}

// Over the real model: the popover's dismissal clears the notice the main window's banner
// shows too.
TEST(MenuBarViewsTest, ADismissalInThePopoverAlsoClearsTheWindowsBanner) {
    // A real model in a temporary directory. A notice is published into it directly, so both the
    // banner and the popover have something to show.
    testing::TempDirectory directory;
    testing::AppModelHarness harness(directory.path() / "base");
    testing::ModelWindow window(harness);
    testing::AppModelAccess::publish(window.model().usageResetNotice,
                                     std::optional<UsageResetNotice>(UsageResetNotice::test()));
    PreferencesStore preferences(directory.path() / "preferences.json");
    // sourceOver makes the model feed the bridge, and follow makes the bridge rebuild on model
    // changes. Together they let the cleared notice reach the popover's values.
    MenuBarBridge bridge(MenuBarBridge::sourceOver(window.model(), preferences));
    bridge.follow(window.model(), preferences);
    // The popover is loaded into the model window's own engine, so banner and popover live in one
    // scene.
    window.window().engine().rootContext()->setContextProperty("testMenuBar", &bridge);
    ASSERT_NE(window.window().load("MorvantaMenuBarView { menuBar: testMenuBar }"), nullptr);
    window.settle();
    QQuickItem* banner = window.window().find("usageReset.notice");
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(banner->isVisible());
    EXPECT_FALSE(window.facade().value("usageResetNotice").isNull());

    // settle lets the queued model signals run. After that, the model's notice and the facade's
    // copy are both cleared and the banner hides.
    window.window().click(window.window().find("usageReset.dismiss"));
    window.settle();
    EXPECT_EQ(window.model().usageResetNotice(), std::nullopt);
    EXPECT_TRUE(window.facade().value("usageResetNotice").isNull());
    EXPECT_FALSE(banner->isVisible());
}

TEST(MenuBarViewsTest, TheStartupMessageViewShowsItsTextsAndQuits) {
    // Russian interface: the English title given to the view is shown in Russian, so the view
    // treats its title as text to translate.
    QmlHarness harness(nullptr, {"ru-RU"}, {800, 600});
    QQuickItem* view = harness.load(
        "StartupMessageView { property int quits: 0; title: \"Morvanta is already running\"; "
        "message: \"Morvanta is already open. Switching to the existing window\\u2026\"; "
        "symbol: \"macwindow.on.rectangle\"; onQuitRequested: quits += 1 }");
    ASSERT_NE(view, nullptr);
    // Collects every text here, visible or not, unlike shownTexts in the fixture.
    std::vector<QString> shown;
    for (QQuickItem* text : harness.texts()) {
        shown.push_back(text->property("text").toString());
    }
    EXPECT_NE(std::find(shown.begin(), shown.end(), QString("Приложение Morvanta уже запущено")), shown.end());
    // One click of the quit button raises quitRequested once, counted by the handler declared in
    // the QML.
    harness.click(harness.find("startup.quit"));
    EXPECT_EQ(view->property("quits").toInt(), 1);
}

// A blocked start's message carries a system detail after its own words.
TEST(MenuBarViewsTest, TheBlockedStartExplainsItselfInTheInterfaceLanguage) {
    // Only the view's own words are translated. The system detail after the colon, "flock failed:
    // x", passes through unchanged in both languages.
    for (const auto& [language, expected] :
         std::vector<std::pair<std::string, QString>>{
             {"ru-RU", "Morvanta не удалось стать единственным запущенным экземпляром: flock failed: x"},
             {"zh-Hans", "Morvanta 无法确立单实例所有权：flock failed: x"}}) {
        SCOPED_TRACE(language);
        QmlHarness harness(nullptr, {language}, {800, 600});
        ASSERT_NE(harness.load("StartupMessageView { title: \"Morvanta cannot start\"; "
                               "message: \"Morvanta could not establish single-instance ownership: flock failed: x\"; "
                               "symbol: \"exclamationmark.triangle\" }"),
                  nullptr);
        EXPECT_EQ(harness.find("startup.message")->property("text").toString(), expected);
    }
}

}  // namespace
}  // namespace morvanta
