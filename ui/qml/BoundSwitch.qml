import QtQuick
import QtQuick.Controls.Basic
import Morvanta.Bridge

// A switch that always shows the model's value. A click breaks a control's binding, so
// after asking for the change it binds again; the model's answer (a stored value or a
// refusal) arrives by the next turn of the event loop, when the binding is restored, so
// the switch never flickers back and never keeps a value the model refused. A screen
// reader's Toggle is a press too: the toolkit's own would set the check without asking.
Switch {
    id: control
    Accessible.onPressAction: ControlPresses.press(control)
    Accessible.onToggleAction: ControlPresses.press(control)

    property bool value
    signal requested(bool wanted)

    checked: value
    // On in the accent colour, off in the outline's: the Basic style's greys read alike on
    // the dark background.
    palette.dark: AppPalette.accent
    palette.midlight: AppPalette.border
    // The label in the window's text colour.
    palette.windowText: AppPalette.system.primary
    palette.text: AppPalette.system.primary
    onToggled: {
        control.requested(control.checked)
        Qt.callLater(control.rebind)
    }

    FocusRing {
        controlRadius: 6
    }

    function rebind() {
        control.checked = Qt.binding(function () { return control.value })
    }
}
