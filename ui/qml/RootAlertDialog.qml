import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Morvanta.Bridge

// One alert of the main window, up exactly while its model field is set
// (app/presentation/RootDialogs), with explicit buttons in its footer. It is opened and
// closed from the model, never by binding `visible`; a button or any other close (Escape)
// goes back to the model once, and the model clears the field.
Dialog {
    id: dialog

    property string alert
    readonly property var current: AppModel.rootAlerts[alert]
    // What is on screen; kept while the dialog closes after its field was cleared.
    property var shown: null

    function shownText(value) {
        if (!value) {
            return ""
        }
        return value.isKey ? Loc.format(value.text, [], UiLanguage.code) : Loc.render(value.text, UiLanguage.code)
    }
    function sync() {
        if (current) {
            shown = current
            if (!visible) {
                open()
            }
        } else if (visible) {
            close()
        }
    }

    onCurrentChanged: sync()
    Component.onCompleted: sync()
    onClosed: {
        AppModel.closeAlert(alert, -1)
        Qt.callLater(sync)
    }

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    // Wide enough for its buttons on one row: a longer translation widens the alert.
    width: Math.min(Math.max(520, buttons.implicitWidth + 40), parent ? parent.width - 40 : 520)
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: 20

    background: Rectangle {
        color: AppPalette.card
        radius: 12
        border.width: 1
        border.color: AppPalette.border
    }
    header: Text {
        topPadding: 20
        leftPadding: 20
        rightPadding: 20
        text: dialog.shownText(dialog.shown ? dialog.shown.title : null)
        color: AppPalette.system.primary
        font.pixelSize: AppPalette.headlineSize
        font.weight: Font.Bold
        wrapMode: Text.Wrap
    }
    contentItem: Text {
        text: dialog.shownText(dialog.shown ? dialog.shown.message : null)
        color: AppPalette.system.primary
        font.pixelSize: AppPalette.bodySize
        wrapMode: Text.Wrap
    }
    footer: Item {
        implicitHeight: buttons.implicitHeight + 20
        implicitWidth: buttons.implicitWidth + 40

        Row {
            id: buttons
            anchors.right: parent.right
            anchors.rightMargin: 20
            layoutDirection: Qt.RightToLeft
            spacing: 8

            Repeater {
                model: dialog.shown ? dialog.shown.buttons : []

                delegate: SecondaryButton {
                    required property var modelData
                    required property int index

                    objectName: dialog.objectName + ".button." + index
                    text: Loc.format(modelData.title, [], UiLanguage.code)
                    foreground: modelData.role === "destructive" ? AppPalette.red : AppPalette.system.primary
                    onClicked: {
                        AppModel.closeAlert(dialog.alert, index)
                        dialog.close()
                    }
                }
            }
        }
    }
}
