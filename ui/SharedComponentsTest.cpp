#include <QAccessible>
#include <QColor>
#include <QRegularExpression>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QVariant>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/TempDirectory.h"
#include "testing/ui/KeyboardFocus.h"
#include "testing/ui/QmlHarness.h"
#include "ui/ColourContrast.h"
#include "ui/SymbolGlyphs.h"

namespace morvanta {
namespace {

using testing::isCutOff;
using testing::QmlHarness;
using testing::shownFocusRing;
using testing::shownFocusRings;

QString glyphOf(const char* symbol) {
    const char32_t codePoint = SymbolGlyphs::glyph(symbol).value();
    return QString::fromUcs4(&codePoint, 1);
}

// The Text items that draw a symbol, and those that draw words.
std::vector<QQuickItem*> symbolsIn(QmlHarness& harness, QQuickItem* root = nullptr) {
    std::vector<QQuickItem*> found;
    for (QQuickItem* text : harness.texts(root)) {
        if (text->property("font").value<QFont>().family() == SymbolGlyphs::fontFamily.data()) {
            found.push_back(text);
        }
    }
    return found;
}
std::vector<QString> wordsIn(QmlHarness& harness, QQuickItem* root = nullptr) {
    std::vector<QString> found;
    for (QQuickItem* text : harness.texts(root)) {
        if (text->property("font").value<QFont>().family() != SymbolGlyphs::fontFamily.data()) {
            found.push_back(text->property("text").toString());
        }
    }
    return found;
}

QColor colourOf(QQuickItem* item, const char* property) {
    return item->property(property).value<QColor>();
}

// Only the red tone shows the cross; every other tone the information sign, and the text
// is drawn in the tone's colour (neutral: the platform's secondary colour).
TEST(SharedComponentsTest, InlineMessageIconAndColourFollowTheTone) {
    struct Case {
        const char* tone;
        const char* symbol;
        QColor colour;
    };
    const std::vector<Case> cases = {
        {"red", "xmark.circle.fill", QColor::fromRgbF(1.0F, 0.35F, 0.4F)},
        {"yellow", "info.circle.fill", QColor::fromRgbF(1.0F, 0.73F, 0.12F)},
        {"green", "info.circle.fill", QColor::fromRgbF(0.2F, 0.86F, 0.5F)},
        {"neutral", "info.circle.fill", QColor::fromRgbF(1, 1, 1, 0.55F)},
    };
    for (const Case& c : cases) {
        QmlHarness harness;
        QQuickItem* root = harness.load(
            QStringLiteral("InlineMessage { width: 300; text: \"Stopped\"; tone: \"%1\" }")
                .arg(c.tone));
        ASSERT_NE(root, nullptr);
        const auto symbols = symbolsIn(harness);
        ASSERT_EQ(symbols.size(), 1U) << c.tone;
        EXPECT_EQ(symbols[0]->property("text").toString(), glyphOf(c.symbol)) << c.tone;
        for (QQuickItem* text : harness.texts()) {
            EXPECT_EQ(colourOf(text, "color").rgba(), c.colour.rgba()) << c.tone;
        }
        QColor fill = c.colour;
        fill.setAlphaF(c.colour.alphaF() * 0.13F);
        EXPECT_EQ(colourOf(root, "color").rgba(), fill.rgba()) << c.tone;
    }
}

// A chip translates its text unless told not to; in English the text stays as it is.
TEST(SharedComponentsTest, StatusChipTranslatesOnlyWhenAsked) {
    struct Case {
        const char* language;
        bool localize;
        QString shown;
    };
    const std::vector<Case> cases = {
        {"ru", true, QStringLiteral("Остановлен")},
        {"ru", false, QStringLiteral("Stopped")},
        {"en", true, QStringLiteral("Stopped")},
        {"zh-Hans", false, QStringLiteral("Stopped")},
    };
    for (const Case& c : cases) {
        QmlHarness harness(nullptr, {c.language});
        QQuickItem* root = harness.load(
            QStringLiteral("StatusChip { text: \"Stopped\"; icon: \"stop.circle\"; tone: "
                           "\"neutral\"; localize: %1 }")
                .arg(c.localize ? "true" : "false"));
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(wordsIn(harness), std::vector<QString>{c.shown}) << c.language;
        // Neutral fill and outline: the secondary colour at 0.13 and 0.35.
        EXPECT_NEAR(colourOf(root, "color").alphaF(), 0.55 * 0.13, 0.01);
        EXPECT_NEAR(root->property("border").value<QObject*>()->property("color").value<QColor>().alphaF(),
                    0.55 * 0.35, 0.01);
    }
}

// A banner's detail shows one line however long it is.
TEST(SharedComponentsTest, BannerDetailKeepsToOneLine) {
    QmlHarness harness;
    QQuickItem* root = harness.load(R"(
        Banner {
            width: 260
            icon: "exclamationmark.triangle.fill"
            title: "Stopped"
            detail: "Profile paths, proxy, process and security options are managed by Morvanta."
            tone: "yellow"
        })");
    ASSERT_NE(root, nullptr);
    const auto texts = harness.texts();
    ASSERT_EQ(texts.size(), 3U);
    QQuickItem* detail = texts.back();
    EXPECT_EQ(detail->property("lineCount").toInt(), 1);
    EXPECT_TRUE(detail->property("truncated").toBool());
}

// Without a bundle, or with one that declares no usable icon, the icon view draws the tile
// (radius and symbol scale with the size); a declared icon picture is shown instead. A
// declared name that would lead out of the bundle's resources is not followed.
TEST(SharedComponentsTest, AppIconViewShowsTheDeclaredIconOrTheTile) {
    testing::TempDirectory directory;
    const auto makeBundle = [&](const char* name, const char* declared, bool withPicture) {
        const QString bundle = QString::fromStdString((directory.path() / name).string());
        EXPECT_TRUE(QDir().mkpath(bundle + "/Contents/Resources"));
        if (declared != nullptr) {
            QFile plist(bundle + "/Contents/Info.plist");
            EXPECT_TRUE(plist.open(QIODevice::WriteOnly));
            plist.write(QStringLiteral(
                            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<plist version=\"1.0\"><dict><key>CFBundleIconFile</key>"
                            "<string>%1</string></dict></plist>\n")
                            .arg(declared)
                            .toUtf8());
        }
        if (withPicture) {
            QImage picture(16, 16, QImage::Format_ARGB32);
            picture.fill(Qt::red);
            EXPECT_TRUE(picture.save(bundle + "/Contents/Resources/Tool.png"));
            EXPECT_TRUE(picture.save(QString::fromStdString(directory.path().string()) +
                                     "/outside.png"));
        }
        return bundle;
    };

    struct Case {
        const char* name;
        QString path;
        bool tile;
    };
    const std::vector<Case> cases = {
        {"no path", "", true},
        {"missing bundle", QString::fromStdString((directory.path() / "Gone.app").string()), true},
        {"declared picture", makeBundle("Tool.app", "Tool.png", true), false},
        {"no Info.plist", makeBundle("Bare.app", nullptr, true), true},
        {"declared file missing", makeBundle("Empty.app", "AppIcon", false), true},
        {"declared path leaves the bundle", makeBundle("Escape.app", "../../../outside.png", true),
         true},
    };
    for (const Case& c : cases) {
        QmlHarness harness;
        QQuickItem* root =
            harness.load(QStringLiteral("AppIconView { size: 40; path: \"%1\" }").arg(c.path));
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->property("showsTile").toBool(), c.tile) << c.name;
        EXPECT_EQ(root->width(), 40);
        EXPECT_EQ(root->height(), 40);
        if (c.tile) {
            const auto symbols = symbolsIn(harness);
            ASSERT_EQ(symbols.size(), 1U);
            EXPECT_EQ(symbols[0]->property("text").toString(), glyphOf("terminal.fill"));
            EXPECT_NEAR(symbols[0]->property("size").toDouble(), 15.2, 1e-9);
            const auto tiles = harness.items(
                [](QQuickItem* item) { return item->inherits("QQuickShape"); });
            ASSERT_EQ(tiles.size(), 1U);
            EXPECT_NEAR(tiles[0]->property("radius").toDouble(), 8.8, 1e-9);
        } else {
            EXPECT_TRUE(root->property("iconSource").toString().endsWith("Resources/Tool.png"))
                << c.name;
            const auto images =
                harness.items([](QQuickItem* item) { return item->inherits("QQuickImage"); });
            ASSERT_EQ(images.size(), 1U);
            EXPECT_EQ(images[0]->property("status").toInt(), 1) << "the picture is loaded";
        }
    }
}

// Pressing a primary button reverses its gradient and dims it; a secondary one dims more.
TEST(SharedComponentsTest, ButtonsDimWhilePressed) {
    struct Case {
        const char* type;
        double pressedOpacity;
    };
    for (const Case& c : {Case{"PrimaryButton", 0.85}, Case{"SecondaryButton", 0.75}}) {
        QmlHarness harness;
        QQuickItem* button = harness.load(
            QStringLiteral("%1 { objectName: \"button\"; text: \"Launch\"; property int "
                           "presses: 0; onClicked: presses += 1 }")
                .arg(c.type));
        ASSERT_NE(button, nullptr);
        QQuickItem* background = button->property("background").value<QQuickItem*>();
        const QColor restingStart = colourOf(background, c.pressedOpacity == 0.85 ? "startColor" : "color");
        harness.press(button);
        EXPECT_NEAR(button->opacity(), c.pressedOpacity, 1e-6) << c.type;
        if (std::string(c.type) == "PrimaryButton") {
            EXPECT_EQ(colourOf(background, "endColor"), restingStart);
            EXPECT_NE(colourOf(background, "startColor"), restingStart);
        }
        harness.release(button);
        EXPECT_EQ(button->opacity(), 1.0) << c.type;
        EXPECT_EQ(button->property("presses").toInt(), 1) << c.type;
    }
}

// One rule for every button: disabled, it looks disabled, the same way whatever its kind;
// enabled again, it looks as before.
TEST(SharedComponentsTest, EveryDisabledButtonFadesTheSameWay) {
    QmlHarness harness;
    QQuickItem* row = harness.load(QStringLiteral(
        "Row { property bool on: true;"
        " PrimaryButton { objectName: \"primary\"; text: \"Create profile\"; enabled: parent.on }"
        " SecondaryButton { objectName: \"secondary\"; text: \"Delete\"; enabled: parent.on }"
        " SymbolButton { objectName: \"symbol\"; symbol: \"xmark\"; enabled: parent.on } }"));
    ASSERT_NE(row, nullptr);
    const char* const buttons[] = {"primary", "secondary", "symbol"};
    for (const char* name : buttons) {
        EXPECT_EQ(harness.find(name)->opacity(), 1.0) << name;
    }
    const QImage enabled = harness.grab();
    row->setProperty("on", false);
    harness.settle();
    const double faded = harness.find("primary")->opacity();
    EXPECT_LT(faded, 0.6);
    for (const char* name : buttons) {
        EXPECT_EQ(harness.find(name)->opacity(), faded) << name;
    }
    EXPECT_NE(harness.grab(), enabled);
}

// A busy button is disabled but shows work going on: its spinner and label are drawn at full
// strength, while a click still does nothing. Done, and still disabled, it fades as any other
// and shows no spinner. Filled and outlined alike.
TEST(SharedComponentsTest, ABusyButtonKeepsItsSpinnerAtFullStrengthAndTakesNoClick) {
    for (const char* type : {"PrimaryButton", "SecondaryButton"}) {
        SCOPED_TRACE(type);
        QmlHarness harness;
        QQuickItem* button = harness.load(
            QStringLiteral("%1 { text: \"Checking…\"; symbol: \"network\"; busy: true; enabled: false;"
                           " property int presses: 0; onClicked: presses += 1 }")
                .arg(QString::fromLatin1(type)));
        ASSERT_NE(button, nullptr);
        const auto spinners =
            harness.items([](QQuickItem* item) { return item->inherits("QQuickBusyIndicator"); });
        ASSERT_EQ(spinners.size(), 1U);
        QQuickItem* spinner = spinners.front();
        EXPECT_TRUE(spinner->isVisible());
        EXPECT_TRUE(spinner->property("running").toBool());
        // In the symbol's place.
        EXPECT_TRUE(symbolsIn(harness).empty() || !symbolsIn(harness).front()->isVisible());
        // What the spinner is drawn at: its own opacity times every ancestor's.
        double drawnAt = 1;
        for (QQuickItem* item = spinner; item != nullptr; item = item->parentItem()) {
            drawnAt *= item->opacity();
        }
        EXPECT_EQ(drawnAt, 1.0);
        harness.click(button);
        EXPECT_EQ(button->property("presses").toInt(), 0);

        button->setProperty("busy", false);
        harness.settle();
        EXPECT_NEAR(button->opacity(), 0.45, 1e-6);
        EXPECT_FALSE(spinner->isVisible());
    }
}

// One focus look on every control that takes the keyboard focus: Tab draws the ring around
// it, whole; a click, which focuses it too, draws none.
TEST(SharedComponentsTest, EveryControlRingsTheFocusFromTheKeyboardOnly) {
    struct Case {
        const char* component;
        const char* qml;
    };
    const Case cases[] = {
        {"PrimaryButton", "PrimaryButton { text: \"Create profile\" }"},
        {"SecondaryButton", "SecondaryButton { text: \"Cancel\" }"},
        {"SymbolButton", "SymbolButton { symbol: \"xmark\" }"},
        {"LifecycleButton, filled",
         "LifecycleButton { control: ({kind: \"button\", title: {key: \"Launch\", arguments: []},"
         " icon: \"play.fill\", primary: true, enabled: true, identifier: \"launch\"}) }"},
        {"LifecycleButton, outlined",
         "LifecycleButton { control: ({kind: \"button\", title: {key: \"Stop\", arguments: []},"
         " icon: \"stop.fill\", primary: false, enabled: true, identifier: \"stop\"}) }"},
        {"BoundSwitch", "BoundSwitch { text: \"Alerts\" }"},
        {"ProfileColorSwatchRow",
         "ProfileColorSwatchRow { swatches: [{token: \"blue\", selected: true,"
         " accessibilityLabel: {key: \"{0} profile color\", arguments: [\"Blue\"]}}] }"},
        {"DropDown", "DropDown { width: 160; model: [\"One\", \"Two\"] }"},
        {"FormComboBox",
         "FormComboBox { width: 160; textRole: \"title\"; valueRole: \"value\"; value: \"b\";"
         " model: [{title: \"A\", value: \"a\"}, {title: \"B\", value: \"b\"}] }"},
        {"FilterPicker",
         "FilterPicker { width: 160; options: [{title: \"All\", translated: false, value: \"all\"}] }"},
        {"AppLanguagePicker", "AppLanguagePicker { width: 400 }"},
        {"FormTextField", "FormTextField { text: \"Work\" }"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.component);
        QmlHarness harness;
        ASSERT_NE(harness.load(QStringLiteral("Item { width: 800; height: 600; Column { x: 24; y: 24; %1 } }")
                                   .arg(QString::fromUtf8(c.qml))),
                  nullptr);
        QQuickWindow& window = harness.window();

        QTest::keyClick(&window, Qt::Key_Tab);
        harness.settle();
        QQuickItem* control = window.activeFocusItem();
        ASSERT_NE(control, nullptr);
        ASSERT_TRUE(harness.root()->isAncestorOf(control));
        QQuickItem* ring = shownFocusRing(control);
        ASSERT_NE(ring, nullptr);
        EXPECT_FALSE(isCutOff(ring));
        // Around the control, not over it.
        EXPECT_TRUE(ring->mapRectToScene(QRectF(0, 0, ring->width(), ring->height()))
                        .contains(control->mapRectToScene(QRectF(0, 0, control->width(), control->height()))));

        // Another window taken and this one again: the focus the keyboard put there rings again.
        ASSERT_TRUE(testing::leaveAndComeBack(harness));
        EXPECT_TRUE(control->hasActiveFocus());
        EXPECT_EQ(shownFocusRing(control), ring);

        // A click on a blank part of the page takes no focus, yet the ring goes with it, until
        // the next key.
        QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, QPoint(780, 580));
        harness.settle();
        EXPECT_TRUE(control->hasActiveFocus());
        EXPECT_TRUE(shownFocusRings(harness).empty());
        QTest::keyClick(&window, Qt::Key_Tab);
        harness.settle();
        EXPECT_NE(shownFocusRing(window.activeFocusItem()), nullptr);

        control->setFocus(false);
        harness.settle();
        EXPECT_TRUE(shownFocusRings(harness).empty());
        harness.click(control);
        EXPECT_TRUE(control->hasActiveFocus() || control->property("popup").value<QObject*>() != nullptr);
        EXPECT_TRUE(shownFocusRings(harness).empty());
        // Neither does a focus a click put there once the window comes back, a key pressed since
        // or not.
        ASSERT_TRUE(testing::leaveAndComeBack(harness));
        EXPECT_TRUE(shownFocusRings(harness).empty());
        QTest::keyClick(&window, Qt::Key_Shift);
        harness.settle();
        ASSERT_TRUE(testing::leaveAndComeBack(harness));
        EXPECT_TRUE(shownFocusRings(harness).empty());
    }
}

// A control of each kind a user presses; each counts its presses in `root.presses`. A checkable
// one shows `root.model`, the model's value, and its press only asks: the model keeps its value.
struct PressableControl {
    const char* component;
    const char* qml;
    bool checkable = false;
};
const PressableControl kPressableControls[] = {
        {"PrimaryButton", "PrimaryButton { text: \"Save changes\"; onClicked: root.presses++ }"},
        {"SecondaryButton", "SecondaryButton { text: \"Cancel\"; onClicked: root.presses++ }"},
        {"SymbolButton", "SymbolButton { symbol: \"xmark\"; onClicked: root.presses++ }"},
        {"LifecycleButton",
         "LifecycleButton { control: ({kind: \"button\", title: {key: \"Stop\", arguments: []},"
         " icon: \"stop.fill\", primary: false, enabled: true, identifier: \"stop\"}); onClicked: root.presses++ }"},
        {"BoundSwitch", "BoundSwitch { text: \"Alerts\"; value: root.model; onRequested: root.presses++ }", true},
        {"ProfileColorSwatchRow",
         "ProfileColorSwatchRow { swatches: [{token: \"blue\", selected: true,"
         " accessibilityLabel: {key: \"{0} profile color\", arguments: [\"Blue\"]}}]; onChosen: root.presses++ }"},
        {"DropDown",
         "DropDown { id: dropDown; width: 160; model: [\"One\", \"Two\"];"
         " Connections { target: dropDown.popup; function onOpened() { root.presses++ } } }"},
        // Its first control is the radio button that selects the card.
        {"ProfileCard",
         "ProfileCard { width: 600; selected: root.model; onSelect: root.presses++;"
         " profile: ({name: \"Work\", color: \"blue\", application: {displayName: \"Codex\", bundlePath: \"\"}});"
         " presentation: ({identifier: \"card\", lifecycleChipIdentifier: \"card.state\","
         " trafficIdentifier: \"card.traffic\", lifecycleChip: null, compatibilityChip: null, trafficChip: null,"
         " directoryChip: null, vlessChip: null, restoredChip: null, testingProxy: false,"
         " lifecycleButton: {kind: \"none\", primary: false, enabled: false, identifier: \"\"}}) }",
         true},
};

// An alert closed from the keyboard gives the focus back, with its ring, to the control that
// had it when it opened: the next Return presses that control again.
TEST(SharedComponentsTest, AnAlertClosedByKeyGivesTheFocusBackToItsOpener) {
    QmlHarness harness;
    QQuickItem* root = harness.load(QStringLiteral(
        "Item { id: root; width: 800; height: 600; property int opened: 0\n"
        "SecondaryButton { objectName: \"opener\"; x: 24; y: 24; text: \"Test\";"
        " onClicked: { root.opened++; alert.open() } }\n"
        "AlertDialog { id: alert; objectName: \"alert\"; titleText: \"Failed\";"
        " buttons: [{title: \"OK\", role: \"cancel\"}] } }"));
    ASSERT_NE(root, nullptr);
    QQuickItem* opener = harness.find(QStringLiteral("opener"));
    ASSERT_NE(opener, nullptr);
    QTest::keyClick(&harness.window(), Qt::Key_Tab);
    harness.settle();
    ASSERT_TRUE(opener->hasActiveFocus());
    for (const Qt::Key close : {Qt::Key_Return, Qt::Key_Escape}) {
        SCOPED_TRACE(::testing::Message() << "closed with key " << close);
        QTest::keyClick(&harness.window(), Qt::Key_Return);
        harness.settle();
        ASSERT_TRUE(harness.isPopupOpen("alert"));
        QTest::keyClick(&harness.window(), close);
        harness.settle();
        ASSERT_FALSE(harness.isPopupOpen("alert"));
        EXPECT_TRUE(opener->hasActiveFocus());
        EXPECT_NE(shownFocusRing(opener), nullptr);
    }
    EXPECT_EQ(root->property("opened").toInt(), 2);
}

// Return and Enter, alone or with any modifier held, press the control that has the focus,
// once, exactly as Space does, and nothing around it: neither a sheet's key handler nor a
// window shortcut (a sheet's default action) hears them. From a text field they still reach
// the sheet's default action, modified or not.
TEST(SharedComponentsTest, ReturnOnAFocusedControlPressesItAndReachesNoDefaultAction) {
    // The two forms a sheet's default action takes.
    const char* const sheets[] = {
        "Keys.onReturnPressed: defaults++; Keys.onEnterPressed: defaults++",
        "Shortcut { sequences: ControlPresses.returnSequences; onActivated: root.defaults++ }",
    };
    const Qt::KeyboardModifier held[] = {Qt::NoModifier, Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier,
                                         Qt::MetaModifier};
    for (const char* sheet : sheets) {
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            for (const PressableControl& control : kPressableControls) {
                for (const Qt::KeyboardModifier modifier : held) {
                    SCOPED_TRACE(::testing::Message() << control.component << ", " << sheet << ", key " << key
                                                      << ", modifier " << modifier);
                    QmlHarness harness;
                    QQuickItem* root = harness.load(
                        QStringLiteral("Item { id: root; width: 800; height: 600; property int presses: 0;"
                                       " property int defaults: 0; property bool model: false\n%1\n"
                                       "Column { x: 24; y: 24; %2 } }")
                            .arg(QString::fromUtf8(sheet), QString::fromUtf8(control.qml)));
                    ASSERT_NE(root, nullptr);
                    QTest::keyClick(&harness.window(), Qt::Key_Tab);
                    harness.settle();
                    ASSERT_TRUE(root->isAncestorOf(harness.window().activeFocusItem()));

                    QTest::keyClick(&harness.window(), key,
                                    (key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier) | modifier);
                    harness.settle();
                    EXPECT_EQ(root->property("presses").toInt(), 1);
                    EXPECT_EQ(root->property("defaults").toInt(), 0);
                }
            }

            // From a text field, with any modifier held as without.
            for (const Qt::KeyboardModifier modifier : held) {
                SCOPED_TRACE(::testing::Message() << "FormTextField, " << sheet << ", key " << key << ", modifier "
                                                  << modifier);
                QmlHarness harness;
                QQuickItem* root = harness.load(
                    QStringLiteral("Item { id: root; width: 800; height: 600; property int defaults: 0\n%1\n"
                                   "Column { x: 24; y: 24; FormTextField { text: \"Work\" } } }")
                        .arg(QString::fromUtf8(sheet)));
                ASSERT_NE(root, nullptr);
                QTest::keyClick(&harness.window(), Qt::Key_Tab);
                harness.settle();
                QTest::keyClick(&harness.window(), key,
                                (key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier) | modifier);
                harness.settle();
                EXPECT_EQ(root->property("defaults").toInt(), 1);
            }
        }
    }
}

// Assistive technology works every kind of control only as Space does: each action the toolkit
// offers on it (a screen reader's "activate", AT-SPI's Press; a switch's or a radio button's
// Toggle) presses it once, and a disabled one takes nothing; SetFocus only focuses. The
// toolkit's own Toggle would set the check itself, past the control's handlers: a checkable
// control shows what the model says after any action, and stays bound to it.
TEST(SharedComponentsTest, AssistiveTechnologyPressesEveryControlAsSpaceDoes) {
    const QString setFocus = QAccessibleActionInterface::setFocusAction();
    for (const bool enabled : {true, false}) {
        for (const PressableControl& control : kPressableControls) {
            // Each action on a control of its own.
            const auto load = [&](QmlHarness& harness) -> QQuickItem* {
                if (harness.load(QStringLiteral("Item { id: root; width: 800; height: 600; property int presses: 0;"
                                                " property bool model: false\n"
                                                "Column { x: 24; y: 24; enabled: %1; %2 } }")
                                     .arg(enabled ? "true" : "false", QString::fromUtf8(control.qml))) == nullptr) {
                    return nullptr;
                }
                const auto pressables = harness.items([](QQuickItem* item) {
                    return item->inherits("QQuickAbstractButton") || item->inherits("QQuickComboBox");
                });
                return pressables.empty() ? nullptr : pressables.front();
            };
            QStringList actions;
            {
                QmlHarness harness;
                QQuickItem* pressable = load(harness);
                ASSERT_NE(pressable, nullptr) << control.component;
                QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(pressable);
                ASSERT_NE(accessible, nullptr);
                ASSERT_NE(accessible->actionInterface(), nullptr);
                actions = accessible->actionInterface()->actionNames();
                actions.removeDuplicates();
            }
            EXPECT_TRUE(actions.contains(QAccessibleActionInterface::pressAction())) << control.component;
            // The toolkit offers Toggle on exactly the controls the table marks checkable.
            EXPECT_EQ(actions.contains(QAccessibleActionInterface::toggleAction()), control.checkable)
                << control.component;

            for (const QString& action : actions) {
                SCOPED_TRACE(::testing::Message() << control.component << ", " << action.toStdString()
                                                  << (enabled ? "" : ", disabled"));
                QmlHarness harness;
                QQuickItem* pressable = load(harness);
                ASSERT_NE(pressable, nullptr);
                QAccessible::queryAccessibleInterface(pressable)->actionInterface()->doAction(action);
                harness.settle();
                QQuickItem* root = harness.root();
                EXPECT_EQ(root->property("presses").toInt(), enabled && action != setFocus ? 1 : 0);
                if (action == setFocus && enabled) {
                    EXPECT_TRUE(pressable->hasActiveFocus());
                }
                if (control.checkable) {
                    EXPECT_FALSE(pressable->property("checked").toBool());
                    root->setProperty("model", true);
                    harness.settle();
                    EXPECT_TRUE(pressable->property("checked").toBool());
                }
            }
        }
    }
}

// Every control the views declare answers assistive technology's press (the toolkit's own
// controls ignore it): the declaration of each button, switch, menu item or drop-down in the
// interface's QML says so right after its opening line (and its id). A checkable one (a
// switch, a radio button, any control made checkable) answers the toolkit's Toggle the same
// way, which otherwise sets its check without a word to the model.
TEST(SharedComponentsTest, EveryPressableControlAnswersAssistiveTechnology) {
    const QRegularExpression opening(QStringLiteral(
        R"(^\s*(?:delegate:\s*)?(?:T\.)?(Button|AbstractButton|ToolButton|ItemDelegate|MenuItem|Switch|ComboBox|)"
        R"(CheckBox|RadioButton|TabButton|RoundButton|DelayButton|CheckDelegate|SwitchDelegate|RadioDelegate)\s*\{\s*$)"));
    const QRegularExpression checkableKind(
        QStringLiteral(R"(^(Switch|CheckBox|RadioButton|TabButton|DelayButton|CheckDelegate|SwitchDelegate|RadioDelegate)$)"));
    const QRegularExpression madeCheckable(QStringLiteral(R"(^\s*checkable:\s*(?!false\s*$))"));
    const QDir folder(QStringLiteral(":/qt/qml/Morvanta/Ui"));
    const QStringList files = folder.entryList({QStringLiteral("*.qml")}, QDir::Files);
    ASSERT_FALSE(files.empty());
    int declared = 0;
    int checkable = 0;
    for (const QString& name : files) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        const auto within = [&](qsizetype index, qsizetype count, const char* handler) {
            return std::any_of(lines.begin() + index + 1, lines.begin() + std::min(index + 1 + count, lines.size()),
                               [&](const QString& line) {
                                   return line.contains(QStringLiteral("Accessible.%1: ControlPresses.press(")
                                                            .arg(QLatin1String(handler)));
                               });
        };
        // Whether the control's own properties (not those of an item inside it) make it checkable.
        const auto declaresCheckable = [&](qsizetype index) {
            int depth = 0;
            for (qsizetype at = index; at < lines.size(); ++at) {
                if (depth == 1 && madeCheckable.match(lines[at]).hasMatch()) {
                    return true;
                }
                depth += static_cast<int>(lines[at].count(QLatin1Char('{')) - lines[at].count(QLatin1Char('}')));
                if (depth <= 0) {
                    break;
                }
            }
            return false;
        };
        for (qsizetype index = 0; index < lines.size(); ++index) {
            const QRegularExpressionMatch match = opening.match(lines[index]);
            if (!match.hasMatch()) {
                continue;
            }
            ++declared;
            const std::string where = name.toStdString() + ":" + std::to_string(index + 1) + ": " +
                                      lines[index].toStdString();
            EXPECT_TRUE(within(index, 2, "onPressAction")) << where;
            if (checkableKind.match(match.captured(1)).hasMatch() || declaresCheckable(index)) {
                ++checkable;
                EXPECT_TRUE(within(index, 3, "onToggleAction")) << where;
            }
        }
    }
    EXPECT_GT(declared, 10);
    // BoundSwitch and the profile card's radio button.
    EXPECT_GE(checkable, 2);
}

// The ring reads against every surface a control sits on (3:1, what a focus indicator needs).
TEST(SharedComponentsTest, TheFocusRingStandsOutOnEverySurface) {
    QmlHarness harness;
    QQuickItem* root = harness.load(QStringLiteral(
        "Item { readonly property color ring: AppPalette.focusRing;"
        " readonly property var surfaces: [AppPalette.background, AppPalette.sidebar, AppPalette.inspector,"
        " AppPalette.card, AppPalette.selectedCard] }"));
    ASSERT_NE(root, nullptr);
    const QColor ring = colourOf(root, "ring");
    for (const QVariant& surface : root->property("surfaces").toList()) {
        EXPECT_GE(contrastRatio(ring, surface.value<QColor>()), 3.0) << surface.value<QColor>().name().toStdString();
    }
}

// The empty state's button runs its action once per press and does nothing else.
TEST(SharedComponentsTest, EmptyStateRunsItsActionOncePerPress) {
    QmlHarness harness;
    QQuickItem* root = harness.load(R"(
        EmptyState {
            width: 600; height: 400
            property int actions: 0
            icon: "square.stack.3d.up"; title: "Stopped"; detail: "Pass"; buttonTitle: "Launch"
            onAction: actions += 1
        })");
    ASSERT_NE(root, nullptr);
    const auto buttons =
        harness.items([](QQuickItem* item) { return item->inherits("QQuickButton"); });
    ASSERT_EQ(buttons.size(), 1U);
    harness.click(buttons[0]);
    harness.click(buttons[0]);
    EXPECT_EQ(root->property("actions").toInt(), 2);
}

// The gallery of every component, in each language: no text is cut short or clipped by
// its box, in Russian (the longest wording) above all.
TEST(SharedComponentsTest, GalleryTextsFitInEveryLanguage) {
    for (const char* language : {"en", "ru", "zh-Hans"}) {
        QmlHarness harness(nullptr, {language}, {1440, 900});
        QQuickItem* root = harness.load("ComponentGallery { width: 1440; height: 900 }");
        ASSERT_NE(root, nullptr);
        for (QQuickItem* text : harness.texts()) {
            const QString shown = text->property("text").toString();
            if (!text->isVisible() || shown.isEmpty()) {
                continue;
            }
            // The banner's detail is meant to be cut to one line.
            if (text->property("maximumLineCount").toInt() == 1) {
                continue;
            }
            EXPECT_FALSE(text->property("truncated").toBool()) << language << ": " << shown.toStdString();
            EXPECT_LE(text->property("contentWidth").toDouble(), text->width() + 0.5)
                << language << ": " << shown.toStdString();
            EXPECT_LE(text->property("contentHeight").toDouble(), text->height() + 0.5)
                << language << ": " << shown.toStdString();
            // Nor does it run out of the window.
            const QPointF end = text->mapToScene(
                QPointF(text->property("contentWidth").toDouble(), text->height()));
            EXPECT_LE(end.x(), 1440.5) << language << ": " << shown.toStdString();
            EXPECT_LE(end.y(), 900.5) << language << ": " << shown.toStdString();
        }
    }
}

}  // namespace
}  // namespace morvanta
