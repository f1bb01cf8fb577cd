import QtQuick
import QtQuick.Controls.Basic
import Morvanta.Bridge

// A plain button showing only a symbol; the host gives its accessible name.
AbstractButton {
    id: button

    property string symbol
    property color foreground: AppPalette.system.secondary

    implicitWidth: 22
    implicitHeight: 22
    opacity: !enabled ? 0.4 : (down ? 0.6 : 1)

    contentItem: Symbol {
        name: button.symbol
        size: 15
        color: button.foreground
    }
    background: Item {}
}
