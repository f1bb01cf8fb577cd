import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Morvanta.Bridge

// The connection editor as a modal sheet, open exactly while its opener holds an item
// (AppModel.newProxyConnectionEditor); each item builds a fresh editor. While a save runs
// it cannot be dismissed.
Popup {
    id: sheet

    property var item: null
    signal closeRequested()

    readonly property var view: content.item

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    modal: true
    focus: true
    padding: 0
    closePolicy: view && view.session.saving ? Popup.NoAutoClose : Popup.CloseOnEscape
    // Opened and closed from the item, never by binding `visible`.
    onItemChanged: item !== null ? open() : close()
    Component.onCompleted: if (item !== null) open()
    onClosed: if (item !== null) sheet.closeRequested()

    background: Rectangle {
        color: AppPalette.background
        radius: 10
        border.width: 1
        border.color: AppPalette.border
    }

    contentItem: Loader {
        id: content
        // A focus scope, as RootSheetHost's: without it the name field's focus never
        // reaches the keyboard and the first typed characters are lost.
        focus: true
        active: sheet.item !== null
        sourceComponent: ProxyConnectionEditorView {
            editor: sheet.item
            onClosed: sheet.closeRequested()
        }
    }
}
