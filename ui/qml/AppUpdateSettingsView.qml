import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Morvanta.Bridge

// The Settings page's group about updates: installed version, status, last successful
// check, "Check for Updates", and the offered release with its notes and download.
SettingsGroup {
    id: group

    readonly property var shown: AppModel.updateSettings

    objectName: "morvanta.update.settings"
    title: Loc.format("Morvanta updates", [], UiLanguage.code)

    Text {
        Layout.fillWidth: true
        text: group.shown ? Loc.format("Installed version: {0}", [group.shown.currentVersionUnknown ? Loc.format(group.shown.currentVersion, [], UiLanguage.code) : group.shown.currentVersion], UiLanguage.code) : ""
        color: AppPalette.system.primary
        font.pixelSize: AppPalette.bodySize
        wrapMode: Text.Wrap
    }
    Text {
        objectName: "morvanta.update.status"
        Layout.fillWidth: true
        text: group.shown ? Loc.render(group.shown.status, UiLanguage.code) : ""
        color: AppPalette.system.secondary
        font.pixelSize: AppPalette.bodySize
        wrapMode: Text.Wrap
    }
    Text {
        objectName: "morvanta.update.lastChecked"
        Layout.fillWidth: true
        visible: group.shown !== null && group.shown.lastChecked !== null
        text: visible ? Loc.format("Last successful check: {0}",
                                   [Dates.format(group.shown.lastChecked, "abbreviated", "shortened", UiLanguage.code)],
                                   UiLanguage.code) : ""
        color: AppPalette.system.secondary
        font.pixelSize: AppPalette.captionSize
        wrapMode: Text.Wrap
    }
    SecondaryButton {
        objectName: "morvanta.update.check"
        text: Loc.format("Check for Updates", [], UiLanguage.code)
        enabled: group.shown !== null && group.shown.checkEnabled
        onClicked: AppModel.checkForUpdates()
    }
    ColumnLayout {
        Layout.fillWidth: true
        visible: group.shown !== null && group.shown.release !== null
        spacing: 12

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: AppPalette.border
        }
        Text {
            text: parent.visible ? Loc.format("Version {0}", [group.shown.release.version], UiLanguage.code) : ""
            color: AppPalette.system.primary
            font.pixelSize: AppPalette.headlineSize
            font.weight: Font.Bold
        }
        // The notes as they are, selectable and copyable.
        TextEdit {
            Layout.fillWidth: true
            text: parent.visible ? group.shown.release.notes : ""
            readOnly: true
            selectByMouse: true
            color: AppPalette.system.primary
            font.pixelSize: AppPalette.bodySize
            wrapMode: TextEdit.Wrap
        }
        SecondaryButton {
            objectName: "morvanta.update.download"
            text: Loc.format("Download package", [], UiLanguage.code)
            onClicked: AppModel.openUpdateDownload()
        }
        Text {
            Layout.fillWidth: true
            text: Loc.format("Install the new package when your profiles are stopped. Your profiles stay on this computer.",
                             [], UiLanguage.code)
            color: AppPalette.system.secondary
            font.pixelSize: AppPalette.captionSize
            wrapMode: Text.Wrap
        }
    }
}
