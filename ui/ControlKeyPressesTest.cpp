#include "ui/ControlKeyPresses.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/ui/QmlHarness.h"

// A held Return, Enter or Space acts once per physical press, whatever the display server marks,
// on a focused control and on a sheet's default action alike. The events come as an X server
// delivers a held key through Qt: each repeat a release and a press with one timestamp, marked
// as repeats on a quiet computer and mostly unmarked on a busy one.

namespace morvanta {
namespace {

using testing::QmlHarness;

struct HeldKey {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* text;
    // The X server's key code and key symbol, which a keyboard's events carry.
    quint32 scanCode;
    quint32 keySymbol;
};
const HeldKey kHeldKeys[] = {
    {"Return", Qt::Key_Return, Qt::NoModifier, "\r", 36, 0xff0d},
    {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, "\r", 104, 0xff8d},
    {"Space", Qt::Key_Space, Qt::NoModifier, " ", 65, 0x20},
};

struct KeyEvent {
    QEvent::Type type;
    quint64 time;
    // Marked by Qt as a repeat.
    bool marked = false;
};
constexpr QEvent::Type kPress = QEvent::KeyPress;
constexpr QEvent::Type kRelease = QEvent::KeyRelease;

// One hold of 0.7 s, with the server's default delay and rate, starting at 0 ms.
struct Hold {
    const char* name;
    std::vector<KeyEvent> events;
};
const Hold kHolds[] = {
    {"repeats marked (a quiet computer)",
     {{kPress, 0}, {kRelease, 600, true}, {kPress, 600, true}, {kRelease, 640, true}, {kPress, 640, true},
      {kRelease, 700}}},
    {"repeats unmarked, each release and press at one time (a busy computer)",
     {{kPress, 0}, {kRelease, 600}, {kPress, 600}, {kRelease, 640}, {kPress, 640}, {kRelease, 680}, {kPress, 680},
      {kRelease, 700}}},
    {"some repeats marked, some not",
     {{kPress, 0}, {kRelease, 600}, {kPress, 600}, {kRelease, 640, true}, {kPress, 640, true}, {kRelease, 680},
      {kPress, 680}, {kRelease, 700}}},
    {"repeated presses of a key still down",
     {{kPress, 0}, {kPress, 600}, {kPress, 640}, {kPress, 680}, {kRelease, 700}}},
};

int presses(const Hold& hold) {
    int count = 0;
    for (const KeyEvent& event : hold.events) {
        count += event.type == kPress ? 1 : 0;
    }
    return count;
}

// Hands the event to the window as Qt's platform layer does; a press not sent by the platform
// layer gets its shortcut check from the window itself, with the same timestamp.
void deliver(QQuickWindow& window, const HeldKey& key, const KeyEvent& event) {
    QKeyEvent sent(event.type, key.key, key.modifiers, key.scanCode, key.keySymbol, 0, QString::fromLatin1(key.text),
                   event.marked);
    sent.setTimestamp(event.time);
    QCoreApplication::sendEvent(&window, &sent);
}

// Where the focus is, and what one press of each key does there.
struct Target {
    const char* name;
    const char* objectName;
    // Return and Enter press a control, and reach the default action from the text field.
    bool textField;
};
const Target kTargets[] = {
    {"a focused button", "button", false},
    {"a text field with a default action", "field", true},
    {"a focused switch", "switch", false},
};

// The two forms a sheet's default action takes.
const char* const kDefaultActions[] = {
    "Keys.onReturnPressed: defaults++; Keys.onEnterPressed: defaults++",
    "Shortcut { sequences: ControlPresses.returnSequences; onActivated: root.defaults++ }",
};

TEST(ControlKeyPressesTest, AHeldKeyActsOncePerPressWhateverTheServerMarks) {
    for (const char* defaultAction : kDefaultActions) {
        QmlHarness harness;
        QQuickItem* root = harness.load(
            QStringLiteral("Item { id: root; width: 800; height: 600; property int presses: 0;"
                           " property int defaults: 0\n%1\n"
                           "Column { x: 24; y: 24; spacing: 8\n"
                           "PrimaryButton { objectName: \"button\"; text: \"Remove\"; onClicked: root.presses++ }\n"
                           "FormTextField { objectName: \"field\"; text: \"\" }\n"
                           "BoundSwitch { objectName: \"switch\"; text: \"Alerts\"; onRequested: root.presses++ } } }")
                .arg(QString::fromUtf8(defaultAction)));
        ASSERT_NE(root, nullptr);
        QQuickItem* field = harness.find(QStringLiteral("field"));
        ASSERT_NE(field, nullptr);
        // Each case's own times, far from those of other tests' keys.
        quint64 start = 10'000'000;

        for (const Target& target : kTargets) {
            QQuickItem* focused = harness.find(QString::fromUtf8(target.objectName));
            ASSERT_NE(focused, nullptr);
            for (const HeldKey& key : kHeldKeys) {
                for (const Hold& hold : kHolds) {
                    SCOPED_TRACE(::testing::Message() << defaultAction << "; " << key.name << " held on "
                                                      << target.name << ", " << hold.name);
                    root->setProperty("presses", 0);
                    root->setProperty("defaults", 0);
                    field->setProperty("text", QString());
                    focused->forceActiveFocus(Qt::TabFocusReason);
                    harness.settle();
                    ASSERT_TRUE(focused->hasActiveFocus());

                    for (const KeyEvent& event : hold.events) {
                        deliver(harness.window(), key, {event.type, start + event.time, event.marked});
                        harness.settle();
                    }
                    const bool space = key.key == Qt::Key_Space;
                    // A held Space types on in the field it was pressed in.
                    const int typed = target.textField && space ? presses(hold) : 0;
                    const int acted = target.textField ? (space ? 0 : 1) : 1;
                    EXPECT_EQ(root->property(target.textField ? "defaults" : "presses").toInt(), acted);
                    EXPECT_EQ(root->property(target.textField ? "presses" : "defaults").toInt(), 0);
                    EXPECT_EQ(field->property("text").toString().size(), typed);

                    // Released for real, a new press acts again, even at once.
                    const quint64 released = start + hold.events.back().time;
                    deliver(harness.window(), key, {kPress, released + 1});
                    harness.settle();
                    deliver(harness.window(), key, {kRelease, released + 60});
                    harness.settle();
                    EXPECT_EQ(root->property(target.textField ? "defaults" : "presses").toInt(), acted * 2);
                    EXPECT_EQ(field->property("text").toString().size(), typed + (target.textField && space ? 1 : 0));
                    start += 10'000;
                }
            }
        }
    }
}

}  // namespace
}  // namespace morvanta
