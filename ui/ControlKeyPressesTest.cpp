#include "ui/ControlKeyPresses.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "testing/ui/QmlHarness.h"
#include "testing/ui/RealDisplay.h"

// A held Return, Enter or Space acts once per physical press, on a focused control and on a
// sheet's default action alike. Where the display server does not tell repeats itself (the
// offscreen platform here), the events come as an X server of its default kind delivers a held
// key through Qt: each repeat a release and a press with one timestamp, marked as repeats on a
// quiet computer and mostly unmarked on a busy one. On a real X server the filter has the
// server tell them, and taps it stamps as one batch act each; a key already down as the window
// gets the keyboard acts only when pressed again.

namespace morvanta {
namespace {

using testing::QmlHarness;

// A button, a text field and a switch over `defaultAction`, the form a sheet's default action
// takes; `presses` counts the button's and the switch's presses, `defaults` the default action.
QQuickItem* loadControls(QmlHarness& harness, const char* defaultAction) {
    return harness.load(
        QStringLiteral("Item { id: root; width: 800; height: 600; property int presses: 0;"
                       " property int defaults: 0\n%1\n"
                       "Column { x: 24; y: 24; spacing: 8\n"
                       "PrimaryButton { objectName: \"button\"; text: \"Remove\"; onClicked: root.presses++ }\n"
                       "FormTextField { objectName: \"field\"; text: \"\" }\n"
                       "BoundSwitch { objectName: \"switch\"; text: \"Alerts\"; onRequested: root.presses++ } } }")
            .arg(QString::fromUtf8(defaultAction)));
}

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
        QQuickItem* root = loadControls(harness, defaultAction);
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

// What reached the window of each key from the display server, in order, with the server's
// timestamps: seen before the filter takes any of it.
class KeyLog final : public QObject {
public:
    struct Entry {
        QEvent::Type type;
        int key;
        quint64 time;
    };

    explicit KeyLog(QQuickWindow& window) : window_(window) { QCoreApplication::instance()->installEventFilter(this); }
    ~KeyLog() override { QCoreApplication::instance()->removeEventFilter(this); }
    KeyLog(const KeyLog&) = delete;
    KeyLog& operator=(const KeyLog&) = delete;

    [[nodiscard]] std::vector<Entry> of(int key) const {
        std::vector<Entry> found;
        for (const Entry& entry : entries_) {
            if (entry.key == key) {
                found.push_back(entry);
            }
        }
        return found;
    }
    [[nodiscard]] int count(QEvent::Type type, int key) const {
        int count = 0;
        for (const Entry& entry : of(key)) {
            count += entry.type == type ? 1 : 0;
        }
        return count;
    }
    void clear() { entries_.clear(); }

protected:
    // An application filter installed after the one under test runs before it.
    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (receiver == &window_ && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
            const auto& key = static_cast<const QKeyEvent&>(*event);
            entries_.push_back({key.type(), key.key(), key.timestamp()});
        }
        return false;
    }

private:
    QQuickWindow& window_;
    std::vector<Entry> entries_;
};

// A key of the X server and Qt's name for it.
struct ServerKey {
    std::uint32_t keySymbol;
    int key;
};
constexpr ServerKey kSpace{0x20, Qt::Key_Space};
constexpr ServerKey kReturn{0xff0d, Qt::Key_Return};
// F12, tapped after the keys of a case: once its release is in, so is everything before it.
constexpr ServerKey kEndMark{0xffc9, Qt::Key_F12};

// The controls of loadControls in a window the X server gives the keyboard, and a keyboard on
// that server.
class ServerWindow {
public:
    ServerWindow() : root_(loadControls(harness_, kDefaultActions[0])), log_(harness_.window()) {}

    [[nodiscard]] ::testing::AssertionResult ready() {
        if (root_ == nullptr) {
            return ::testing::AssertionFailure() << "the controls were not built";
        }
        harness_.window().requestActivate();
        if (!QTest::qWaitForWindowActive(&harness_.window(), testing::kEventWaitLimitMs)) {
            return ::testing::AssertionFailure() << "the window did not get the keyboard";
        }
        keyboard_.watchPresses(static_cast<std::uint32_t>(harness_.window().winId()));
        return ::testing::AssertionSuccess();
    }

    // Counts and the field's text cleared, the focus on `target`, the log empty.
    [[nodiscard]] ::testing::AssertionResult focus(const char* target) {
        root_->setProperty("presses", 0);
        root_->setProperty("defaults", 0);
        harness_.find(QStringLiteral("field"))->setProperty("text", QString());
        QQuickItem* item = harness_.find(QString::fromUtf8(target));
        item->forceActiveFocus(Qt::TabFocusReason);
        harness_.settle();
        log_.clear();
        return item->hasActiveFocus() ? ::testing::AssertionSuccess()
                                      : ::testing::AssertionFailure() << target << " did not take the focus";
    }

    // Hands `strokes` and a tap of the end mark to the server as one batch, and waits until the
    // window has had all of them.
    [[nodiscard]] ::testing::AssertionResult send(std::vector<testing::XTestKeyboard::Stroke> strokes) {
        strokes.push_back({kEndMark.keySymbol, true});
        strokes.push_back({kEndMark.keySymbol, false});
        // The log may hold the end marks of earlier batches.
        const int marks = log_.count(QEvent::KeyRelease, kEndMark.key);
        keyboard_.send(strokes);
        const bool delivered = QTest::qWaitFor(
            [this, marks] { return log_.count(QEvent::KeyRelease, kEndMark.key) > marks; }, testing::kEventWaitLimitMs);
        harness_.settle();
        return delivered ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "the keys did not come";
    }

    // Sends a press of `key` alone and waits until the server has repeated it `repeats` times.
    [[nodiscard]] ::testing::AssertionResult hold(const ServerKey& key, int repeats) {
        press(key);
        return pressesCome(key, repeats + 1);
    }

    // Sends a press of `key` alone, wherever the keyboard is.
    void press(const ServerKey& key) { keyboard_.send({{key.keySymbol, true}}); }

    // Waits until the window has had `count` presses of `key` since the log was cleared.
    [[nodiscard]] ::testing::AssertionResult pressesCome(const ServerKey& key, int count) {
        const bool come = QTest::qWaitFor([&] { return log_.count(QEvent::KeyPress, key.key) >= count; },
                                          testing::kEventWaitLimitMs);
        return come ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "the server did not repeat";
    }

    // Gives the keyboard to another program's window, and waits until the program has gone
    // inactive (Qt tells it a moment after the server).
    [[nodiscard]] ::testing::AssertionResult leave() {
        keyboard_.focusOwnWindow();
        const bool left = QTest::qWaitFor(
            [] { return QGuiApplication::applicationState() != Qt::ApplicationActive; }, testing::kEventWaitLimitMs);
        return left ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "the window kept the keyboard";
    }

    // Gives the keyboard back to the window, and waits until it is active.
    [[nodiscard]] ::testing::AssertionResult comeBack() {
        giveKeyboardBack();
        return active();
    }

    // The server moves the keyboard at once; the program learns of it only when the test next
    // lets its events run, so what the server queues meanwhile is all there before it does.
    void giveKeyboardBack() { keyboard_.focus(static_cast<std::uint32_t>(harness_.window().winId())); }
    void giveKeyboardAway() { keyboard_.focusOwnWindow(); }

    // Waits, the program's events held, until the server has sent the window a repeat of the
    // held `key` since the keyboard came back: it waits in the program's queue.
    [[nodiscard]] ::testing::AssertionResult repeatQueued(const ServerKey& key) {
        if (!keyboard_.awaitPress(key.keySymbol, std::chrono::milliseconds(testing::kEventWaitLimitMs))) {
            return ::testing::AssertionFailure() << "the server did not repeat the key to the window";
        }
        return ::testing::AssertionSuccess();
    }

    [[nodiscard]] ::testing::AssertionResult active() {
        if (!QTest::qWaitForWindowActive(&harness_.window(), testing::kEventWaitLimitMs)) {
            return ::testing::AssertionFailure() << "the window did not get the keyboard back";
        }
        return ::testing::AssertionSuccess();
    }

    [[nodiscard]] int property(const char* name) const { return root_->property(name).toInt(); }
    [[nodiscard]] qsizetype typed() const {
        return harness_.find(QStringLiteral("field"))->property("text").toString().size();
    }
    // Whether a control is left pressed down.
    [[nodiscard]] bool anyPressed() const {
        return harness_.find(QStringLiteral("button"))->property("pressed").toBool() ||
               harness_.find(QStringLiteral("switch"))->property("pressed").toBool();
    }
    [[nodiscard]] const KeyLog& log() const { return log_; }

private:
    QmlHarness harness_;
    QQuickItem* root_;
    testing::XTestKeyboard keyboard_;
    KeyLog log_;
};

// A key pressed where the focus is, and the count its press adds to (none: it types).
struct ServerCase {
    const char* name;
    ServerKey key;
    const char* target;
    const char* acts;
};
const ServerCase kServerCases[] = {
    {"Space on a button", kSpace, "button", "presses"},
    {"Return on a button", kReturn, "button", "presses"},
    {"Return in a text field with a default action", kReturn, "field", "defaults"},
    {"Space in a text field", kSpace, "field", nullptr},
};

// Taps of a key that an X server stamps as one batch, as one stamps what a remote desktop or
// XTest hands it: each tap's release shares its timestamp with the next tap's press, and Qt
// marks such a pair as a repeat. Each tap acts, on a button and on a sheet's default action.
TEST(ControlKeyPressesTest, TapsAServerStampsAsOneActEach) {
    if (!testing::onRealDisplay()) {
        ASSERT_TRUE(testing::runOnRealDisplay());
        return;
    }
    ServerWindow window;
    ASSERT_TRUE(window.ready());
    for (const ServerCase& tapped : kServerCases) {
        if (tapped.acts == nullptr) {
            continue;
        }
        for (const int taps : {2, 3}) {
            SCOPED_TRACE(::testing::Message() << taps << " taps of " << tapped.name);
            // A busy server may cross a millisecond within a batch: such a batch must act as well,
            // and another is sent until one shares the timestamps this is about.
            bool oneStamp = false;
            for (int batch = 0; batch < 20 && !oneStamp; ++batch) {
                ASSERT_TRUE(window.focus(tapped.target));
                std::vector<testing::XTestKeyboard::Stroke> strokes;
                for (int tap = 0; tap < taps; ++tap) {
                    strokes.push_back({tapped.key.keySymbol, true});
                    strokes.push_back({tapped.key.keySymbol, false});
                }
                ASSERT_TRUE(window.send(strokes));
                EXPECT_EQ(window.property(tapped.acts), taps);
                const std::vector<KeyLog::Entry> events = window.log().of(tapped.key.key);
                ASSERT_EQ(events.size(), 2U * static_cast<std::size_t>(taps));
                oneStamp = true;
                for (std::size_t index = 1; index + 1 < events.size(); index += 2) {
                    oneStamp = oneStamp && events[index].time == events[index + 1].time;
                }
            }
            EXPECT_TRUE(oneStamp) << "no batch gave a release and the next press one timestamp";
        }
    }
}

// A key held on an X server: its repeats come as presses alone, and the key acts once on a
// button and on a sheet's default action, while Space types on in a text field. Released and
// tapped again in one batch, it acts again.
TEST(ControlKeyPressesTest, AKeyHeldOnAServerActsOnce) {
    if (!testing::onRealDisplay()) {
        ASSERT_TRUE(testing::runOnRealDisplay());
        return;
    }
    ServerWindow window;
    ASSERT_TRUE(window.ready());
    for (const ServerCase& held : kServerCases) {
        for (const bool tappedAgain : {false, true}) {
            SCOPED_TRACE(::testing::Message() << held.name << (tappedAgain ? ", released and tapped again" : ""));
            ASSERT_TRUE(window.focus(held.target));
            ASSERT_TRUE(window.hold(held.key, 3));
            EXPECT_EQ(window.log().count(QEvent::KeyRelease, held.key.key), 0) << "the server released between repeats";

            std::vector<testing::XTestKeyboard::Stroke> strokes = {{held.key.keySymbol, false}};
            if (tappedAgain) {
                strokes.push_back({held.key.keySymbol, true});
                strokes.push_back({held.key.keySymbol, false});
            }
            ASSERT_TRUE(window.send(strokes));
            const int physical = tappedAgain ? 2 : 1;
            if (held.acts != nullptr) {
                EXPECT_EQ(window.property(held.acts), physical);
                EXPECT_EQ(window.typed(), 0);
            } else {
                EXPECT_EQ(window.property("presses") + window.property("defaults"), 0);
                EXPECT_EQ(window.typed(), window.log().count(QEvent::KeyPress, held.key.key));
            }
        }
    }
}

// Where a key went down before the window got the keyboard: it was held on meanwhile.
struct EarlierPress {
    const char* name;
    // Pressed in the window, before the keyboard went to another program's window and came
    // back; else pressed in that other window.
    bool here;
};
const EarlierPress kEarlierPresses[] = {
    {"pressed in another program's window", false},
    {"pressed here, the keyboard away and back", true},
};

// After a hold that came in from elsewhere has been released: it acted nowhere and left no
// control pressed; a fresh press and release then acts once (or types once in a field).
void expectOnlyAFreshPressActs(ServerWindow& window, const ServerCase& held, int actedBefore,
                               qsizetype typedBefore) {
    EXPECT_EQ(window.property("presses") + window.property("defaults"), actedBefore);
    EXPECT_EQ(window.typed(), typedBefore);
    EXPECT_FALSE(window.anyPressed());

    ASSERT_TRUE(window.send({{held.key.keySymbol, true}, {held.key.keySymbol, false}}));
    if (held.acts != nullptr) {
        EXPECT_EQ(window.property(held.acts), actedBefore + 1);
        EXPECT_EQ(window.typed(), 0);
    } else {
        EXPECT_EQ(window.property("presses") + window.property("defaults"), 0);
        EXPECT_EQ(window.typed(), typedBefore + 1);
    }
}

// A key down as the keyboard comes to the window from another program's: neither its repeats
// nor its release act, on a button, on a sheet's default action or in a text field, so one hold
// acts at most once (a press acts there and then; a button's waits for its release, and the
// keyboard leaving drops it). Pressed again, the key acts once.
TEST(ControlKeyPressesTest, AKeyDownBeforeTheWindowGetsTheKeyboardActsOnlyWhenPressedAgain) {
    if (!testing::onRealDisplay()) {
        ASSERT_TRUE(testing::runOnRealDisplay());
        return;
    }
    ServerWindow window;
    ASSERT_TRUE(window.ready());
    for (const EarlierPress& earlier : kEarlierPresses) {
        for (const ServerCase& held : kServerCases) {
            SCOPED_TRACE(::testing::Message() << held.name << ", " << earlier.name);
            ASSERT_TRUE(window.focus(held.target));
            if (earlier.here) {
                window.press(held.key);
                ASSERT_TRUE(window.pressesCome(held.key, 1));
            }
            ASSERT_TRUE(window.leave());
            if (!earlier.here) {
                window.press(held.key);
            }
            const int pressesBefore = window.log().count(QEvent::KeyPress, held.key.key);
            const int actedBefore = window.property("presses") + window.property("defaults");
            const qsizetype typedBefore = window.typed();
            EXPECT_LE(actedBefore, 1);
            EXPECT_EQ(typedBefore, held.acts == nullptr ? pressesBefore : 0);
            ASSERT_TRUE(window.comeBack());
            // Past the server's repeat delay: repeats of the hold reach the window.
            ASSERT_TRUE(window.pressesCome(held.key, pressesBefore + 2));
            ASSERT_TRUE(window.send({{held.key.keySymbol, false}}));
            expectOnlyAFreshPressActs(window, held, actedBefore, typedBefore);
        }
    }
}

// How a key held before the window gets the keyboard comes to it while the program is busy, so
// that the server has queued the focus, a repeat of the key and its release before the program
// handles the focus at all (the server repeats only a key it holds itself: a second press of a
// key down it drops).
struct LateArrival {
    const char* name;
    // Pressed in the window before the keyboard went away; else in another program's window.
    bool pressedHere;
    // The program had gone inactive before the key went down; else the keyboard went away, the
    // key down there and the keyboard back while the program was busy, and it never notices.
    bool leftNoticed;
};
const LateArrival kLateArrivals[] = {
    {"pressed in another program's window", false, true},
    {"pressed here, the keyboard away and back", true, true},
    {"pressed in another program's window, the keyboard away and back unnoticed", false, false},
};

// However late the program takes the focus, a key down as the keyboard comes neither acts by
// its repeats nor by its release, on a button, on a sheet's default action or in a text field;
// pressed again, it acts once.
TEST(ControlKeyPressesTest, AKeyDownBeforeTheWindowGetsTheKeyboardActsNotWhenTheProgramTakesTheFocusLate) {
    if (!testing::onRealDisplay()) {
        ASSERT_TRUE(testing::runOnRealDisplay());
        return;
    }
    ServerWindow window;
    ASSERT_TRUE(window.ready());
    for (const LateArrival& arrival : kLateArrivals) {
        for (const ServerCase& held : kServerCases) {
            SCOPED_TRACE(::testing::Message() << held.name << ", " << arrival.name);
            ASSERT_TRUE(window.focus(held.target));
            if (arrival.pressedHere) {
                window.press(held.key);
                ASSERT_TRUE(window.pressesCome(held.key, 1));
            }
            if (arrival.leftNoticed) {
                ASSERT_TRUE(window.leave());
            } else {
                window.giveKeyboardAway();
            }
            if (!arrival.pressedHere) {
                window.press(held.key);
            }
            const int actedBefore = window.property("presses") + window.property("defaults");
            const qsizetype typedBefore = window.typed();
            const int pressesBefore = window.log().count(QEvent::KeyPress, held.key.key);
            window.giveKeyboardBack();
            ASSERT_TRUE(window.repeatQueued(held.key));
            ASSERT_TRUE(window.send({{held.key.keySymbol, false}}));
            ASSERT_TRUE(window.active());
            EXPECT_GT(window.log().count(QEvent::KeyPress, held.key.key), pressesBefore) << "no repeat reached the window";
            expectOnlyAFreshPressActs(window, held, actedBefore, typedBefore);
        }
    }
}

// A key pressed just after the keyboard comes, while the program is busy, is a press of its own
// however late the program takes the focus: it acts once, released after the program has.
TEST(ControlKeyPressesTest, APressRightAfterTheKeyboardComesActsWhenTheProgramTakesTheFocusLate) {
    if (!testing::onRealDisplay()) {
        ASSERT_TRUE(testing::runOnRealDisplay());
        return;
    }
    ServerWindow window;
    ASSERT_TRUE(window.ready());
    for (const ServerCase& pressed : kServerCases) {
        SCOPED_TRACE(pressed.name);
        ASSERT_TRUE(window.focus(pressed.target));
        ASSERT_TRUE(window.leave());
        window.giveKeyboardBack();
        window.press(pressed.key);
        ASSERT_TRUE(window.active());
        ASSERT_TRUE(window.pressesCome(pressed.key, 1));
        ASSERT_TRUE(window.send({{pressed.key.keySymbol, false}}));
        if (pressed.acts != nullptr) {
            EXPECT_EQ(window.property(pressed.acts), 1);
            EXPECT_EQ(window.typed(), 0);
        } else {
            // Typing on in the field, should the server have repeated it meanwhile.
            EXPECT_EQ(window.property("presses") + window.property("defaults"), 0);
            EXPECT_EQ(window.typed(), window.log().count(QEvent::KeyPress, pressed.key.key));
        }
    }
}

}  // namespace
}  // namespace morvanta
