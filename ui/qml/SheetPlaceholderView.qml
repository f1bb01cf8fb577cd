import QtQuick
import QtQuick.Layouts
import Morvanta.Bridge

// The content of a sheet whose own content has not landed yet.
Item {
    id: placeholder

    property string sheet
    readonly property var current: AppModel.rootSheets[sheet]

    implicitWidth: column.implicitWidth + 80
    implicitHeight: column.implicitHeight + 80

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        spacing: 14

        Text {
            Layout.alignment: Qt.AlignHCenter
            text: placeholder.current ? Loc.format(placeholder.current.title, [], UiLanguage.code) : ""
            color: AppPalette.system.primary
            font.pixelSize: AppPalette.titleSize
            font.weight: Font.Bold
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: 440
            text: Loc.format("This section is planned for a later Morvanta slice.", [], UiLanguage.code)
            color: AppPalette.system.secondary
            font.pixelSize: AppPalette.bodySize
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        SecondaryButton {
            Layout.alignment: Qt.AlignHCenter
            text: Loc.format("Close", [], UiLanguage.code)
            onClicked: AppModel.closeSheet(placeholder.sheet)
        }
    }
}
