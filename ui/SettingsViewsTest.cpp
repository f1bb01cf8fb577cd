#include <QAccessible>
#include <QColor>
#include <QPointer>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>
#include <QVariant>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/PreferenceKeys.h"
#include "core/profiles/ProfileRepository.h"
#include "core/proxy/VLESSConnectionRepository.h"
#include "testing/TempDirectory.h"
#include "testing/app/AppModelAccess.h"
#include "testing/app/AppModelHarness.h"
#include "testing/app/ProfileFixtures.h"
#include "testing/app/ProfileWorkflowWorld.h"
#include "testing/ui/KeyboardFocus.h"
#include "testing/ui/ModelWindow.h"
#include "ui/MenuBarBridge.h"

namespace morvanta {
namespace {

using testing::AppModelAccess;
using testing::AppModelHarness;
using testing::ModelWindow;
using testing::QmlHarness;

const std::string kLink = "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.com:443"
                          "?type=tcp&security=reality&sni=www.example.org&flow=xtls-rprx-vision"
                          "&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&fp=chrome";
const std::string kOtherLink = "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.net:443"
                               "?type=grpc&security=tls&sni=grpc.example.net&serviceName=tunnel";
constexpr char kInUse[] = "This proxy connection is used by an application profile.";
constexpr char kNotCopied[] = "The VLESS link could not be copied to the clipboard.";

// A frame first: positioners and layouts place their children only when the window
// polishes, and a person clicks what is drawn.
void clickDrawn(QmlHarness& window, QQuickItem* item) {
    (void)window.grab();
    window.click(item);
}

// A view over the real model, its connection library in a private base directory and a
// preferences store of its own; every other service fails on an unplanned call.
class SettingsViewTest : public ::testing::Test {
protected:
    SettingsViewTest() {
        AppModelAccess::publish(model().catalogState, CatalogViewState::loaded());
    }

    void load(const QString& view) {
        window().load(view);
        settle();
    }
    QmlHarness& window() { return bench.window(); }
    AppModel& model() { return bench.model(); }
    void settle() { bench.settle(); }

    QQuickItem* find(const std::string& name) { return window().findInWindow(QString::fromStdString(name)); }
    QObject* popup(const char* name) { return window().root()->findChild<QObject*>(name); }
    bool isOpen(const char* name) { return window().isPopupOpen(name); }
    QString textOf(const std::string& name) {
        QQuickItem* item = find(name);
        EXPECT_NE(item, nullptr) << name;
        return item == nullptr ? QString() : item->property("text").toString();
    }
    bool enabled(const std::string& name) {
        QQuickItem* item = find(name);
        EXPECT_NE(item, nullptr) << name;
        return item != nullptr && item->isEnabled();
    }
    // Whether a visible text item below the window shows `text`.
    bool shows(const QString& text) {
        for (QQuickItem* item : window().texts(window().window().contentItem())) {
            if (item->isVisible() && item->property("text").toString() == text) {
                return true;
            }
        }
        return false;
    }
    void click(const std::string& name) {
        QQuickItem* item = find(name);
        ASSERT_NE(item, nullptr) << name;
        clickDrawn(window(), item);
    }
    void pressKey(Qt::Key key) {
        QTest::keyClick(&window().window(), key);
        settle();
    }

    // A connection saved in the real library and shown as a load would show it.
    Uuid saved(const std::string& name, int number, const std::string& link = kLink) {
        const Uuid id = testing::SequentialUuidSource::nth(5000 + number);
        VLESSConnectionRepository& library = *AppModelAccess::proxyRepository(model());
        library.create(id, name, link);
        AppModelAccess::publish(model().proxyConnections, library.load().connections);
        return id;
    }

    testing::TempDirectory temp;
    AppModelHarness harness = [this] {
        AppModelHarness made(temp.path());
        made.preferences = std::make_shared<PreferencesStore>(temp.path() / "preferences.json");
        return made;
    }();
    ModelWindow bench{harness};
};

// ---- The connection library ----

class ConnectionLibraryViewTest : public SettingsViewTest {
protected:
    // Beside the palette's green, which only an "Available" status shows.
    void loadLibrary() {
        load(QStringLiteral("Item { property color green: AppPalette.system.green; width: 700; height: 600;"
                            " ProxyConnectionsSettingsView { width: 700 } }"));
    }
    static std::string row(const char* part, const Uuid& id) {
        return std::string("settings.proxy.") + part + "." + id.upperString();
    }
    std::string copy(const Uuid& id) { return row("copy", id); }
    // Return or Enter with the focus moved to the button by Tab.
    void pressOn(const std::string& button, Qt::Key key) {
        QQuickItem* target = find(button);
        ASSERT_NE(target, nullptr) << button;
        ASSERT_TRUE(testing::tabTo(window(), target)) << button;
        QTest::keyClick(&window().window(), key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        settle();
    }
    // The row's delete button, then "Delete" in the alert that asks first.
    void deleteConfirmed(const Uuid& id) {
        click(row("delete", id));
        settle();
        ASSERT_TRUE(isOpen("settings.proxy.deletion"));
        click("settings.proxy.deletion.button.1");
        settle();
    }
};

TEST_F(ConnectionLibraryViewTest, AddIsOfferedBelowFiftyConnections) {
    loadLibrary();
    const auto time = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    for (const std::size_t count : {std::size_t{0}, std::size_t{49}, std::size_t{50}}) {
        SCOPED_TRACE(count);
        std::vector<VLESSConnection> connections;
        for (std::size_t n = 0; n < count; ++n) {
            connections.push_back({testing::SequentialUuidSource::nth(7000 + n), "Exit " + std::to_string(n), time,
                                   time, VLESSConnectionTransport::realityTCP});
        }
        AppModelAccess::publish(model().proxyConnections, connections);
        settle();
        EXPECT_EQ(textOf("settings.proxy.count"), QString::number(count) + " of 50 saved");
        EXPECT_EQ(enabled("settings.proxy.add"), count < 50);
        EXPECT_EQ(shows("No saved connections. Add a name and paste a complete VLESS link."), count == 0);
    }
}

// The status is green exactly when the model's untranslated result is "Available", in any
// language; a running test disables every other "Test".
TEST_F(ConnectionLibraryViewTest, OnlyAnAvailableResultIsGreenInEveryLanguage) {
    const Uuid good = saved("Berlin", 1);
    const Uuid bad = saved("Paris", 2);
    const Uuid fresh = saved("Tokyo", 3);
    AppModelAccess::publish(model().proxyConnectionTestResults,
                            AppModel::Map<std::string>{{good, "Available"}, {bad, "Unavailable"}});
    loadLibrary();
    const QColor green = window().root()->property("green").value<QColor>();
    struct Case {
        const char* language;
        QString available, unavailable, untested;
    };
    for (const Case& each : {Case{"en", "Available", "Unavailable", "Not tested"},
                             Case{"ru", "Доступно", "Недоступно", "Не проверено"}}) {
        SCOPED_TRACE(each.language);
        window().language().select(each.language);
        settle();
        EXPECT_EQ(textOf(row("status", good)), each.available);
        EXPECT_EQ(textOf(row("status", bad)), each.unavailable);
        EXPECT_EQ(textOf(row("status", fresh)), each.untested);
        EXPECT_EQ(find(row("status", good))->property("color").value<QColor>(), green);
        EXPECT_NE(find(row("status", bad))->property("color").value<QColor>(), green);
        EXPECT_NE(find(row("status", fresh))->property("color").value<QColor>(), green);
    }

    for (const Uuid& id : {good, bad, fresh}) {
        EXPECT_TRUE(enabled(row("test", id)));
    }
    AppModelAccess::publish(model().testingProxyConnectionID, std::optional(bad));
    settle();
    for (const Uuid& id : {good, fresh}) {
        EXPECT_FALSE(enabled(row("test", id)));
    }
    // The running one spins, and stays enabled only to keep its focus.
    EXPECT_TRUE(find(row("test", bad))->property("busy").toBool());
}

// "Copied" marks the last successful copy only: a new press takes it away at once, and a
// failed copy gives it to no row (its message is the alert's).
TEST_F(ConnectionLibraryViewTest, CopiedMarksOnlyTheLastSuccessfulCopy) {
    const Uuid a = saved("Berlin", 1);
    const Uuid b = saved("Paris", 2, kOtherLink);
    loadLibrary();
    EXPECT_EQ(textOf(copy(a)), "Copy link");

    click(copy(a));
    settle();
    EXPECT_EQ(textOf(copy(a)), "Copied");
    EXPECT_EQ(textOf(copy(b)), "Copy link");
    EXPECT_EQ(harness.pasteboard->contents, kLink);

    // The press on B: A turns back before the model has done anything.
    harness.pasteboard->refuses = true;
    click(copy(b));
    EXPECT_EQ(textOf(copy(a)), "Copy link");
    EXPECT_EQ(textOf(copy(b)), "Copy link");
    settle();
    EXPECT_EQ(textOf(copy(a)), "Copy link");
    EXPECT_EQ(textOf(copy(b)), "Copy link");
    EXPECT_TRUE(isOpen("settings.proxy.alert"));
    EXPECT_EQ(textOf("settings.proxy.alert.message"), kNotCopied);

    click("settings.proxy.alert.button.0");
    settle();
    harness.pasteboard->refuses = false;
    click(copy(b));
    settle();
    EXPECT_EQ(textOf(copy(b)), "Copied");
    EXPECT_EQ(harness.pasteboard->contents, kOtherLink);
}

// A connection a profile uses stays; the model's refusal is the alert, and every way of
// closing the alert clears it.
TEST_F(ConnectionLibraryViewTest, DeletingAUsedConnectionKeepsTheRowAndTheAlertClearsTheMessage) {
    const Uuid used = saved("Berlin", 1);
    AppProfile profile = testing::namedProfile("Work", 1);
    profile.proxyConnectionID = used;
    AppModelAccess::publish(model().profiles, std::vector{profile});
    loadLibrary();
    for (const Qt::Key close : {Qt::Key_unknown, Qt::Key_Escape}) {
        SCOPED_TRACE(close == Qt::Key_Escape ? "Escape" : "OK");
        deleteConfirmed(used);
        EXPECT_EQ(model().proxyConnections().size(), 1U);
        EXPECT_NE(find(copy(used)), nullptr);
        ASSERT_TRUE(isOpen("settings.proxy.alert"));
        EXPECT_EQ(textOf("settings.proxy.alert.message"), kInUse);

        if (close == Qt::Key_Escape) {
            pressKey(Qt::Key_Escape);
        } else {
            click("settings.proxy.alert.button.0");
            settle();
        }
        EXPECT_EQ(model().proxyConnectionError(), std::nullopt);
        EXPECT_FALSE(isOpen("settings.proxy.alert"));
    }

    // Unused now: the row goes.
    AppModelAccess::publish(model().profiles, std::vector<AppProfile>{});
    deleteConfirmed(used);
    EXPECT_TRUE(model().proxyConnections().empty());
    EXPECT_EQ(find(copy(used)), nullptr);
    EXPECT_FALSE(isOpen("settings.proxy.alert"));
}

// A deletion asks first, naming the connection, with "Cancel" and then "Delete" at the right
// (the order of the profile's deletion sheet): Cancel (clicked, or Return or Enter on it),
// Escape or Return keep it and its link; only "Delete" removes it.
TEST_F(ConnectionLibraryViewTest, DeletingAConnectionAsksFirstAndOnlyDeleteRemovesIt) {
    const Uuid berlin = saved("Berlin", 1);
    const Uuid paris = saved("Paris", 2, kOtherLink);
    loadLibrary();
    struct Answer {
        const char* name;
        std::function<void()> give;
    };
    const Answer keeps[] = {
        {"Cancel", [this] { click("settings.proxy.deletion.button.0"); }},
        {"Escape", [this] { pressKey(Qt::Key_Escape); }},
        {"Return", [this] { pressKey(Qt::Key_Return); }},
        {"Return on Cancel", [this] { pressOn("settings.proxy.deletion.button.0", Qt::Key_Return); }},
        {"Enter on Cancel", [this] { pressOn("settings.proxy.deletion.button.0", Qt::Key_Enter); }},
    };
    for (const Answer& answer : keeps) {
        SCOPED_TRACE(answer.name);
        click(row("delete", berlin));
        settle();
        ASSERT_TRUE(isOpen("settings.proxy.deletion"));
        EXPECT_EQ(textOf("settings.proxy.deletion.message"),
                  QStringLiteral("“Berlin” and its saved VLESS link will be deleted. This cannot be undone."));
        EXPECT_EQ(textOf("settings.proxy.deletion.button.0"), "Cancel");
        EXPECT_EQ(textOf("settings.proxy.deletion.button.1"), "Delete");
        const auto left = [this](const char* name) { return find(name)->mapToScene(QPointF(0, 0)).x(); };
        EXPECT_LT(left("settings.proxy.deletion.button.0"), left("settings.proxy.deletion.button.1"));
        answer.give();
        settle();
        EXPECT_FALSE(isOpen("settings.proxy.deletion"));
        EXPECT_EQ(model().proxyConnections().size(), 2U);
        EXPECT_EQ(AppModelAccess::proxyRepository(model())->load().connections.size(), 2U);
    }

    // In Russian it names the connection too; "Delete" removes that one only.
    window().language().select("ru");
    settle();
    click(row("delete", paris));
    settle();
    EXPECT_EQ(textOf("settings.proxy.deletion.message"),
              QStringLiteral("Подключение «Paris» и его сохранённая ссылка VLESS будут удалены. Это действие нельзя "
                             "отменить."));
    click("settings.proxy.deletion.button.1");
    settle();
    EXPECT_FALSE(isOpen("settings.proxy.deletion"));
    ASSERT_EQ(model().proxyConnections().size(), 1U);
    EXPECT_EQ(model().proxyConnections().front().id, berlin);
    EXPECT_NE(find(copy(berlin)), nullptr);
    EXPECT_EQ(find(copy(paris)), nullptr);
}

// Return on a focused "Delete" is that button's press: the connection goes from the library.
TEST_F(ConnectionLibraryViewTest, ReturnOnTheFocusedDeleteRemovesTheConnection) {
    const Uuid berlin = saved("Berlin", 1);
    const Uuid paris = saved("Paris", 2, kOtherLink);
    loadLibrary();
    click(row("delete", paris));
    settle();
    ASSERT_TRUE(isOpen("settings.proxy.deletion"));
    pressOn("settings.proxy.deletion.button.1", Qt::Key_Return);
    EXPECT_FALSE(isOpen("settings.proxy.deletion"));
    const auto left = AppModelAccess::proxyRepository(model())->load().connections;
    ASSERT_EQ(left.size(), 1U);
    EXPECT_EQ(left.front().id, berlin);
}

// A deletion confirmed from the keyboard hands the focus of the row's "Delete" to the next
// row's, else the previous row's, else to "Add VLESS", with its ring; a deletion not confirmed
// gives it back to the row's own. The next Return presses the control the ring is on.
TEST_F(ConnectionLibraryViewTest, ADeletedRowHandsTheFocusToItsNeighbour) {
    struct Place {
        const char* name;
        std::size_t rows;
        std::size_t removed;
    };
    const Place places[] = {{"first", 3, 0}, {"middle", 3, 1}, {"last", 3, 2}, {"only", 1, 0}};
    const std::string links[] = {kLink, kOtherLink,
                                 "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.org:443"
                                 "?type=tcp&security=reality&sni=www.example.org&flow=xtls-rprx-vision"
                                 "&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&fp=chrome"};
    loadLibrary();
    int number = 0;
    for (const Place& place : places) {
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
            SCOPED_TRACE(::testing::Message() << place.name << ", key " << key);
            for (const VLESSConnection& left : AppModelAccess::proxyRepository(model())->load().connections) {
                AppModelAccess::proxyRepository(model())->deleteConnection(left.id, {});
            }
            std::vector<Uuid> ids;
            for (std::size_t n = 0; n < place.rows; ++n) {
                ids.push_back(saved("Exit " + std::to_string(n), ++number, links[n]));
            }
            settle();
            const std::string deleted = row("delete", ids[place.removed]);

            // Cancelled: the row's "Delete" has the focus again.
            pressOn(deleted, key);
            ASSERT_TRUE(isOpen("settings.proxy.deletion"));
            pressOn("settings.proxy.deletion.button.0", key);
            ASSERT_FALSE(isOpen("settings.proxy.deletion"));
            ASSERT_TRUE(find(deleted)->hasActiveFocus());

            QTest::keyClick(&window().window(), key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            settle();
            ASSERT_TRUE(isOpen("settings.proxy.deletion"));
            pressOn("settings.proxy.deletion.button.1", key);
            ASSERT_FALSE(isOpen("settings.proxy.deletion"));
            ASSERT_EQ(model().proxyConnections().size(), place.rows - 1);
            const std::string expected = place.rows == 1                  ? std::string("settings.proxy.add")
                                         : place.removed + 1 < place.rows ? row("delete", ids[place.removed + 1])
                                                                          : row("delete", ids[place.removed - 1]);
            QQuickItem* focused = window().window().activeFocusItem();
            ASSERT_NE(focused, nullptr);
            EXPECT_EQ(focused->objectName().toStdString(), expected);
            EXPECT_NE(testing::shownFocusRing(focused), nullptr);

            // The next Return asks about the neighbour (or opens the editor), deleting nothing.
            QTest::keyClick(&window().window(), Qt::Key_Return);
            settle();
            EXPECT_EQ(AppModelAccess::proxyRepository(model())->load().connections.size(), place.rows - 1);
            QTest::keyClick(&window().window(), Qt::Key_Escape);
            settle();
        }
    }
}

// Return on a connection's "Test" keeps the focus on it while the test runs and after it ends.
TEST_F(ConnectionLibraryViewTest, ATestedConnectionsTestKeepsTheFocus) {
    const Uuid berlin = saved("Berlin", 1);
    saved("Paris", 2, kOtherLink);
    loadLibrary();
    QQuickItem* target = find(row("test", berlin));
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(testing::tabTo(window(), target));
    const QPointer<QQuickItem> test(target);
    const auto keepsIt = [&] {
        ASSERT_FALSE(test.isNull()) << "the row was rebuilt";
        EXPECT_TRUE(test->hasActiveFocus());
        EXPECT_NE(testing::shownFocusRing(test), nullptr);
    };
    AppModelAccess::publish(model().testingProxyConnectionID, std::optional(berlin));
    settle();
    keepsIt();
    ASSERT_FALSE(test.isNull());
    EXPECT_TRUE(test->property("busy").toBool());
    AppModelAccess::publish(model().proxyConnectionTestResults, AppModel::Map<std::string>{{berlin, "Available"}});
    AppModelAccess::publish(model().testingProxyConnectionID, std::optional<Uuid>());
    settle();
    keepsIt();
    ASSERT_FALSE(test.isNull());
    EXPECT_FALSE(test->property("busy").toBool());
    EXPECT_EQ(textOf(row("status", berlin)), "Available");

    // A failure the test raises opens the alert; once it is closed, "Test" has the focus again.
    AppModelAccess::publish(model().proxyConnectionError, std::optional<std::string>("The proxy failed."));
    settle();
    ASSERT_TRUE(isOpen("settings.proxy.alert"));
    QTest::keyClick(&window().window(), Qt::Key_Return);
    settle();
    ASSERT_FALSE(isOpen("settings.proxy.alert"));
    keepsIt();
}

// The editor is the real connection editor, opened for the row (or empty to add); an error
// the model raises while it is open never reaches the alert, not even after it closes.
TEST_F(ConnectionLibraryViewTest, TheEditorOpensForItsRowAndHoldsBackTheAlert) {
    const Uuid berlin = saved("Berlin", 1);
    loadLibrary();
    QSignalSpy alerts(popup("settings.proxy.alert"), SIGNAL(opened()));

    click(row("edit", berlin));
    ASSERT_TRUE(isOpen("settings.proxy.editor"));
    EXPECT_TRUE(shows("Edit VLESS connection"));
    EXPECT_EQ(textOf("proxy.editor.name"), "Berlin");
    EXPECT_EQ(textOf("proxy.editor.uri"), "");

    // A connection test ends while the editor is open.
    AppModelAccess::publish(model().proxyConnectionError, std::optional<std::string>("Xray did not start."));
    settle();
    EXPECT_FALSE(isOpen("settings.proxy.alert"));
    click("proxy.editor.cancel");
    settle();
    EXPECT_FALSE(isOpen("settings.proxy.editor"));
    EXPECT_FALSE(isOpen("settings.proxy.alert"));
    EXPECT_EQ(alerts.count(), 0);
    EXPECT_EQ(model().proxyConnectionError(), std::nullopt);
    EXPECT_EQ(model().proxyConnections().at(0).name, "Berlin");

    // Adding: a fresh, empty editor whose save lands in the library and closes it.
    click("settings.proxy.add");
    ASSERT_TRUE(isOpen("settings.proxy.editor"));
    EXPECT_TRUE(shows("Add VLESS connection"));
    EXPECT_EQ(textOf("proxy.editor.name"), "");
    click("proxy.editor.name");
    window().typeText(QStringLiteral("Paris"));
    click("proxy.editor.uri");
    window().typeText(QString::fromStdString(kOtherLink));
    click("proxy.editor.save");
    settle();
    EXPECT_FALSE(isOpen("settings.proxy.editor"));
    ASSERT_EQ(model().proxyConnections().size(), 2U);
    EXPECT_TRUE(shows("Paris"));

    // Escape is the editor's Cancel.
    click("settings.proxy.add");
    ASSERT_TRUE(isOpen("settings.proxy.editor"));
    pressKey(Qt::Key_Escape);
    EXPECT_FALSE(isOpen("settings.proxy.editor"));
    EXPECT_EQ(alerts.count(), 0);

    // With the editor gone, the model's errors are the alert's again.
    AppModelAccess::publish(model().proxyConnectionError, std::optional<std::string>("Xray did not start."));
    settle();
    EXPECT_TRUE(isOpen("settings.proxy.alert"));
}

// ---- The Settings page ----

class SettingsPageViewTest : public SettingsViewTest {
protected:
    SettingsPageViewTest() {
        window().window().resize(900, 1400);
        load(QStringLiteral("MorvantaUsageSettingsView { width: 900; height: 1400 }"));
    }
    std::vector<std::string> selectedModes() {
        std::vector<std::string> modes;
        for (const char* raw : {"full", "oneCharacter", "twoCharacters"}) {
            if (find(std::string("settings.menuBar.profileNameMode.") + raw)->property("selected").toBool()) {
                modes.emplace_back(raw);
            }
        }
        return modes;
    }
    bool checked(const char* name) { return find(name)->property("checked").toBool(); }
};

// The segment follows the stored raw value: two characters when nothing is stored, none
// for a value that names no mode, while the menu-bar label reads both as two characters.
TEST_F(SettingsPageViewTest, TheNameModePickerShowsAndStoresTheRawValue) {
    AppProfile research = testing::namedProfile("Research", 1);
    AppModelAccess::publish(model().profiles, std::vector{research});
    ProfileRunMetadata run;
    run.profileID = research.id;
    run.runID = Uuid::random();
    AppModelAccess::publishEntry(model().profileLifecycleStates, research.id, ProfileLifecycleViewState::running(run));
    AppModelAccess::publishEntry(
        model().profileUsageStates, research.id,
        CodexProfileUsageAvailability::unavailable(CodexUsageUnavailableReason::connectionFailed));
    MenuBarBridge label(MenuBarBridge::sourceOver(model(), *harness.preferences));
    label.follow(model(), *harness.preferences);
    const auto labelText = [&] {
        settle();
        return label.labelPresentation().entries.at(0).text;
    };

    EXPECT_EQ(selectedModes(), std::vector<std::string>{"twoCharacters"});
    EXPECT_EQ(labelText(), "Re \u2014");

    harness.preferences->set(PreferenceKeys::menuBarProfileNameMode, std::string("threeCharacters"));
    settle();
    EXPECT_EQ(selectedModes(), std::vector<std::string>{});
    EXPECT_EQ(labelText(), "Re \u2014");

    click("settings.menuBar.profileNameMode.full");
    settle();
    EXPECT_EQ(harness.preferences->stringValue(PreferenceKeys::menuBarProfileNameMode), "full");
    EXPECT_EQ(selectedModes(), std::vector<std::string>{"full"});
    EXPECT_EQ(labelText(), "Research \u2014");
}

// Return on a name mode's segment stores it and leaves the focus and its ring on the segment,
// so the next Return presses it again and the next Tab goes on from there.
TEST_F(SettingsPageViewTest, ReturnOnANameModeKeepsTheFocusOnIt) {
    QQuickItem* target = find("settings.menuBar.profileNameMode.full");
    ASSERT_TRUE(::morvanta::testing::tabTo(window(), target));
    const QPointer<QQuickItem> segment(target);
    for (int time = 1; time <= 2; ++time) {
        SCOPED_TRACE(::testing::Message() << "Return " << time);
        QTest::keyClick(&window().window(), Qt::Key_Return);
        settle();
        EXPECT_EQ(harness.preferences->stringValue(PreferenceKeys::menuBarProfileNameMode), "full");
        EXPECT_EQ(selectedModes(), std::vector<std::string>{"full"});
        ASSERT_FALSE(segment.isNull()) << "the segment was rebuilt";
        EXPECT_TRUE(segment->hasActiveFocus());
        EXPECT_NE(::morvanta::testing::shownFocusRing(segment), nullptr);
    }
    QTest::keyClick(&window().window(), Qt::Key_Tab);
    settle();
    EXPECT_TRUE(find("settings.menuBar.profileNameMode.oneCharacter")->hasActiveFocus());
}

TEST_F(SettingsPageViewTest, TestNotificationNeedsAlertsOnAndDoNotDisturbOff) {
    struct Case {
        bool alerts;
        bool quiet;
        bool enabled;
    };
    for (const Case each : {Case{true, false, true}, Case{false, false, false}, Case{true, true, false},
                            Case{false, true, false}}) {
        SCOPED_TRACE(std::to_string(each.alerts) + " " + std::to_string(each.quiet));
        AppModelAccess::publish(model().usageResetNotificationsEnabled, each.alerts);
        AppModelAccess::publish(model().doNotDisturbEnabled, each.quiet);
        settle();
        EXPECT_EQ(checked("settings.usageReset.enabled"), each.alerts);
        EXPECT_EQ(checked("settings.notifications.doNotDisturb"), each.quiet);
        EXPECT_EQ(enabled("settings.usageReset.test"), each.enabled);
    }
    click("settings.usageReset.test");
    settle();
    EXPECT_EQ(model().usageResetNotice(), std::nullopt);

    AppModelAccess::publish(model().usageResetNotificationsEnabled, true);
    AppModelAccess::publish(model().doNotDisturbEnabled, false);
    settle();
    click("settings.usageReset.test");
    settle();
    ASSERT_TRUE(model().usageResetNotice().has_value());
    EXPECT_EQ(model().usageResetNotice()->title, "Test: limit reset alert");
}

// A click asks the model; what the switch then shows is the model's value, also when the
// model ends up keeping the old one.
TEST_F(SettingsPageViewTest, TheSwitchesAskTheModelAndShowItsAnswer) {
    const struct {
        const char* name;
        ModelOwnedField<bool>& (*field)(AppModel&);
    } switches[] = {
        {"settings.usageReset.enabled", [](AppModel& m) -> ModelOwnedField<bool>& { return m.usageResetNotificationsEnabled; }},
        {"settings.notifications.doNotDisturb", [](AppModel& m) -> ModelOwnedField<bool>& { return m.doNotDisturbEnabled; }},
    };
    for (const auto& each : switches) {
        SCOPED_TRACE(each.name);
        const bool before = each.field(model())();
        click(each.name);
        settle();
        EXPECT_EQ(each.field(model())(), !before);
        EXPECT_EQ(checked(each.name), !before);

        // The model takes the change back before the view has bound again.
        click(each.name);
        AppModelAccess::publish(each.field(model()), !before);
        settle();
        EXPECT_EQ(checked(each.name), !before);
    }
}

// Every group of the page is drawn alike, the language group too: one filled card each,
// no framed box among them, and one width, so their right edges line up on a wide page, wide
// enough for the connection library's rows in every language.
TEST_F(SettingsPageViewTest, EveryGroupOfThePageHasTheOneGroupLook) {
    saved("Amsterdam", 1);
    settle();
    const auto isA = [](const QObject* object, const char* type) {
        for (const QMetaObject* meta = object->metaObject(); meta != nullptr; meta = meta->superClass()) {
            if (QString::fromLatin1(meta->className()).startsWith(QLatin1String(type))) {
                return true;
            }
        }
        return false;
    };
    std::vector<QString> titles;
    std::vector<QColor> fills;
    std::vector<QRectF> areas;
    for (QQuickItem* group : window().items([&](QQuickItem* item) { return isA(item, "SettingsGroup_QMLTYPE"); })) {
        titles.push_back(group->property("title").toString());
        fills.push_back(group->property("color").value<QColor>());
        areas.push_back(group->mapRectToScene(QRectF(0, 0, group->width(), group->height())));
    }
    for (const QRectF& area : areas) {
        EXPECT_EQ(area.left(), areas.front().left());
        EXPECT_EQ(area.right(), areas.front().right());
    }
    // The page is wider than the groups.
    ASSERT_FALSE(areas.empty());
    EXPECT_LT(areas.front().right() + 34, window().root()->width());
    const auto isButton = [](QQuickItem* item) { return item->inherits("QQuickAbstractButton") && item->isVisible(); };
    for (const char* language : {"en", "ru", "zh-Hans"}) {
        window().language().select(language);
        settle();
        (void)window().grab();
        for (QQuickItem* group : window().items([&](QQuickItem* item) { return isA(item, "SettingsGroup_QMLTYPE"); })) {
            const QRectF area = group->mapRectToScene(QRectF(0, 0, group->width(), group->height()));
            for (QQuickItem* button : window().items(isButton, group)) {
                SCOPED_TRACE(std::string(language) + ": " + button->objectName().toStdString());
                EXPECT_TRUE(area.contains(button->mapRectToScene(QRectF(0, 0, button->width(), button->height()))));
            }
        }
    }
    EXPECT_EQ(titles, (std::vector<QString>{"Language", "Morvanta updates", "Tray usage", "Usage reset alerts",
                                            "Notifications", "Proxy connections"}));
    ASSERT_FALSE(fills.empty());
    for (const QColor& fill : fills) {
        EXPECT_EQ(fill, fills.front());
        EXPECT_GT(fill.alpha(), 0);
    }
    EXPECT_TRUE(window().items([&](QQuickItem* item) { return isA(item, "QQuickGroupBox") || isA(item, "QQuickFrame"); })
                    .empty());
}

// ---- The deletion sheet ----

// Over the real catalog in a private base, where a run lease in the profile's tree makes
// the store refuse the delete.
class DeletionSheetViewTest : public ::testing::Test {
protected:
    DeletionSheetViewTest() {
        harness.services.repository = repository;
        AppModelAccess::publish(model().catalogState, CatalogViewState::loaded());
    }

    // A stopped profile in the catalog, its deletion sheet open.
    void open(const std::string& name) {
        const AppProfile profile = repository->create(kProfileID, name, ProfileColorToken::blue,
                                                      testing::approvedCodexInstallation(), std::nullopt);
        AppModelAccess::publish(model().profiles, std::vector{profile});
        AppModelAccess::publishEntry(model().profileLifecycleStates, kProfileID, ProfileLifecycleViewState::stopped());
        model().beginProfileDeletion(profile);
        settle();
    }
    void load() {
        bench.window().load(QStringLiteral("DeleteProfileSheet { width: 520 }"));
        settle();
    }
    AppModel& model() { return bench.model(); }
    void settle() { bench.settle(); }
    QQuickItem* find(const char* name) { return bench.window().find(name); }
    bool deleteEnabled() { return find("profile.delete.confirm")->isEnabled(); }
    std::vector<QString> shownTexts() {
        std::vector<QString> shown;
        for (QQuickItem* text : bench.window().texts()) {
            if (text->isVisible()) {
                shown.push_back(text->property("text").toString());
            }
        }
        return shown;
    }

    const Uuid kProfileID = testing::profileID(1);
    testing::TempDirectory temp;
    std::filesystem::path base = [this] {
        std::filesystem::create_directory(temp.path() / "base");
        std::filesystem::permissions(temp.path() / "base", std::filesystem::perms::owner_all);
        return temp.path() / "base";
    }();
    std::shared_ptr<ProfileRepository> repository =
        std::make_shared<ProfileRepository>(base, temp.path() / "home" / "Morvanta");
    AppModelHarness harness{base};
    ModelWindow bench{harness};
};

TEST_F(DeletionSheetViewTest, WithoutARequestOnlyTheTitleShows) {
    load();
    EXPECT_EQ(shownTexts(), std::vector<QString>{"Delete profile"});
    EXPECT_FALSE(find("profile.delete.confirmation")->isVisible());
}

// Delete follows the model's rule, never a comparison of its own: a name typed decomposed
// confirms, the exact name does not while a deletion runs.
TEST_F(DeletionSheetViewTest, DeleteFollowsTheModelsRuleAlone) {
    open("Caf\u00e9");
    load();
    EXPECT_FALSE(deleteEnabled());

    const struct {
        const char* typed;
        bool enabled;
    } cases[] = {{"Caf\u00e9", true}, {"Cafe\u0301", true}, {"Caf\u00e9 ", false}, {"caf\u00e9", false}, {"", false}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.typed);
        model().updateProfileDeletionConfirmation(each.typed);
        settle();
        EXPECT_EQ(find("profile.delete.confirmation")->property("text").toString(), QString::fromUtf8(each.typed));
        EXPECT_EQ(deleteEnabled(), each.enabled);
    }

    model().updateProfileDeletionConfirmation("Caf\u00e9");
    AppModelAccess::publish(model().deletingProfileID, std::optional(kProfileID));
    settle();
    EXPECT_FALSE(deleteEnabled());
    EXPECT_TRUE(find("profile.delete.cancel")->isEnabled());
}

TEST_F(DeletionSheetViewTest, TheDataLineFollowsTheSwitch) {
    open("Work");
    load();
    QQuickItem* line = find("profile.delete.dataLine");
    EXPECT_EQ(line->property("text").toString(), "The data directory will remain on this computer.");
    const QColor quiet = line->property("color").value<QColor>();

    clickDrawn(bench.window(), find("profile.delete.deleteData"));
    settle();
    ASSERT_TRUE(model().profileDeletionRequest()->deleteData);
    EXPECT_EQ(line->property("text").toString(),
              "Only this managed directory will be deleted:\n" +
                  QString::fromStdString(model().profileDeletionRequest()->dataPath));
    EXPECT_NE(line->property("color").value<QColor>(), quiet);
}

// Every action a screen reader can take on the data switch (its Press, the switch's own Toggle)
// asks the model as a click does: the switch and what the sheet says of the data change
// together, both ways, and where the model takes the choice back both stay as they were.
TEST_F(DeletionSheetViewTest, EveryActionOfAScreenReaderOnTheDataSwitchGoesThroughTheModel) {
    open("Work");
    load();
    QQuickItem* dataSwitch = find("profile.delete.deleteData");
    QQuickItem* line = find("profile.delete.dataLine");
    const std::string remains = "The data directory will remain on this computer.";
    const std::string deleted = "Only this managed directory will be deleted:\n" +
                                model().profileDeletionRequest()->dataPath;
    const auto said = [&] { return line->property("text").toString().toStdString(); };
    const auto act = [&](const QString& action) {
        QAccessible::queryAccessibleInterface(dataSwitch)->actionInterface()->doAction(action);
    };
    QStringList actions = QAccessible::queryAccessibleInterface(dataSwitch)->actionInterface()->actionNames();
    actions.removeDuplicates();
    actions.removeAll(QAccessibleActionInterface::setFocusAction());
    ASSERT_TRUE(actions.contains(QAccessibleActionInterface::toggleAction()));

    for (const QString& action : actions) {
        for (const bool deletes : {true, false}) {
            SCOPED_TRACE(action.toStdString() + (deletes ? ", on" : ", off"));
            act(action);
            settle();
            EXPECT_EQ(model().profileDeletionRequest()->deleteData, deletes);
            EXPECT_EQ(dataSwitch->property("checked").toBool(), deletes);
            EXPECT_EQ(said(), deletes ? deleted : remains);
        }
        SCOPED_TRACE(action.toStdString() + ", taken back");
        act(action);
        model().updateProfileDeletionDataChoice(false);
        settle();
        EXPECT_FALSE(dataSwitch->property("checked").toBool());
        EXPECT_EQ(said(), remains);
    }
}

// A refused delete keeps the sheet as it was, with Delete enabled again; Cancel works
// throughout.
TEST_F(DeletionSheetViewTest, AFailedDeleteKeepsTheTypedNameAndOffersDeleteAgain) {
    open("Work");
    std::ofstream(ProfilePaths(kProfileID, base).leaseFile()) << "{}\n";
    load();
    clickDrawn(bench.window(), find("profile.delete.confirmation"));
    bench.window().typeText(QStringLiteral("Work"));
    settle();
    ASSERT_TRUE(deleteEnabled());

    // Return is Delete; while it runs only Cancel is enabled.
    QTest::keyClick(&bench.window().window(), Qt::Key_Return);
    harness.main->drain();
    bench.window().settle();
    EXPECT_EQ(model().deletingProfileID(), kProfileID);
    EXPECT_FALSE(deleteEnabled());
    EXPECT_TRUE(find("profile.delete.cancel")->isEnabled());

    settle();
    EXPECT_EQ(model().deletingProfileID(), std::nullopt);
    EXPECT_TRUE(model().actionError().has_value());
    EXPECT_EQ(find("profile.delete.confirmation")->property("text").toString(), "Work");
    EXPECT_TRUE(deleteEnabled());
    EXPECT_EQ(repository->load().profiles.size(), 1U);

    clickDrawn(bench.window(), find("profile.delete.cancel"));
    settle();
    EXPECT_EQ(model().profileDeletionRequest(), std::nullopt);
}

}  // namespace
}  // namespace morvanta
