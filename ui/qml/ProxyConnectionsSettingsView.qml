import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Morvanta.Bridge

// The library of saved VLESS connections (app/presentation/SettingsPresentation): add,
// test, copy, edit and delete (after a confirmation). The list, results and running test are
// the model's; the view keeps only the open editor, the connection asked about and the row
// copied last.
SettingsGroup {
    id: library

    readonly property var shown: AppModel.proxyConnectionLibrary
    // The open editor's item (AppModel.newProxyConnectionEditor), or null.
    property var editor: null
    // The connection whose link was copied last; "" for none.
    property string copiedConnectionID: ""

    function openEditor(connectionID, originalName) {
        editor = AppModel.newProxyConnectionEditor(connectionID, originalName, null)
    }
    function closeEditor() {
        // Cleared before the alert may show again, so nothing raised while the editor was
        // open pops up once it is gone.
        AppModel.dismissProxyConnectionError()
        editor = null
    }
    function copy(connectionID) {
        copiedConnectionID = ""
        AppModel.copyProxyConnection(connectionID)
    }

    objectName: "settings.proxy"
    title: Loc.format("Proxy connections", [], UiLanguage.code)

    Connections {
        target: AppModel
        function onProxyConnectionCopied(connectionID, copied) {
            if (copied) {
                library.copiedConnectionID = connectionID
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8

        Text {
            objectName: "settings.proxy.count"
            text: library.shown ? Loc.format(library.shown.count.key, library.shown.count.arguments, UiLanguage.code) : ""
            color: AppPalette.system.secondary
            font.pixelSize: AppPalette.captionSize
        }
        Item {
            Layout.fillWidth: true
        }
        SecondaryButton {
            id: addButton
            objectName: "settings.proxy.add"
            text: Loc.format("Add VLESS", [], UiLanguage.code)
            enabled: library.shown !== null && library.shown.addEnabled
            onClicked: library.openEditor(null, "")
            contentItem: Row {
                spacing: 6
                Symbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "plus"
                    color: AppPalette.system.primary
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: Loc.format("Add VLESS", [], UiLanguage.code)
                    color: AppPalette.system.primary
                    font.pixelSize: AppPalette.bodySize
                }
            }
        }
    }
    Text {
        Layout.fillWidth: true
        visible: rowRepeater.count === 0
        text: Loc.format("No saved connections. Add a name and paste a complete VLESS link.", [], UiLanguage.code)
        color: AppPalette.system.secondary
        font.pixelSize: AppPalette.captionSize
        wrapMode: Text.Wrap
    }
    // A deleted row's focused "Delete" hands the focus to the next row's, else the previous
    // row's, else to "Add VLESS".
    FocusHandOff {
        id: rowFocus
        repeater: rowRepeater
        fallback: addButton
    }
    // Keyed by connection: a test's start and end change the rows in place, so the "Test"
    // pressed keeps the focus.
    Repeater {
        id: rowRepeater
        model: AppModel.proxyConnectionLibraryRows

        delegate: ColumnLayout {
            id: row

            required property var entry
            required property int index
            readonly property bool last: index === rowRepeater.count - 1

            Layout.fillWidth: true
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 4
                Layout.bottomMargin: 4
                spacing: 10

                Symbol {
                    name: "network"
                    size: 15
                    color: AppPalette.system.blue
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2

                    Text {
                        Layout.fillWidth: true
                        text: row.entry.name
                        color: AppPalette.system.primary
                        font.pixelSize: AppPalette.bodySize
                        font.weight: Font.Medium
                        elide: Text.ElideRight
                    }
                    Text {
                        text: row.entry.transport
                        color: AppPalette.system.secondary
                        font.pixelSize: AppPalette.captionSize
                    }
                }
                Text {
                    objectName: "settings.proxy.status." + row.entry.id
                    text: Loc.render(row.entry.status, UiLanguage.code)
                    color: row.entry.statusAvailable ? AppPalette.system.green : AppPalette.system.secondary
                    font.pixelSize: AppPalette.captionSize
                }
                SecondaryButton {
                    objectName: "settings.proxy.test." + row.entry.id
                    text: Loc.format("Test", [], UiLanguage.code)
                    // Its own test running, it stays enabled (a disabled control loses the
                    // focus) and takes no press.
                    enabled: row.entry.testEnabled
                    busy: row.entry.testing
                    onClicked: {
                        if (!busy) {
                            AppModel.testProxyConnection(row.entry.id)
                        }
                    }
                }
                SecondaryButton {
                    objectName: row.entry.copyIdentifier
                    text: Loc.render(library.copiedConnectionID === row.entry.id ? library.shown.copiedTitle
                                                                                    : library.shown.copyTitle,
                                     UiLanguage.code)
                    ToolTip.visible: hovered
                    ToolTip.text: Loc.format("Copy the saved VLESS link to the clipboard", [], UiLanguage.code)
                    onClicked: library.copy(row.entry.id)
                }
                SecondaryButton {
                    objectName: "settings.proxy.edit." + row.entry.id
                    text: Loc.format("Edit", [], UiLanguage.code)
                    onClicked: library.openEditor(row.entry.id, row.entry.name)
                }
                SecondaryButton {
                    id: deleteButton
                    objectName: "settings.proxy.delete." + row.entry.id
                    contentItem: Symbol {
                        name: "trash"
                        color: AppPalette.system.red
                    }
                    Accessible.name: Loc.format("Delete connection", [], UiLanguage.code)
                    ToolTip.visible: hovered
                    ToolTip.text: Loc.format("Delete connection", [], UiLanguage.code)
                    onClicked: {
                        rowFocus.leaving(deleteButton)
                        deletion.ask(row.entry.id, row.entry.name)
                    }
                }
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                visible: !row.last
                color: AppPalette.border
            }
        }
    }
    Text {
        Layout.fillWidth: true
        text: Loc.format("VLESS links stay hidden. Copy link puts the saved link on the clipboard, where other apps can read it.",
                         [], UiLanguage.code)
        color: AppPalette.system.secondary
        font.pixelSize: AppPalette.captionSize
        wrapMode: Text.Wrap
    }

    // Keyed by the item: each opening builds a fresh editor.
    ProxyConnectionEditorSheet {
        objectName: "settings.proxy.editor"
        item: library.editor
        onCloseRequested: library.closeEditor()
    }

    // "Proxy connection": the model's error, held back while the editor is open.
    AlertDialog {
        id: alert
        objectName: "settings.proxy.alert"

        readonly property bool wanted: library.editor === null && library.shown !== null && library.shown.error !== null
        property string message: ""

        function sync() {
            if (wanted) {
                message = library.shown.error
                if (!visible) {
                    open()
                }
            } else if (visible) {
                close()
            }
        }
        // On the next turn: the facade's change notices of this turn arrive first.
        onWantedChanged: Qt.callLater(sync)
        Component.onCompleted: sync()
        // Any close clears the model's error.
        onClosed: {
            AppModel.dismissProxyConnectionError()
            Qt.callLater(sync)
        }

        minimumWidth: 440
        titleText: Loc.format("Proxy connection", [], UiLanguage.code)
        messageText: Loc.render(message !== "" ? message : "Unknown error", UiLanguage.code)
        buttons: [{title: Loc.format("OK", [], UiLanguage.code), role: "cancel"}]
    }

    // A deletion takes the secret link with it and cannot be undone: it is asked first.
    AlertDialog {
        id: deletion
        objectName: "settings.proxy.deletion"

        // The connection asked about: {id, name}.
        property var connection: null

        function ask(id, name) {
            connection = {id: id, name: name}
            open()
        }

        property bool deleting: false

        onButtonPressed: index => {
            deleting = index === 1 && connection !== null
            if (deleting) {
                AppModel.deleteProxyConnection(connection.id)
            }
        }
        // Kept, the row's "Delete" takes the focus back; deleted, the row's neighbour does
        // when the row goes.
        onClosed: {
            connection = null
            if (!deleting) {
                rowFocus.stayed()
            }
            deleting = false
        }

        titleText: Loc.format("Delete connection", [], UiLanguage.code)
        messageText: connection ? Loc.format("“{0}” and its saved VLESS link will be deleted. This cannot be undone.",
                                             [connection.name], UiLanguage.code) : ""
        buttons: [{title: Loc.format("Cancel", [], UiLanguage.code), role: "cancel"},
                  {title: Loc.format("Delete", [], UiLanguage.code), role: "destructive"}]
    }
}
