import QtQuick
import QtQuick.Controls.Basic
import Morvanta.Bridge

// The filled button. Its colours do not change when it is disabled. The caller gives the
// finished (translated) label.
Button {
    id: button

    leftPadding: 16
    rightPadding: 16
    topPadding: 10
    bottomPadding: 10
    opacity: down ? 0.85 : 1

    contentItem: Text {
        text: button.text
        color: AppPalette.system.white
        font.pixelSize: button.font.pixelSize
        font.weight: button.font.weight
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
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
