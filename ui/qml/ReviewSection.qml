import QtQuick
import QtQuick.Layouts
import Morvanta.Bridge

// A titled group of the wizard's review; its rows come finished.
Rectangle {
    id: section

    property string title
    property var rows: []

    implicitWidth: column.implicitWidth + 24
    implicitHeight: column.implicitHeight + 24
    radius: 9
    color: AppPalette.field

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 12
        spacing: 0

        Text {
            Layout.bottomMargin: 8
            text: section.title
            color: AppPalette.system.primary
            font.pixelSize: AppPalette.headlineSize
            font.weight: Font.DemiBold
        }
        Repeater {
            model: section.rows

            ReviewRow {
                required property var modelData

                Layout.fillWidth: true
                title: modelData.title
                value: modelData.value
                isPath: modelData.isPath
            }
        }
    }
}
