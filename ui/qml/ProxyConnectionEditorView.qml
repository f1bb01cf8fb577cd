import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Morvanta.Bridge

// Adds a named VLESS connection, or renames one and optionally replaces its link. The
// stored link is never loaded: it leaves only through "Copy saved link". The rules and the
// save's outcome are ProxyConnectionEditorSession's (app/presentation).
FocusScope {
    id: view

    // The opener's item: {id, connectionID, originalName, draftID}.
    property var editor
    signal closed()

    readonly property alias session: session

    implicitWidth: 560
    implicitHeight: column.implicitHeight + 48
    focus: true

    ProxyConnectionEditorSession {
        id: session
        appModel: AppModel
        connectionID: view.editor && view.editor.connectionID ? view.editor.connectionID : ""
        draftID: view.editor && view.editor.draftID ? view.editor.draftID : ""
        name: view.editor ? view.editor.originalName : ""
        onCloseRequested: view.closed()
    }
    Component.onCompleted: session.clearModelError()
    Component.onDestruction: session.clearModelError()

    // Return saves nothing here, and goes no further (the wizard's Continue is underneath).
    Keys.onReturnPressed: event => event.accepted = true
    Keys.onEnterPressed: event => event.accepted = true

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 24
        spacing: 16

        Text {
            Layout.fillWidth: true
            text: Loc.render(session.title, UiLanguage.code)
            color: AppPalette.system.primary
            font.pixelSize: AppPalette.title2Size
            font.bold: true
        }
        FormTextField {
            objectName: "proxy.editor.name"
            Layout.fillWidth: true
            focus: true
            enabled: session.inputsEnabled
            placeholderText: Loc.format("Name, for example France", [], UiLanguage.code)
            text: session.name
            onTextEdited: session.name = text
            Keys.onReturnPressed: event => event.accepted = true
        }
        FormTextField {
            objectName: "proxy.editor.uri"
            Layout.fillWidth: true
            enabled: session.inputsEnabled
            echoMode: TextInput.Password
            placeholderText: Loc.render(session.linkPlaceholder, UiLanguage.code)
            text: session.uri
            onTextEdited: session.uri = text
            Keys.onReturnPressed: event => event.accepted = true
        }
        SecondaryButton {
            objectName: "proxy.editor.copy"
            visible: !session.adding
            enabled: session.inputsEnabled
            text: Loc.render(session.copyTitle, UiLanguage.code)
            onClicked: session.copy()
        }
        Text {
            Layout.fillWidth: true
            text: Loc.format("The link is validated before saving and stays hidden. Copied links are accessible to other apps through the clipboard.", [], UiLanguage.code)
            color: AppPalette.system.secondary
            font.pixelSize: AppPalette.captionSize
            wrapMode: Text.Wrap
        }
        Text {
            visible: session.showsDraftHint
            Layout.fillWidth: true
            text: Loc.format("Saved connections stay in your library even if you cancel profile creation.", [], UiLanguage.code)
            color: AppPalette.system.secondary
            font.pixelSize: AppPalette.captionSize
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "proxy.editor.error"
            visible: session.errorMessage !== null
            Layout.fillWidth: true
            text: session.errorMessage !== null ? Loc.render(session.errorMessage, UiLanguage.code) : ""
            color: AppPalette.system.red
            font.pixelSize: AppPalette.calloutSize
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.fillWidth: true
            SecondaryButton {
                objectName: "proxy.editor.cancel"
                enabled: session.inputsEnabled
                text: Loc.format("Cancel", [], UiLanguage.code)
                onClicked: view.closed()
            }
            Item { Layout.fillWidth: true }
            PrimaryButton {
                objectName: "proxy.editor.save"
                // Saving, it stays enabled (a disabled control loses the focus) and takes no
                // press: the save checks its own rule.
                enabled: session.saveEnabled || session.saving
                busy: session.saving
                text: Loc.format("Save", [], UiLanguage.code)
                onClicked: session.save()
            }
        }
    }
}
