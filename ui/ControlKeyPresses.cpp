#include "ui/ControlKeyPresses.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QPlatformSurfaceEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QWindow>

// The header names a member "explicit", which C++ keeps for itself.
#define explicit xkbExplicit
#include <xcb/xkb.h>
#undef explicit

#include <algorithm>
#include <bitset>
#include <cstdlib>

#include "ui/QtX11Connection.h"

namespace morvanta {

namespace {

// Asks the X server of Qt's connection to send a held key's repeats as presses alone, with no
// release before each; whether it now does. Qt itself leaves the server's default.
bool askServerToTellRepeats() {
    xcb_connection_t* connection = qtX11Connection();
    if (connection == nullptr) {
        return false;
    }
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_xkb_id);
    if (extension == nullptr || extension->present == 0) {
        return false;
    }
    xcb_generic_error_t* error = nullptr;
    const XcbReply<xcb_xkb_use_extension_reply_t> use(
        xcb_xkb_use_extension_reply(
            connection, xcb_xkb_use_extension(connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), &error),
        &std::free);
    std::free(error);
    if (use == nullptr || use->supported == 0) {
        return false;
    }
    constexpr uint32_t detectable = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    error = nullptr;
    const XcbReply<xcb_xkb_per_client_flags_reply_t> flags(
        xcb_xkb_per_client_flags_reply(
            connection,
            xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD, detectable, detectable, 0, 0, 0),
            &error),
        &std::free);
    std::free(error);
    // The reply tells what is in force, which a server may leave unchanged.
    return flags != nullptr && (flags->value & detectable) != 0;
}

// The keys the X server of Qt's connection has down now, by key code; none where it does not
// answer.
std::bitset<256> keysDownOnServer(xcb_connection_t* connection) {
    std::bitset<256> down;
    const XcbReply<xcb_query_keymap_reply_t> keymap(
        xcb_query_keymap_reply(connection, xcb_query_keymap(connection), nullptr), &std::free);
    if (keymap == nullptr) {
        return down;
    }
    for (std::size_t code = 0; code < down.size(); ++code) {
        down[code] = (keymap->keys[code / 8] & (1U << (code % 8))) != 0;
    }
    return down;
}

// The keys down in a keymap that the X server sends with a focus: its 31 bytes are those of the
// key codes from 8 on.
std::bitset<256> keysDownIn(const xcb_keymap_notify_event_t& keymap) {
    std::bitset<256> down;
    for (std::size_t code = 8; code < down.size(); ++code) {
        down[code] = (keymap.keys[code / 8 - 1] & (1U << (code % 8))) != 0;
    }
    return down;
}

// Has the X server send the keymap with every focus it gives `window` from now on, adding to
// the events Qt asks for there (a client's mask is its own, so Qt's is read first).
void reportKeymapWithFocus(xcb_connection_t* connection, xcb_window_t window) {
    const XcbReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr),
        &std::free);
    if (attributes == nullptr || (attributes->your_event_mask & XCB_EVENT_MASK_KEYMAP_STATE) != 0) {
        return;
    }
    const uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_KEYMAP_STATE;
    xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
}

bool isReturn(const QKeyEvent& key) {
    // Enter comes from the keypad. Whatever modifiers are held (Shift is often still down
    // after Shift+Tab), so no modified Return slips past the focused control to the key
    // handler of the sheet around it.
    return key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter;
}

// `receiver` when it is the window's focus and a control Space presses: every button
// (switches, rows, swatches and segments are buttons too), or a drop-down that takes no typing.
// Text fields are not: Return there is the sheet's.
QQuickItem* focusedControl(QObject* receiver) {
    auto* item = qobject_cast<QQuickItem*>(receiver);
    if (item == nullptr || item->window() == nullptr || item->window()->activeFocusItem() != item) {
        return nullptr;
    }
    if (item->inherits("QQuickAbstractButton")) {
        return item;
    }
    if (item->inherits("QQuickComboBox") && !item->property("editable").toBool()) {
        return item;
    }
    return nullptr;
}

// Set while a press of ours is sent, so it is not taken for a press of the keyboard.
bool sendingOwnPress = false;

void sendSpace(QQuickItem* control, QEvent::Type type) {
    QKeyEvent space(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    const bool outer = sendingOwnPress;
    sendingOwnPress = true;
    QCoreApplication::sendEvent(control, &space);
    sendingOwnPress = outer;
}

// The index of the keys whose presses act once, or -1.
int heldKeyIndex(int key) {
    switch (key) {
    case Qt::Key_Return:
        return 0;
    case Qt::Key_Enter:
        return 1;
    case Qt::Key_Space:
        return 2;
    default:
        return -1;
    }
}

// Whether the focus is a text field that takes typing (read-only text does not).
bool focusTakesText() {
    QObject* focus = QGuiApplication::focusObject();
    if (focus == nullptr) {
        return false;
    }
    QInputMethodQueryEvent query(Qt::ImEnabled);
    QCoreApplication::sendEvent(focus, &query);
    return query.value(Qt::ImEnabled).toBool();
}

}  // namespace

QStringList ControlPresses::returnSequences() {
    const char* const held[] = {"Shift+", "Ctrl+", "Alt+", "Meta+"};
    QStringList sequences;
    for (const char* key : {"Return", "Enter"}) {
        for (unsigned combination = 0; combination < 16; ++combination) {
            QString sequence;
            for (unsigned modifier = 0; modifier < 4; ++modifier) {
                if ((combination & (1U << modifier)) != 0) {
                    sequence += QLatin1String(held[modifier]);
                }
            }
            sequences.append(sequence + QLatin1String(key));
        }
    }
    return sequences;
}

void ControlPresses::press(QQuickItem* control) const {
    if (control == nullptr || !control->isEnabled()) {
        return;
    }
    sendSpace(control, QEvent::KeyPress);
    sendSpace(control, QEvent::KeyRelease);
}

void ControlKeyPresses::install() {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr ||
        application->findChild<ControlKeyPresses*>(QString(), Qt::FindDirectChildrenOnly) != nullptr) {
        return;
    }
    auto* filter = new ControlKeyPresses(application);
    filter->serverTellsRepeats_ = askServerToTellRepeats();
    application->installEventFilter(filter);
    if (filter->serverTellsRepeats_) {
        application->installNativeEventFilter(filter);
        // Windows made later get it as they are made (eventFilter).
        for (const QWindow* window : QGuiApplication::allWindows()) {
            if (window->handle() != nullptr) {
                reportKeymapWithFocus(qtX11Connection(), static_cast<xcb_window_t>(window->winId()));
            }
        }
    }
    // Keys go to another application meanwhile, and their releases with them.
    if (auto* gui = qobject_cast<QGuiApplication*>(application)) {
        connect(gui, &QGuiApplication::applicationStateChanged, filter, [filter](Qt::ApplicationState state) {
            if (state != Qt::ApplicationActive) {
                filter->forgetHeldKeys();
            }
        });
    }
}

bool ControlKeyPresses::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* /*result*/) {
    if (eventType != "xcb_generic_event_t") {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const std::uint8_t type = event->response_type & 0x7f;
    if (keymapDue_ && type != XCB_KEYMAP_NOTIFY) {
        // The window came without its keymap: Qt sets a window's event mask anew when its flags
        // change. The server is asked, a moment late, and sends it with the next focus.
        serverDown_ = keysDownOnServer(qtX11Connection());
        reportKeymapWithFocus(qtX11Connection(), *keymapDue_);
        keymapDue_.reset();
    }
    switch (type) {
    case XCB_FOCUS_IN: {
        const auto& focus = *reinterpret_cast<const xcb_focus_in_event_t*>(event);
        // As Qt does, not when the window gets it only for the pointer over it.
        if (focus.detail != XCB_NOTIFY_DETAIL_POINTER) {
            keymapDue_ = focus.event;
        }
        break;
    }
    case XCB_KEYMAP_NOTIFY:
        // One comes after every pointer's entry too; only a focus's says what came before it.
        if (keymapDue_) {
            serverDown_ = keysDownIn(*reinterpret_cast<const xcb_keymap_notify_event_t*>(event));
            keymapDue_.reset();
        }
        break;
    case XCB_KEY_PRESS: {
        const auto& press = *reinterpret_cast<const xcb_key_press_event_t*>(event);
        // Qt hands on each press before it reads the next batch of events: a few suffice.
        constexpr std::size_t kept = 64;
        if (serverPresses_.size() == kept) {
            serverPresses_.pop_front();
        }
        serverPresses_.push_back({press.detail, press.time, serverDown_.test(press.detail)});
        serverDown_.set(press.detail);
        break;
    }
    case XCB_KEY_RELEASE:
        serverDown_.reset(reinterpret_cast<const xcb_key_release_event_t*>(event)->detail);
        break;
    default:
        break;
    }
    return false;
}

std::optional<ControlKeyPresses::ServerPress> ControlKeyPresses::takeServerPress(const QKeyEvent& key) {
    const auto found = std::find_if(serverPresses_.begin(), serverPresses_.end(), [&key](const ServerPress& press) {
        return press.code == key.nativeScanCode() && press.time == key.timestamp();
    });
    if (found == serverPresses_.end()) {
        return std::nullopt;
    }
    const ServerPress press = *found;
    // Those before it went to no key event of the filter's (another key's, one Qt dropped).
    serverPresses_.erase(serverPresses_.begin(), found + 1);
    return press;
}

bool ControlKeyPresses::acts(const QKeyEvent& key) {
    const int index = heldKeyIndex(key.key());
    if (index < 0 || sendingOwnPress) {
        return true;
    }
    HeldKey& held = held_[static_cast<std::size_t>(index)];
    const quint64 time = key.timestamp();
    if (key.type() == QEvent::KeyRelease) {
        if (!held.down && held.released && time == held.releasedAt) {
            return held.releaseActs;
        }
        held.down = false;
        held.released = true;
        held.releasedAt = time;
        // Without the server's word, Qt marks a release only when a repeat's press follows: the
        // key is still held.
        held.releaseActs = held.owed && (serverTellsRepeats_ || !key.isAutoRepeat());
        held.owed = held.owed && !held.releaseActs;
        return held.releaseActs;
    }
    if (held.down && time == held.pressedAt) {
        return held.pressActs;
    }
    const std::optional<ServerPress> server = serverTellsRepeats_ ? takeServerPress(key) : std::nullopt;
    // A keyboard's press carries its scan code; the timestamps of presses made up without one
    // (a test's) come from a millisecond clock and may well meet.
    const quint32 code = key.nativeScanCode();
    const bool repeat = server ? server->repeat
                               : held.down || (!serverTellsRepeats_ &&
                                               (key.isAutoRepeat() ||
                                                (held.released && code != 0 && time == held.releasedAt)));
    held.down = true;
    held.pressedAt = time;
    if (!repeat) {
        held.typing = key.key() == Qt::Key_Space && focusTakesText();
    }
    held.pressActs = !repeat || (held.typing && focusTakesText());
    held.owed = held.owed || held.pressActs;
    return held.pressActs;
}

bool ControlKeyPresses::eventFilter(QObject* receiver, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::PlatformSurface && serverTellsRepeats_ &&
        static_cast<const QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
            QPlatformSurfaceEvent::SurfaceCreated) {
        if (const auto* window = qobject_cast<const QWindow*>(receiver)) {
            // Made, not yet shown: before its first focus.
            reportKeymapWithFocus(qtX11Connection(), static_cast<xcb_window_t>(window->winId()));
        }
        return false;
    }
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress && type != QEvent::KeyRelease) {
        return false;
    }
    const auto& key = static_cast<const QKeyEvent&>(*event);
    if (!acts(key)) {
        // Taken here, so that no control, key handler or shortcut sees it.
        event->accept();
        return true;
    }
    if (!isReturn(key)) {
        return false;
    }
    QQuickItem* control = focusedControl(receiver);
    if (control == nullptr) {
        return false;
    }
    // Taken by the control itself, so no window shortcut (the wizard's Continue, an alert's
    // default button) sees it, and neither do the key handlers of the items around it.
    event->accept();
    if (type == QEvent::KeyPress) {
        pressed_ = control;
        sendSpace(control, QEvent::KeyPress);
    } else if (type == QEvent::KeyRelease && pressed_ == control) {
        pressed_.clear();
        sendSpace(control, QEvent::KeyRelease);
    }
    return true;
}

}  // namespace morvanta
