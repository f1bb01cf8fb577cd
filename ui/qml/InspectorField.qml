import QtQuick
import QtQuick.Layouts
import Morvanta.Bridge

// One label and value of the inspector; the value is shown as it is and can be selected.
Rectangle {
    id: field

    property string title
    property string value

    implicitWidth: column.implicitWidth + 24
    implicitHeight: column.implicitHeight + 24
    radius: 8
    color: AppPalette.field
    border.width: 1
    border.color: AppPalette.border

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 12
        spacing: 5

        Text {
            Layout.fillWidth: true
            text: Loc.render(field.title, UiLanguage.code)
            color: AppPalette.system.secondary
            font.pixelSize: AppPalette.captionSize
            wrapMode: Text.Wrap
        }
        TextEdit {
            Layout.fillWidth: true
            text: field.value
            readOnly: true
            selectByMouse: true
            color: AppPalette.system.primary
            selectionColor: AppPalette.selection
            font.pixelSize: 13
            wrapMode: TextEdit.Wrap
        }
    }
}
