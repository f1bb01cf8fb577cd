import QtQuick
import QtQuick.Controls.Basic
import Morvanta.Bridge

// The outlined button; it keeps the surrounding foreground colour and, disabled, fades like
// every button, unless it is busy: then, as the filled button, a small spinner takes the
// symbol's place and stays at full strength with the label while it still takes no click.
Button {
    id: button
    Accessible.onPressAction: ControlPresses.press(button)

    property color foreground: AppPalette.system.primary
    // A symbol before the text, when named.
    property string symbol
    property bool busy: false

    leftPadding: 14
    rightPadding: 14
    topPadding: 9
    bottomPadding: 9
    opacity: !enabled && !busy ? AppPalette.disabledOpacity : down ? 0.75 : 1

    FocusRing {}

    contentItem: ButtonLabel {
        spacing: 5
        symbolName: button.symbol
        caption: button.text
        spinning: button.busy
        color: button.foreground
        font: button.font
    }
    background: Rectangle {
        implicitWidth: 32
        implicitHeight: 32
        radius: 8
        color: AppPalette.field
        border.width: 1
        border.color: AppPalette.border
    }
}
