#include "ui/ControlKeyPresses.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>

namespace morvanta {

namespace {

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

void sendSpace(QQuickItem* control, QEvent::Type type) {
    QKeyEvent space(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(control, &space);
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
    application->installEventFilter(new ControlKeyPresses(application));
}

bool ControlKeyPresses::eventFilter(QObject* receiver, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress && type != QEvent::KeyRelease) {
        return false;
    }
    const auto& key = static_cast<const QKeyEvent&>(*event);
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
        // Held down, it presses once.
        if (!key.isAutoRepeat()) {
            pressed_ = control;
            sendSpace(control, QEvent::KeyPress);
        }
    } else if (type == QEvent::KeyRelease && !key.isAutoRepeat() && pressed_ == control) {
        pressed_.clear();
        sendSpace(control, QEvent::KeyRelease);
    }
    return true;
}

}  // namespace morvanta
