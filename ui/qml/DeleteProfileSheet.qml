import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Morvanta.Bridge

// The sheet that confirms a profile's removal (app/presentation/ProfileDeletionPresentation).
// Everything it shows and edits is the model's pending request; "Delete" follows the
// model's rule alone.
Item {
    id: view

    readonly property var shown: AppModel.profileDeletionSheet
    readonly property var request: shown ? shown.request : null

    function localized(value) {
        return value ? Loc.format(value.key, value.arguments, UiLanguage.code) : ""
    }
    function confirm() {
        if (view.shown && view.shown.canConfirm) {
            AppModel.confirmProfileDeletion()
        }
    }

    implicitWidth: 520
    implicitHeight: column.implicitHeight + 48

    // Return deletes once the model allows it, from the name field or with no control focused
    // (a focused button or the switch takes Return itself); Escape is the frame's close, which
    // cancels.
    // Held down, it acts once: the application's key filter takes every repeat.
    Keys.onReturnPressed: view.confirm()
    Keys.onEnterPressed: view.confirm()

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 24
        spacing: 18

        Text {
            text: Loc.format("Delete profile", [], UiLanguage.code)
            color: AppPalette.system.primary
            font.pixelSize: AppPalette.title2Size
            font.weight: Font.Bold
        }
        Text {
            Layout.fillWidth: true
            visible: view.request !== null
            text: view.localized(view.request ? view.request.removes : null)
            color: AppPalette.system.secondary
            font.pixelSize: AppPalette.bodySize
            wrapMode: Text.Wrap
        }
        BoundSwitch {
            objectName: "profile.delete.deleteData"
            Layout.fillWidth: true
            visible: view.request !== null
            text: Loc.format("Also permanently delete profile data", [], UiLanguage.code)
            value: view.request !== null && view.request.deleteData
            onRequested: function (wanted) { AppModel.setDeletionDeletesData(wanted) }
        }
        Text {
            objectName: "profile.delete.dataLine"
            Layout.fillWidth: true
            visible: view.request !== null
            text: view.localized(view.request ? view.request.dataLine : null)
            color: view.request && view.request.dataLineWarns ? AppPalette.system.red : AppPalette.system.secondary
            font.pixelSize: AppPalette.captionSize
            // Words stay whole; a path longer than the line breaks anywhere.
            wrapMode: Text.Wrap
        }
        Text {
            Layout.fillWidth: true
            visible: view.request !== null
            text: view.localized(view.request ? view.request.prompt : null)
            color: AppPalette.system.secondary
            font.pixelSize: AppPalette.captionSize
            wrapMode: Text.Wrap
        }
        TextField {
            id: confirmation
            objectName: "profile.delete.confirmation"
            Layout.fillWidth: true
            visible: view.request !== null
            focus: true
            placeholderText: Loc.format("Profile name", [], UiLanguage.code)
            // Written on each edit and read back from the request, so the cursor stays.
            text: view.request ? view.request.confirmation : ""
            onTextEdited: AppModel.setDeletionConfirmation(text)
            color: AppPalette.system.primary
            placeholderTextColor: AppPalette.system.secondary
            background: Rectangle {
                implicitHeight: 26
                radius: 5
                color: AppPalette.field
                border.width: 1
                border.color: confirmation.activeFocus ? AppPalette.accent : AppPalette.border
            }

            FocusRing {}
        }
        RowLayout {
            Layout.fillWidth: true
            visible: view.request !== null
            spacing: 8

            SecondaryButton {
                objectName: "profile.delete.cancel"
                text: Loc.format("Cancel", [], UiLanguage.code)
                onClicked: AppModel.closeProfileDeletion()
            }
            Item {
                Layout.fillWidth: true
            }
            SecondaryButton {
                objectName: "profile.delete.confirm"
                text: Loc.format("Delete", [], UiLanguage.code)
                foreground: AppPalette.system.red
                enabled: view.shown !== null && view.shown.canConfirm
                onClicked: view.confirm()
            }
        }
    }
}
