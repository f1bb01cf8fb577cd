import QtQuick
import QtQuick.Layouts
import Morvanta.Bridge

// A titled group of the Settings page: a headline over a column of rows 12 points apart,
// with 8 points of padding. The rows are its children. Every group of the page has the one
// width, so their right edges line up: the page's, up to what the connection library's rows
// need in Russian.
Rectangle {
    id: group

    property string title
    default property alias rows: content.data

    Layout.fillWidth: true
    Layout.maximumWidth: 700
    implicitWidth: 560
    implicitHeight: outer.implicitHeight + 24
    radius: 10
    color: AppPalette.field

    ColumnLayout {
        id: outer
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10

        Text {
            text: group.title
            color: AppPalette.system.primary
            font.pixelSize: AppPalette.headlineSize
            font.weight: Font.Bold
        }
        ColumnLayout {
            id: content
            Layout.fillWidth: true
            Layout.margins: 8
            spacing: 12
        }
    }
}
