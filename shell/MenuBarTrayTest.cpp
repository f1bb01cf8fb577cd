#include "shell/MenuBarTray.h"

#include <QAction>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QWindow>

#include <QQmlContext>
#include <QQuickItem>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/PreferenceKeys.h"
#include "core/foundation/AppLocalization.h"
#include "shell/MorvantaProgram.h"
#include "shell/UpdateCommand.h"
#include "testing/TempDirectory.h"
#include "testing/app/UpdateControllerDoubles.h"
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
    // Two characters by default, on the first profile's colour.
    EXPECT_EQ(content.texts().iconInitials, "Al");
    EXPECT_EQ(content.texts().iconColor, ProfileColorToken::teal);
    EXPECT_TRUE(content.texts().toolTip.startsWith("Al 60%")) << content.texts().toolTip.toStdString();

    selectLanguage("ru");
    EXPECT_GE(changes, 1);
    expectIn(AppLanguage::russian);
    selectLanguage("zh-Hans");
    expectIn(AppLanguage::chinese);

    // The Settings page stores another name mode: the label follows at once.
    ASSERT_TRUE(preferences().set(PreferenceKeys::menuBarProfileNameMode, std::string("full")));
    window.settle();
    EXPECT_TRUE(content.texts().toolTip.startsWith("Alpha 60%")) << content.texts().toolTip.toStdString();
    EXPECT_EQ(content.texts().iconInitials, "Al");
    expectIn(AppLanguage::chinese);
    ASSERT_TRUE(preferences().set(PreferenceKeys::menuBarProfileNameMode, std::string("oneCharacter")));
    window.settle();
    EXPECT_EQ(content.texts().iconInitials, "A");
    // An unknown stored mode reads as two characters and stays stored.
    ASSERT_TRUE(preferences().set(PreferenceKeys::menuBarProfileNameMode, std::string("initials")));
    window.settle();
    EXPECT_TRUE(content.texts().toolTip.startsWith("Al 60%")) << content.texts().toolTip.toStdString();
    EXPECT_EQ(preferences().stringValue(PreferenceKeys::menuBarProfileNameMode), "initials");

    rows.clear();
    bridge.update();
    EXPECT_TRUE(content.texts().iconInitials.isEmpty());
    EXPECT_EQ(content.texts().iconColor, std::nullopt);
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

// Where `ink` was drawn: pixels nearer to it than to `fill`, opaque enough to be seen.
QRect inkBounds(const QImage& image, const QColor& ink, const QColor& fill) {
    const auto distance = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() > 128 && distance(pixel, ink) < distance(pixel, fill)) {
                bounds |= QRect(x, y, 1, 1);
            }
        }
    }
    return bounds;
}

// A tray slot is a square of 16 to 48 pixels, times the screen's device pixel ratio. At 22
// and 32 the initials (Latin, Cyrillic, Chinese, wide letters) and the symbol stand at least
// two fifths of the square high, and their ink stays off its edges, so nothing is cut.
TEST(TrayIconTest, InitialsAndTheSymbolAreLargeEnoughToReadAndNeverCut) {
    const QColor teal("#6ac4dc");
    const QColor navy(12, 19, 27);
    const std::vector<TrayIconFace> faces = {
        {"Al", teal, inkOn(teal)},          {QString::fromUtf8("Жу"), teal, inkOn(teal)},
        {QString::fromUtf8("简体"), navy, inkOn(navy)}, {"Wo", navy, inkOn(navy)},
        {"M", teal, inkOn(teal)},           {QString(), navy, inkOn(navy)},
    };
    struct Slot {
        int size;
        qreal ratio;
    };
    for (const Slot slot : {Slot{22, 1}, Slot{32, 1}, Slot{22, 2}}) {
        for (const TrayIconFace& face : faces) {
            SCOPED_TRACE(face.initials.toStdString() + " at " + std::to_string(slot.size) + " x" +
                         std::to_string(slot.ratio));
            const QImage image = trayIcon(face).pixmap(QSize(slot.size, slot.size), slot.ratio).toImage();
            const int pixels = static_cast<int>(slot.size * slot.ratio);
            ASSERT_EQ(image.size(), QSize(pixels, pixels));
            EXPECT_EQ(image.devicePixelRatio(), slot.ratio);
            const QRect ink = inkBounds(image, face.ink, face.fill);
            ASSERT_FALSE(ink.isEmpty());
            EXPECT_GE(ink.height(), pixels * 2 / 5) << ink.height();
            if (face.initials.size() == 2) {
                EXPECT_GE(ink.width(), pixels / 2) << ink.width();
            }
            EXPECT_TRUE(QRect(1, 1, pixels - 2, pixels - 2).contains(ink))
                << ink.x() << "," << ink.y() << " " << ink.width() << "x" << ink.height();
        }
    }
    // Dark ink on light colours, white on dark ones.
    EXPECT_EQ(inkOn(QColor("#ffd60a")), QColor(Qt::black));
    EXPECT_EQ(inkOn(navy), QColor(Qt::white));
}

// The tray draws the first profile's initials on that profile's colour from the palette, and
// the symbol on the window's background while none runs.
TEST_F(MenuBarTrayTest, TheTrayIconTakesItsColoursFromThePalette) {
    MenuBarTray tray(&bridge, window.window().engine(), window.window().languageBridge());
    const auto fillOf = [&tray] {
        const QImage image = tray.icon().pixmap(QSize(22, 22), 1.0).toImage();
        // The badge's colour at its rim, clear of the ink in the middle.
        return image.pixelColor(11, 1).rgb();
    };
    EXPECT_EQ(fillOf(), QColor("#6ac4dc").rgb());
    rows.clear();
    bridge.update();
    EXPECT_EQ(fillOf(), QColor::fromRgbF(0.045F, 0.075F, 0.105F).rgb());
}

// Each request is answered once, wherever it is asked: the tray's menu, the usage popover's
// buttons (the MenuBarBridge), the window's own menu. "Check for Updates..." shows the window
// on the Settings page before the check starts.
TEST_F(MenuBarTrayTest, EveryCommandIsAnsweredOnceAndTheUpdateCheckShowsTheWindowFirst) {
    MenuBarTray tray(&bridge, window.window().engine(), window.window().languageBridge());
    QQuickWindow* main = window.window().showMainWindow("Item {}");
    ASSERT_NE(main, nullptr);
    const std::shared_ptr<testing::FakeUpdateController> updates = harness.updateControllers->lastController();
    ASSERT_NE(updates, nullptr);
    int shown = 0;
    std::vector<QuitReason> quits;
    std::optional<AppSection> sectionWhenShown;
    int checksWhenShown = -1;
    const auto showWindow = [&] {
        ++shown;
        sectionWhenShown = window.model().section();
        checksWhenShown = updates->checks;
    };
    UpdateCommand command(window.model(), harness.main, showWindow);
    tray.setUpdateCommandEnabled(command.canCheck());
    connectProgramCommands({main, &bridge, &tray, &command}, showWindow,
                           [&quits](QuitReason reason) { quits.push_back(reason); });
    const auto trigger = [&tray, this](const char* key) {
        const QString text = QString::fromStdString(in(AppLanguage::english, key));
        for (QAction* action : tray.menu().actions()) {
            if (action->text() == text) {
                action->trigger();
                window.settle();
                return;
            }
        }
        ADD_FAILURE() << "the tray's menu has no " << key;
    };

    trigger("Open Morvanta");
    EXPECT_EQ(shown, 1);
    bridge.openMainWindow();
    window.settle();
    EXPECT_EQ(shown, 2);
    trigger("Quit");
    EXPECT_EQ(quits, std::vector<QuitReason>{QuitReason::trayCommand});
    bridge.quit();
    window.settle();
    EXPECT_EQ(quits, (std::vector<QuitReason>{QuitReason::trayCommand, QuitReason::usagePanelCommand}));

    window.model().section.set(AppSection::activity);
    trigger("Check for Updates...");
    EXPECT_EQ(shown, 3);
    EXPECT_EQ(sectionWhenShown, AppSection::settings);
    EXPECT_EQ(checksWhenShown, 0);
    EXPECT_EQ(updates->checks, 1);
    // The window's own menu command, once as well.
    window.model().section.set(AppSection::activity);
    QMetaObject::invokeMethod(main, "checkForUpdatesRequested");
    window.settle();
    EXPECT_EQ(shown, 4);
    EXPECT_EQ(sectionWhenShown, AppSection::settings);
    EXPECT_EQ(updates->checks, 2);
    EXPECT_EQ(quits.size(), 2u);
}

// The update command over the real window closed to the tray: the window comes back, shows
// the Settings page, and the check starts.
TEST_F(MenuBarTrayTest, TheUpdateCommandBringsAClosedWindowBackOnSettings) {
    QQuickWindow* main = window.window().showMainWindow("MorvantaRootView { anchors.fill: parent }");
    ASSERT_NE(main, nullptr);
    main->close();
    window.settle();
    ASSERT_FALSE(main->isVisible());
    const std::shared_ptr<testing::FakeUpdateController> updates = harness.updateControllers->lastController();
    ASSERT_NE(updates, nullptr);
    UpdateCommand command(window.model(), harness.main, [main] { activateWindow(*main); });
    command.trigger();
    window.settle();
    EXPECT_TRUE(main->isVisible());
    EXPECT_TRUE(main->isActive());
    EXPECT_EQ(window.model().section(), AppSection::settings);
    const auto settings = window.window().items(
        [](QQuickItem* item) { return item->objectName() == "settings.page" && item->isVisible(); },
        main->contentItem());
    EXPECT_EQ(settings.size(), 1u);
    EXPECT_EQ(updates->checks, 1);
}

// A panel that starts after the program (a session's programs start in any order) or goes
// away while it runs. Closing the window asks for the tray at that moment: with one there it
// hides into it, though no change was signalled; without one it quits. A window hidden when
// the tray goes comes back, since nothing else could show it.
TEST(TrayPresenceTest, TheWindowFollowsATrayThatComesLateAndGoes) {
    bool trayThere = false;
    int asked = 0;
    TrayPresence presence([&] { ++asked; return trayThere; }, [] { return true; });
    // The bus's answer comes through the event loop.
    while (asked == 0) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    QWindow window;
    window.show();
    int takeUps = 0;
    std::vector<QuitReason> quits;
    followTrayPresence(presence, window, [&takeUps] { ++takeUps; },
                       [&quits](QuitReason reason) { quits.push_back(reason); });
    const auto closeWindow = [&window] {
        window.hide();
        emit qGuiApp->lastWindowClosed();
    };
    EXPECT_FALSE(window.property("hasTray").toBool());
    EXPECT_EQ(takeUps, 0);

    // It came with no word of it: the close finds it, and the window goes into it.
    trayThere = true;
    closeWindow();
    EXPECT_EQ(quits, std::vector<QuitReason>{});
    EXPECT_EQ(takeUps, 1);
    EXPECT_TRUE(window.property("hasTray").toBool());

    // It goes while the window is hidden: the window is back.
    trayThere = false;
    presence.refresh();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.property("hasTray").toBool());

    // Back again, signalled this time, and gone by the next close: that close quits.
    trayThere = true;
    presence.refresh();
    EXPECT_EQ(takeUps, 2);
    EXPECT_TRUE(window.property("hasTray").toBool());
    trayThere = false;
    closeWindow();
    EXPECT_EQ(quits, std::vector<QuitReason>{QuitReason::lastWindowClosed});
}

// The toolkit's own question about a tray waits on the session bus without a time limit, so it
// is not asked while the bus has not answered (a stopped bus daemon): the window stays up as
// without a tray, and closing it quits. Once the bus answers, the tray there is taken up.
TEST(TrayPresenceTest, TheTrayIsNotAskedForWhileTheBusHasNotAnswered) {
    std::mutex mutex;
    std::condition_variable changed;
    bool busAnswers = false;
    int checks = 0;
    int asked = 0;
    const auto check = [&] {
        std::unique_lock lock(mutex);
        ++checks;
        changed.notify_all();
        // Holds its answer as a silent bus does, until the test lets it go.
        changed.wait(lock, [&] { return busAnswers; });
        return true;
    };
    TrayPresence presence([&asked] { ++asked; return true; }, check);
    QWindow window;
    window.show();
    int takeUps = 0;
    std::vector<QuitReason> quits;
    followTrayPresence(presence, window, [&takeUps] { ++takeUps; },
                       [&quits](QuitReason reason) { quits.push_back(reason); });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return checks == 1; });
    }
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.property("hasTray").toBool());
    // Closing asks nothing of the bus, and quits as without a tray.
    window.hide();
    emit qGuiApp->lastWindowClosed();
    EXPECT_EQ(quits, std::vector<QuitReason>{QuitReason::lastWindowClosed});
    EXPECT_EQ(asked, 0);

    window.show();
    {
        const std::lock_guard lock(mutex);
        busAnswers = true;
        changed.notify_all();
    }
    while (takeUps == 0) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(checks, 1);
    EXPECT_TRUE(window.property("hasTray").toBool());
}

// Runs the event loop until `done`, for at most a minute (the tray's check comes back
// through it); whether `done` came.
bool eventsUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done() && std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    return done();
}

// A status notifier watcher that does not answer (a frozen panel) must not be asked by the
// toolkit, whose question has no time limit; an X11 tray there is used all the same, by an
// icon docked in it, and closing the window goes into it. The route found first stays: the
// watcher answering later changes nothing, and the toolkit is still not asked.
TEST(TrayPresenceTest, ASilentWatcherLeavesTheX11TrayInUse) {
    int toolkitAsked = 0;
    // The check runs on a thread of its own.
    std::atomic<int> checks = 0;
    std::atomic<bool> mayAsk = false;
    bool x11Tray = true;
    TrayPresence presence([&toolkitAsked] { ++toolkitAsked; return true; },
                          [&checks, &mayAsk] { ++checks; return mayAsk.load(); }, [&x11Tray] { return x11Tray; });
    ASSERT_TRUE(eventsUntil([&] { return checks > 0 && presence.present(); })) << "the X11 tray was not taken up";
    EXPECT_EQ(presence.route(), TrayRoute::x11Dock);
    QWindow window;
    window.show();
    int takeUps = 0;
    std::vector<QuitReason> quits;
    followTrayPresence(presence, window, [&takeUps] { ++takeUps; },
                       [&quits](QuitReason reason) { quits.push_back(reason); });
    EXPECT_EQ(takeUps, 1);
    window.hide();
    emit qGuiApp->lastWindowClosed();
    EXPECT_EQ(quits, std::vector<QuitReason>{});

    mayAsk = true;
    x11Tray = false;
    presence.refresh();
    EXPECT_FALSE(presence.present());
    EXPECT_EQ(presence.route(), TrayRoute::x11Dock);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(toolkitAsked, 0);
}

// Where the watcher answers, or there is none, the toolkit's own tray is asked and its icon is
// used; the X11 tray is not looked for apart from it.
TEST(TrayPresenceTest, AnAnsweringBusLetsTheToolkitAsk) {
    int x11Asked = 0;
    TrayPresence presence([] { return true; }, [] { return true; }, [&x11Asked] { ++x11Asked; return true; });
    ASSERT_TRUE(eventsUntil([&] { return presence.present(); }));
    EXPECT_EQ(presence.route(), TrayRoute::toolkit);
    EXPECT_EQ(x11Asked, 0);
}

}  // namespace
}  // namespace morvanta
