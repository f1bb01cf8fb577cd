import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Morvanta.Bridge

// One sheet of the main window, up exactly while its model field is set
// (app/presentation/RootDialogs). It is opened and closed from the model, never by binding
// `visible` (a close would break the binding): a user's close asks the model, and the sheet
// opens again on the next turn while the model keeps the field. A new identity (another
// profile's deletion request) rebuilds the content.
Popup {
    id: host

    property string sheet
    property int minimumWidth: 0
    property int minimumHeight: 0
    property int fixedWidth: 0

    readonly property var current: AppModel.rootSheets[sheet]
    property string identity: ""

    function sync() {
        if (current) {
            if (current.identity !== identity) {
                identity = current.identity
                content.active = false
                content.active = true
            }
            if (!visible) {
                open()
            }
        } else {
            identity = ""
            if (visible) {
                close()
            }
        }
    }

    onCurrentChanged: sync()
    Component.onCompleted: sync()
    onClosed: {
        AppModel.closeSheet(sheet)
        Qt.callLater(sync)
    }

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    modal: true
    focus: true
    // Escape does nothing while the sheet's work runs (its Cancel is disabled then).
    closePolicy: current && !current.closable ? Popup.NoAutoClose : Popup.CloseOnEscape
    padding: 0
    width: fixedWidth > 0 ? fixedWidth : Math.max(minimumWidth, content.implicitWidth)
    height: Math.max(minimumHeight, content.implicitHeight)

    background: Rectangle {
        color: AppPalette.background
        radius: 10
        border.width: 1
        border.color: AppPalette.border
    }
    contentItem: Loader {
        id: content
        // A focus scope: the content's own focus (the deletion sheet's name field) takes
        // the keyboard only through it.
        focus: true
        active: false
        source: host.current ? Qt.resolvedUrl(host.current.content + ".qml") : ""
    }
}
