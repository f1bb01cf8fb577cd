import QtQuick
import QtQuick.Layouts
import Morvanta.Bridge

// What a list shows while it is empty, with the one action it is given.
Item {
    id: empty

    property string icon
    property string title
    property string detail
    property string buttonTitle

    signal action()

    implicitWidth: column.implicitWidth + 80
    implicitHeight: column.implicitHeight + 80

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        width: Math.min(implicitWidth, empty.width - 80)
        spacing: 15

        Symbol {
            Layout.alignment: Qt.AlignHCenter
            name: empty.icon
            size: 42
            color: AppPalette.accent
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: empty.width - 80
            text: Loc.render(empty.title, UiLanguage.code)
            color: AppPalette.system.primary
            font.pixelSize: AppPalette.title2Size
            font.weight: Font.Bold
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: Math.min(500, empty.width - 80)
            text: Loc.render(empty.detail, UiLanguage.code)
            color: AppPalette.system.secondary
            font.pixelSize: AppPalette.bodySize
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        PrimaryButton {
            Layout.alignment: Qt.AlignHCenter
            text: Loc.render(empty.buttonTitle, UiLanguage.code)
            onClicked: empty.action()
        }
    }
}
