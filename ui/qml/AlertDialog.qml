import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Morvanta.Bridge

// An alert over the main window: a title, a message and a row of buttons, the last at the
// right. Every button closes it. Return presses the cancel button, so Return never confirms a
// risk (a deletion, a launch on the system route), unless the user moved the focus to another
// button: a focused button takes Return itself. Escape closes it. The host gives finished
// (translated) texts.
Dialog {
    id: dialog

    property string titleText
    property string messageText
    // [{title, role}], role "cancel", "destructive" or "standard".
    property var buttons: []
    property int minimumWidth: 520
    readonly property int cancelButton: buttons.findIndex(button => button.role === "cancel")

    // Before the alert closes.
    signal buttonPressed(int index)

    function press(index) {
        buttonPressed(index)
        close()
    }

    // Every opening starts with no button focused: a button focused at an earlier opening
    // would otherwise take Return unseen, and the first Tab would skip past Cancel.
    onOpened: dialog.contentItem.forceActiveFocus()

    // The control that had the focus as the alert opened (the "Test" whose failure it tells,
    // a row's "Delete" it asks about) takes it back when the alert closes, while it is still
    // there; otherwise the focus would fall to the window and no ring would show.
    property Item focusBefore: null
    onAboutToShow: {
        const window = T.Overlay.overlay ? T.Overlay.overlay.Window.window : null
        const focused = window ? window.activeFocusItem : null
        focusBefore = focused && focused.activeFocusOnTab ? focused : null
    }
    readonly property Connections focusReturn: Connections {
        target: dialog
        function onClosed() {
            const control = dialog.focusBefore
            dialog.focusBefore = null
            if (control && control.visible && control.enabled && control.Window.window) {
                control.forceActiveFocus(Qt.TabFocusReason)
            }
        }
    }

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    // Wide enough for its buttons on one row: a longer translation widens the alert.
    width: Math.min(Math.max(minimumWidth, row.implicitWidth + 40), parent ? parent.width - 40 : minimumWidth)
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
        text: dialog.titleText
        color: AppPalette.system.primary
        font.pixelSize: AppPalette.headlineSize
        font.weight: Font.Bold
        wrapMode: Text.Wrap
    }
    contentItem: Text {
        objectName: dialog.objectName + ".message"
        text: dialog.messageText
        color: AppPalette.system.primary
        font.pixelSize: AppPalette.bodySize
        wrapMode: Text.Wrap
    }
    footer: Item {
        implicitHeight: row.implicitHeight + 20
        implicitWidth: row.implicitWidth + 40

        // Inside the alert: it takes Return from whatever lies underneath while it is up.
        // Held down, it acts once (the application's key filter takes every repeat); with
        // modifiers held, as without.
        Shortcut {
            sequences: ControlPresses.returnSequences
            enabled: dialog.opened && dialog.cancelButton >= 0
            onActivated: dialog.press(dialog.cancelButton)
        }
        Row {
            id: row
            anchors.right: parent.right
            anchors.rightMargin: 20
            // In reading order, as every sheet's buttons: Cancel first, the action last.
            spacing: 8

            Repeater {
                model: dialog.buttons

                delegate: SecondaryButton {
                    required property var modelData
                    required property int index

                    objectName: dialog.objectName + ".button." + index
                    text: modelData.title
                    foreground: modelData.role === "destructive" ? AppPalette.red : AppPalette.system.primary
                    onClicked: dialog.press(index)
                }
            }
        }
    }
}
