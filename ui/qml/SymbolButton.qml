import QtQuick
import QtQuick.Controls.Basic
import Morvanta.Bridge

// A plain button showing only a symbol; the host gives its accessible name. Disabled, it
// fades like every button.
AbstractButton {
    id: button
    Accessible.onPressAction: ControlPresses.press(button)

    property string symbol
    property color foreground: AppPalette.system.secondary

    implicitWidth: 22
    implicitHeight: 22
    opacity: !enabled ? AppPalette.disabledOpacity : (down ? 0.6 : 1)

    FocusRing {
        controlRadius: 5
    }

    contentItem: Symbol {
        name: button.symbol
        size: 15
        color: button.foreground
    }
    background: Item {}
}
