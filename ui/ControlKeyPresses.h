#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <array>
#include <bitset>
#include <cstdint>
#include <deque>
#include <optional>

class QEvent;
class QKeyEvent;
class QQuickItem;

namespace morvanta {

// Return and Enter, with any modifiers held, press the control that has the keyboard focus (a
// button, a switch, a sidebar row, a swatch, a segment, a drop-down) exactly as Space does, and
// go no further.
// A sheet's default action (Return saves, deletes, continues) is a key handler or a
// shortcut of the sheet, so it acts only from a text field or where no control has the
// focus: Return on a focused Cancel cancels and never confirms. One filter on the
// application serves every window and popup.
//
// Return, Enter and Space act once per physical press, however long the key is held: a repeat's
// press reaches nothing (controls, key handlers and shortcuts alike), and neither does its
// release. On X11 the filter has the server tell repeats itself (XKB's detectable auto-repeat
// on Qt's connection): a held key then repeats its press alone, so a press of a key still down
// is a repeat and every release is the key's own. Timestamps tell nothing there: a server that
// stamps a batch of input as it arrives (XTest, a remote desktop) gives a tap's release and the
// next tap's press one timestamp, and Qt marks both as a repeat for that alone.
// What the server has down is read from its own events on Qt's connection, in its order, as
// they come and before Qt makes key events of them: the keymap it sends with every focus it
// gives a window of the program, then each key. A key already down as the keyboard comes
// (pressed in another window, or here before the keyboard went away) thus repeats its press
// however late Qt takes the window's activation, and its release acts only where its press
// did, which the program's going inactive forgets: the next press acts, and one hold acts at
// most once.
// Where the server cannot tell (another platform, a server that refuses), a press of a key
// still down, one Qt marks, or one with the timestamp of the key's release is taken for a
// repeat: Qt's marks alone fall short, since when its event reader has not yet queued a
// repeat's press as the repeat's release is delivered, both come unmarked.
// Only a held Space in a text field it was pressed in goes on typing spaces.
class ControlKeyPresses final : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    // Installs the filter on the running application, once however often it is called.
    static void install();

    // The X server's events on Qt's connection, in its order, before Qt handles them.
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override;

private:
    using QObject::QObject;

    // What the filter has seen of one of Return, Enter and Space. A press is seen several
    // times (as the shortcut check, by the window, by each item it propagates to), a release
    // by the window and its items; all sightings of one carry its timestamp and get one verdict.
    struct HeldKey {
        // Pressed and not released since.
        bool down = false;
        // A release was seen, at `releasedAt`.
        bool released = false;
        quint64 pressedAt = 0;
        quint64 releasedAt = 0;
        bool pressActs = false;
        bool releaseActs = false;
        // A press went out and its release has not yet: only that release goes out.
        bool owed = false;
        // The physical press went to a text field: its repeats type there.
        bool typing = false;
    };

    // A key press as the X server sent it.
    struct ServerPress {
        std::uint8_t code;
        std::uint32_t time;
        // Of a key the server had down: a repeat.
        bool repeat;
    };

    // Whether a sighting of a press (a key press or the shortcut check before it) or a release
    // of a key may act: false for a repeat.
    bool acts(const QKeyEvent& key);
    void forgetHeldKeys() { held_ = {}; }
    // The server's word on the press `key` was made of, taken with every press before it; none
    // for a press that did not come from the server.
    std::optional<ServerPress> takeServerPress(const QKeyEvent& key);

    std::array<HeldKey, 3> held_{};
    // The X server sends a held key's repeats as presses alone, and the filter reads its events.
    bool serverTellsRepeats_ = false;

    // The keys, by X key code, that the server has down, as its events to the program tell in
    // their order (the keymap it sends with a window's focus, then the keys).
    std::bitset<256> serverDown_;
    // The presses the server sent, in order, that the filter has not yet seen as key events.
    std::deque<ServerPress> serverPresses_;
    // The window of the program that the server last gave the keyboard, while the keymap that
    // comes with it is due.
    std::optional<std::uint32_t> keymapDue_;

    // The control a forwarded press went to: only its own release is forwarded, so a release
    // that lands on a control after a field's Return moved the focus presses nothing.
    QPointer<QQuickItem> pressed_;
};

// ControlPresses: the press that assistive technology asks for (a screen reader's
// "activate", AT-SPI's Press action) works a control exactly as Space does. The toolkit's
// controls ignore that request on their own, so every control a user can press declares
// `Accessible.onPressAction: ControlPresses.press(<control>)`. A checkable one (a switch, a
// radio button) is offered Toggle as well, which the toolkit answers by setting `checked`
// itself, past the control's handlers and so past the model; it declares
// `Accessible.onToggleAction: ControlPresses.press(<control>)` too.
//
// `returnSequences`: Return and Enter alone and with every combination of Shift, Ctrl, Alt and
// Meta, for the shortcut of a sheet's or an alert's default action, which thus answers a
// modified Return from a text field as the plain one, as every sheet's key handler does.
class ControlPresses final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList returnSequences READ returnSequences CONSTANT)

public:
    using QObject::QObject;

    [[nodiscard]] static QStringList returnSequences();

    // Presses and releases `control` as Space does; a disabled control takes nothing.
    Q_INVOKABLE void press(QQuickItem* control) const;
};

}  // namespace morvanta
