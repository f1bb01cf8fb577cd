import QtQuick
import Morvanta.Bridge

// A compact figure of the page header; the value is shown as it is.
Rectangle {
    id: pill

    property string icon
    property string value
    property color foreground: AppPalette.system.primary

    implicitWidth: label.implicitWidth + 22
    implicitHeight: label.implicitHeight + 14
    radius: 7
    color: AppPalette.field
    border.width: 1
    border.color: AppPalette.border

    Row {
        id: label
        x: 11
        anchors.verticalCenter: parent.verticalCenter
        spacing: 5

        Symbol {
            name: pill.icon
            size: 12
            color: pill.foreground
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: pill.value
            color: pill.foreground
            font.pixelSize: 12
            font.weight: Font.Medium
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
