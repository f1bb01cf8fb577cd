import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Morvanta.Bridge

// Step 2 of the new-profile wizard: name, colour, environment variables, launch arguments
// and where the profile's data will live. Every edit goes through the wizard draft's
// update rule (AppModel.setDraftValue and the row operations on "draft").
ColumnLayout {
    id: step

    readonly property var draft: AppModel.draft
    readonly property var form: AppModel.draftForm
    // Whether the name field takes the keyboard when the step appears (the wizard's step 2).
    property bool focusesName: false

    objectName: "wizard.step.profile"
    spacing: 20

    Component.onCompleted: {
        if (focusesName) {
            nameField.forceActiveFocus()
        }
    }

    FilePicker {
        id: environmentPicker
        kind: "environment"
        title: Loc.format("Import .env", [], UiLanguage.code)
        onSelected: path => AppModel.importDraftEnvironment(path)
    }

    StepTitle {
        Layout.fillWidth: true
        title: AppModel.wizardStepTitles[1].title
        detail: AppModel.wizardStepTitles[1].detail
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 8
        Text {
            text: Loc.format("Profile name", [], UiLanguage.code)
            color: AppPalette.system.secondary
            font.pixelSize: AppPalette.captionSize
        }
        FormTextField {
            id: nameField
            objectName: "wizard.profile-name"
            Layout.fillWidth: true
            placeholderText: Loc.format("Work", [], UiLanguage.code)
            text: step.draft ? step.draft.name : "Work"
            onTextEdited: AppModel.setDraftValue("draft", "name", text)
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 10
        Text {
            text: Loc.format("Profile color", [], UiLanguage.code)
            color: AppPalette.system.secondary
            font.pixelSize: AppPalette.captionSize
        }
        ProfileColorSwatchRow {
            swatches: step.form.swatches
            onChosen: token => AppModel.setDraftValue("draft", "color", token)
        }
    }

    EnvironmentVariablesPanel {
        Layout.fillWidth: true
        identifier: "wizard.environment"
        rows: AppModel.draftEnvironmentVariables
        validationError: step.form.environmentError
        onImportRequested: environmentPicker.open()
        onAddRequested: AppModel.addDraftEnvironmentVariable("draft")
        onRemoveRequested: rowID => AppModel.removeDraftRow("draft", rowID)
        onFieldEdited: (rowID, field, value) => AppModel.setDraftRowValue("draft", rowID, field, value)
    }

    LaunchArgumentsEditor {
        Layout.fillWidth: true
        identifier: "wizard.arguments"
        rows: AppModel.draftLaunchArguments
        validationError: step.form.argumentsError
        onAddRequested: AppModel.addDraftLaunchArgument("draft")
        onRemoveRequested: rowID => AppModel.removeDraftRow("draft", rowID)
        onValueEdited: (rowID, value) => AppModel.setDraftRowValue("draft", rowID, "value", value)
        onRowsReplaced: values => AppModel.replaceDraftLaunchArguments("draft", values)
    }

    InspectorField {
        Layout.fillWidth: true
        title: "Profile data"
        value: step.form.dataPath
    }

    InlineMessage {
        Layout.fillWidth: true
        text: "The preview UUID is stable. This exact path will be used when the profile is created."
        tone: "blue"
    }

    // A host taller than the form (the wizard's card beside a longer preview) keeps the
    // blocks together at the top.
    Item { Layout.fillHeight: true }
}
