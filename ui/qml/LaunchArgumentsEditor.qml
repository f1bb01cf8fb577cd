import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Morvanta.Bridge

// A profile's extra launch arguments, one per row. The host gives the rows (a keyed list
// model with the role value), the rows' rule failure and the identifier prefix, and writes
// each change to its own draft. The last import failure is the editor's own, fresh each
// time the editor is built.
Rectangle {
    id: editor

    property var rows
    property string validationError
    property string identifier

    signal addRequested()
    signal removeRequested(string rowID)
    signal valueEdited(string rowID, string value)
    signal rowsReplaced(var values)

    // After an edit the model refused (a save running), the fields show the rows again.
    function showRows() {
        for (let index = 0; index < rowRepeater.count; ++index) {
            rowRepeater.itemAt(index).showRow()
        }
    }

    // Tests import through it directly, as the file picker does.
    readonly property alias importer: importer

    implicitWidth: column.implicitWidth + 28
    implicitHeight: column.implicitHeight + 28
    radius: 10
    color: AppPalette.field

    FocusHandOff {
        id: rowFocus
        repeater: rowRepeater
        fallback: addButton
    }
    LaunchArgumentsImport {
        id: importer
        validationError: editor.validationError
        onImported: values => editor.rowsReplaced(values)
    }
    FilePicker {
        id: picker
        kind: "arguments"
        language: UiLanguage.code
        title: Loc.format("Import…", [], UiLanguage.code)
        onSelected: path => importer.importFile(path)
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 14
        spacing: 10

        Text {
            Layout.fillWidth: true
            text: Loc.format("Launch arguments", [], UiLanguage.code)
            color: AppPalette.system.primary
            font.pixelSize: AppPalette.headlineSize
            font.bold: true
        }
        Text {
            Layout.fillWidth: true
            text: Loc.format("One argument per row. Spaces are kept; no shell commands are executed.", [],
                             UiLanguage.code)
            color: AppPalette.system.secondary
            font.pixelSize: AppPalette.captionSize
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            SecondaryButton {
                objectName: editor.identifier + ".import"
                text: Loc.format("Import…", [], UiLanguage.code)
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: Loc.format("UTF-8 text: one argument per line, or a JSON array of strings.", [],
                                         UiLanguage.code)
                onClicked: {
                    if (!picker.open()) {
                        importer.selectionFailed("The arguments file could not be read.")
                    }
                }
            }
            SecondaryButton {
                id: addButton
                objectName: editor.identifier + ".add"
                symbol: "plus"
                text: Loc.format("Add argument", [], UiLanguage.code)
                onClicked: {
                    editor.addRequested()
                    importer.argumentAdded()
                }
            }
            Item { Layout.fillWidth: true }
        }
        Text {
            visible: !editor.rows || editor.rows.count === 0
            text: Loc.format("No custom arguments", [], UiLanguage.code)
            color: AppPalette.system.secondary
            font.pixelSize: AppPalette.captionSize
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8
            visible: rowRepeater.count > 0

            Repeater {
                id: rowRepeater
                model: editor.rows

                delegate: RowLayout {
                    id: row

                    required property string key
                    required property string value

                    function showRow() {
                        valueField.text = Qt.binding(() => row.value)
                    }

                    Layout.fillWidth: true
                    spacing: 8

                    FormTextField {
                        id: valueField
                        objectName: editor.identifier + ".value." + row.key
                        Layout.fillWidth: true
                        placeholderText: Loc.format("Argument, e.g. --lang=ru", [], UiLanguage.code)
                        Accessible.name: Loc.format("Launch argument", [], UiLanguage.code)
                        text: row.value
                        onTextEdited: editor.valueEdited(row.key, text)
                    }
                    SymbolButton {
                        id: removeButton
                        objectName: editor.identifier + ".remove." + row.key
                        symbol: "minus.circle"
                        Accessible.name: Loc.format("Remove argument", [], UiLanguage.code)
                        onClicked: {
                            rowFocus.leaving(removeButton)
                            editor.removeRequested(row.key)
                        }
                    }
                }
            }
        }
        Text {
            objectName: editor.identifier + ".error"
            visible: importer.shownError !== ""
            Layout.fillWidth: true
            text: Loc.render(importer.shownError, UiLanguage.code)
            color: AppPalette.system.red
            font.pixelSize: AppPalette.captionSize
            wrapMode: Text.Wrap
        }
        Text {
            Layout.fillWidth: true
            text: Loc.format("Changes apply on the next launch. Use environment variables for tokens.", [],
                             UiLanguage.code)
            color: AppPalette.system.secondary
            font.pixelSize: AppPalette.captionSize
            wrapMode: Text.Wrap
        }
    }
}
