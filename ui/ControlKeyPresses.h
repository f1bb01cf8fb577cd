#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

class QEvent;
class QQuickItem;

namespace morvanta {

// Return and Enter, with any modifiers held, press the control that has the keyboard focus (a
// button, a switch, a sidebar row, a swatch, a segment, a drop-down) exactly as Space does, and
// go no further.
// A sheet's default action (Return saves, deletes, continues) is a key handler or a
// shortcut of the sheet, so it acts only from a text field or where no control has the
// focus: Return on a focused Cancel cancels and never confirms. One filter on the
// application serves every window and popup.
class ControlKeyPresses final : public QObject {
    Q_OBJECT

public:
    // Installs the filter on the running application, once however often it is called.
    static void install();

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override;

private:
    using QObject::QObject;

    // The control a forwarded press went to: only its own release is forwarded, so a release
    // that lands on a control after a field's Return moved the focus presses nothing.
    QPointer<QQuickItem> pressed_;
};

// ControlPresses: the press that assistive technology asks for (a screen reader's
// "activate", AT-SPI's Press action) works a control exactly as Space does. The toolkit's
// controls ignore that request on their own, so every control a user can press declares
// `Accessible.onPressAction: ControlPresses.press(<control>)`.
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
