import QtQuick
import QtQuick.Layouts
import Morvanta.Bridge

// One label and value of the wizard's review; both come finished, the value selectable.
RowLayout {
    id: row

    property string title
    property string value

    spacing: 8

    Text {
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 5
        Layout.bottomMargin: 5
        text: row.title
        color: AppPalette.system.secondary
        font.pixelSize: 13
    }
    Item { Layout.fillWidth: true }
    TextEdit {
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 5
        Layout.bottomMargin: 5
        Layout.maximumWidth: row.width * 0.6
        text: row.value
        color: AppPalette.system.primary
        font.pixelSize: 13
        horizontalAlignment: Text.AlignRight
        wrapMode: TextEdit.Wrap
        readOnly: true
        selectByMouse: true
        selectionColor: AppPalette.selection
    }
}
