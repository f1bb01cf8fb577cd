import QtQuick
import QtQuick.Layouts
import Morvanta.Bridge

// One labelled value of the Compatibility page; the value can be selected and copied.
RowLayout {
    id: row

    property string label
    property string value

    spacing: 8

    Text {
        Layout.preferredWidth: 150
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 4
        Layout.bottomMargin: 4
        text: Loc.render(row.label, UiLanguage.code)
        color: AppPalette.system.secondary
        font.pixelSize: AppPalette.bodySize
        wrapMode: Text.Wrap
    }
    TextEdit {
        objectName: "value"
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 4
        Layout.bottomMargin: 4
        text: row.value
        readOnly: true
        selectByMouse: true
        color: AppPalette.system.primary
        font.pixelSize: AppPalette.bodySize
        wrapMode: TextEdit.WrapAnywhere
    }
}
