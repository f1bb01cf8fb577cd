import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Morvanta.Bridge

// A limit reset: its title and message, and a button that dismisses it.
Rectangle {
    id: banner

    property string title
    property string message
    signal dismissed()

    objectName: "usageReset.notice"
    implicitWidth: 360
    implicitHeight: row.implicitHeight + 28
    radius: 12
    color: Qt.rgba(1, 1, 1, 0.08)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 14
        spacing: 10

        Symbol {
            Layout.alignment: Qt.AlignTop
            name: "arrow.clockwise.circle.fill"
            size: AppPalette.headlineSize + 4
            color: AppPalette.system.green
        }
        ColumnLayout {
            Layout.alignment: Qt.AlignTop
            Layout.fillWidth: true
            spacing: 5

            Text {
                Layout.fillWidth: true
                text: Loc.render(banner.title, UiLanguage.code)
                color: AppPalette.system.primary
                font.pixelSize: AppPalette.headlineSize
                font.bold: true
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                text: banner.message
                color: AppPalette.system.primary
                font.pixelSize: AppPalette.calloutSize
                wrapMode: Text.Wrap
            }
        }
        ToolButton {
            id: dismissButton
            Accessible.onPressAction: ControlPresses.press(dismissButton)
            objectName: "usageReset.dismiss"
            Layout.alignment: Qt.AlignTop
            flat: true
            contentItem: Symbol { name: "xmark"; size: 13; color: AppPalette.system.secondary }
            background: Item {}
            Accessible.name: Loc.format("Dismiss reset notification", [], UiLanguage.code)
            onClicked: banner.dismissed()

            FocusRing {
                controlRadius: 5
            }
        }
    }
}
