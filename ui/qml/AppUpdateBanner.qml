import QtQuick
import QtQuick.Layouts
import Morvanta.Bridge

// A newer Morvanta is offered: a way to read more (the Settings section) and a way to put
// it off. Shows nothing unless the update controller shows the banner and offers a release.
Rectangle {
    id: banner

    readonly property var shown: AppModel.updateBanner

    objectName: "morvanta.update.banner"
    visible: shown !== null
    implicitHeight: visible ? row.implicitHeight + 28 : 0
    color: AppPalette.withOpacity(AppPalette.system.blue, 0.12)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 14
        spacing: 12

        Symbol {
            name: "arrow.down.circle.fill"
            size: 17
            color: AppPalette.system.blue
        }
        Text {
            Layout.fillWidth: true
            text: banner.shown ? Loc.format("Morvanta {0} is available", [banner.shown.version], UiLanguage.code) : ""
            color: AppPalette.system.primary
            font.pixelSize: AppPalette.bodySize
            font.weight: Font.DemiBold
            elide: Text.ElideRight
        }
        SecondaryButton {
            objectName: "morvanta.update.banner.details"
            text: Loc.format("View update", [], UiLanguage.code)
            onClicked: AppModel.setSection("Settings")
        }
        SecondaryButton {
            objectName: "morvanta.update.banner.later"
            text: Loc.format("Later", [], UiLanguage.code)
            onClicked: AppModel.deferUpdate()
        }
    }
}
