/*
 * Keeps one keyboard-or-pointer flag by watching every event of the application. A key press sets
 * the flag and a mouse, touch or pen press clears it. keyboardChanged is emitted only when the
 * flag actually flips.
 */
#include "ui/InputModeTracker.h"

#include <QCoreApplication>

namespace morvanta {

InputModeTracker::InputModeTracker(QObject* parent) : QObject(parent) {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->installEventFilter(this);
    }
}

bool InputModeTracker::eventFilter(QObject* watched, QEvent* event) {
    // Starting from the current value means that events of any other type leave the mode
    // unchanged.
    bool keyboard = keyboard_;
    switch (event->type()) {
    case QEvent::KeyPress:
        keyboard = true;
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
        keyboard = false;
        break;
    default:
        break;
    }
    if (keyboard != keyboard_) {
        keyboard_ = keyboard;
        emit keyboardChanged();
    }
    // Defers to QObject's own filter, which does not stop the event, so the tracker observes
    // without consuming anything.
    return QObject::eventFilter(watched, event);
}

}  // namespace morvanta
