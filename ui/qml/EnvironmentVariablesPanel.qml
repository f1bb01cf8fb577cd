import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Morvanta.Bridge

// A profile form's environment variables: header with import and add, one row per variable
// (a keyed list model with the roles name, value, keepsStoredValue and removeLabel, so the
// row being typed in is changed in place and keeps its focus), the empty text and the first
// broken rule in red. The host gives the rows, the rule's message and the identifiers, and
// carries out the signals on its own draft.
Rectangle {
    id: panel

    property var rows
    property string validationError
    // "wizard.environment": import, add; and with `rowIdentifiers`, name.<ID> and value.<ID>.
    property string identifier
    property bool rowIdentifiers: true
    property int padding: 14
    property int spacing: 10
    property int emptyTextPadding: 4

    signal importRequested()
    signal addRequested()
    signal removeRequested(string rowID)
    signal fieldEdited(string rowID, string field, string value)
    // A row with a hidden stored value asks to take a new one.
    signal replaceRequested(string rowID)

    // After an edit the model refused (a save running), the fields show the rows again.
    function showRows() {
        for (let index = 0; index < rowRepeater.count; ++index) {
            rowRepeater.itemAt(index).showRow()
        }
    }

    implicitWidth: column.implicitWidth + 2 * padding
    implicitHeight: column.implicitHeight + 2 * padding
    radius: 10
    color: AppPalette.field

    FocusHandOff {
        id: rowFocus
        repeater: rowRepeater
        fallback: addButton
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: panel.padding
        spacing: panel.spacing

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    Layout.fillWidth: true
                    text: Loc.format("Environment variables", [], UiLanguage.code)
                    color: AppPalette.system.primary
                    font.pixelSize: AppPalette.headlineSize
                    font.bold: true
                    wrapMode: Text.Wrap
                }
                Text {
                    Layout.fillWidth: true
                    text: Loc.format("Values are stored as plain text in this profile.", [], UiLanguage.code)
                    color: AppPalette.system.secondary
                    font.pixelSize: AppPalette.captionSize
                    wrapMode: Text.Wrap
                }
            }
            SecondaryButton {
                objectName: panel.identifier + ".import"
                text: Loc.format("Import .env", [], UiLanguage.code)
                onClicked: panel.importRequested()
            }
            SecondaryButton {
                id: addButton
                objectName: panel.identifier + ".add"
                symbol: "plus"
                text: Loc.format("Add variable", [], UiLanguage.code)
                onClicked: panel.addRequested()
            }
        }

        Text {
            visible: !panel.rows || panel.rows.count === 0
            Layout.topMargin: panel.emptyTextPadding
            Layout.bottomMargin: panel.emptyTextPadding
            text: Loc.format("No custom variables", [], UiLanguage.code)
            color: AppPalette.system.secondary
            font.pixelSize: AppPalette.captionSize
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8
            visible: rowRepeater.count > 0

            Repeater {
                id: rowRepeater
                model: panel.rows

                delegate: RowLayout {
                    id: row

                    required property string key
                    required property string name
                    required property string value
                    required property bool keepsStoredValue
                    required property var removeLabel

                    function showRow() {
                        nameField.text = Qt.binding(() => row.name)
                        valueField.text = Qt.binding(() => row.value)
                    }

                    Layout.fillWidth: true
                    spacing: 8

                    FormTextField {
                        id: nameField
                        objectName: panel.rowIdentifiers ? panel.identifier + ".name." + row.key : ""
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        placeholderText: Loc.format("KEY", [], UiLanguage.code)
                        text: row.name
                        onTextEdited: panel.fieldEdited(row.key, "name", text)
                    }
                    // One cell for the value, its field or the mask of a stored one, so the row's
                    // layout never has a child appear: the field Replace shows was left unplaced,
                    // drawn over the name.
                    Item {
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        implicitWidth: valueField.implicitWidth
                        implicitHeight: valueField.implicitHeight

                        FormTextField {
                            id: valueField
                            visible: !row.keepsStoredValue
                            anchors.fill: parent
                            objectName: panel.rowIdentifiers ? panel.identifier + ".value." + row.key : ""
                            echoMode: TextInput.Password
                            placeholderText: Loc.format("Value", [], UiLanguage.code)
                            text: row.value
                            onTextEdited: panel.fieldEdited(row.key, "value", text)
                        }
                        Rectangle {
                            visible: row.keepsStoredValue
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            implicitHeight: 22
                            radius: 5
                            color: AppPalette.field
                            border.width: 1
                            border.color: AppPalette.border
                            Accessible.name: Loc.format("Stored value hidden", [], UiLanguage.code)
                            Text {
                                anchors.fill: parent
                                anchors.leftMargin: 7
                                anchors.rightMargin: 7
                                verticalAlignment: Text.AlignVCenter
                                text: "••••••••"
                                color: AppPalette.system.secondary
                            }
                        }
                    }
                    SecondaryButton {
                        id: replaceButton

                        // Pressed from the keyboard: hidden by its own press, it hands the focus
                        // to the next control of its row.
                        property bool handsFocusOn: false

                        visible: row.keepsStoredValue
                        objectName: panel.identifier + ".replace." + row.key
                        text: Loc.format("Replace", [], UiLanguage.code)
                        onClicked: {
                            handsFocusOn = activeFocus
                            panel.replaceRequested(row.key)
                        }
                        onVisibleChanged: {
                            if (!visible && handsFocusOn) {
                                handsFocusOn = false
                                removeButton.forceActiveFocus(Qt.TabFocusReason)
                            }
                        }
                    }
                    SymbolButton {
                        id: removeButton
                        objectName: panel.identifier + ".remove." + row.key
                        symbol: "minus.circle"
                        Accessible.name: Loc.format(row.removeLabel.key, row.removeLabel.arguments, UiLanguage.code)
                        onClicked: {
                            rowFocus.leaving(removeButton)
                            panel.removeRequested(row.key)
                        }
                    }
                }
            }
        }

        InlineMessage {
            visible: panel.validationError !== ""
            Layout.fillWidth: true
            text: panel.validationError
            tone: "red"
        }
    }
}
