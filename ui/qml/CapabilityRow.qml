import QtQuick
import QtQuick.Layouts
import Morvanta.Bridge

// One title and status line of a list, with a divider over its bottom edge.
Item {
    id: capability

    property string title
    property string detail
    property string tone: "neutral"

    implicitWidth: row.implicitWidth + 26
    implicitHeight: row.implicitHeight + 26

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 13
        spacing: 8

        Text {
            text: Loc.render(capability.title, UiLanguage.code)
            color: AppPalette.system.primary
            font.pixelSize: 14
            font.weight: Font.Medium
        }
        Item { Layout.fillWidth: true }
        Text {
            text: Loc.render(capability.detail, UiLanguage.code)
            color: AppPalette.tone(capability.tone)
            font.pixelSize: 13
        }
    }
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: AppPalette.border
    }
}
