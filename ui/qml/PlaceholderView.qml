import QtQuick
import QtQuick.Layouts
import Morvanta.Bridge

// The page of a section whose own page has not landed yet.
Item {
    id: placeholder

    readonly property var page: AppModel.rootPage

    objectName: page.placeholderIdentifier

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(implicitWidth, placeholder.width - 40)
        spacing: 14

        Symbol {
            Layout.alignment: Qt.AlignHCenter
            name: placeholder.page.icon
            size: 34
            color: AppPalette.accent
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: Loc.render(placeholder.page.title, UiLanguage.code)
            color: AppPalette.system.primary
            font.pixelSize: AppPalette.titleSize
            font.weight: Font.Bold
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: placeholder.width - 40
            text: Loc.format("This section is planned for a later Morvanta slice.", [], UiLanguage.code)
            color: AppPalette.system.secondary
            font.pixelSize: AppPalette.bodySize
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
    }
}
