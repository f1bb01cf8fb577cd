import QtQuick
import QtQuick.Controls.Basic
import Morvanta.Bridge

// The filled button; disabled, it fades like every button, unless it is busy: then its
// spinner and label stay at full strength while it still takes no click. The caller gives
// the finished (translated) label and, optionally, a symbol drawn before it, or a small
// spinner in its place while its work runs.
Button {
    id: button
    Accessible.onPressAction: ControlPresses.press(button)

    property string symbol
    property bool busy: false

    leftPadding: 16
    rightPadding: 16
    topPadding: 10
    bottomPadding: 10
    opacity: !enabled && !busy ? AppPalette.disabledOpacity : down ? 0.85 : 1

    FocusRing {}

    contentItem: Item {
        implicitWidth: label.implicitWidth
        implicitHeight: label.implicitHeight

        ButtonLabel {
            id: label
            anchors.centerIn: parent
            spacing: button.busy ? 7 : 6
            symbolName: button.symbol
            caption: button.text
            spinning: button.busy
            color: AppPalette.system.white
            font: button.font
        }
    }
    background: GradientRoundedRectangle {
        implicitWidth: 32
        implicitHeight: 32
        radius: 8
        startX: 0; startY: 0.5; endX: 1; endY: 0.5
        startColor: button.down ? AppPalette.system.indigo : AppPalette.system.blue
        endColor: button.down ? AppPalette.system.blue : AppPalette.system.indigo
    }
}
