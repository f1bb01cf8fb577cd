import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Morvanta.Bridge

// The sheet that edits a saved profile (app/presentation/ProfileSettingsPresentation): name
// and colour, network route, environment variables and launch arguments. Everything it
// shows is the model's settings draft, and every control writes it through the model's
// update rule, which drops edits while a save runs; the sheet keeps nothing of its own.
Item {
    id: settingsSheet

    readonly property var draft: AppModel.profileSettingsDraft
    readonly property var form: AppModel.profileSettingsForm
    readonly property var shown: AppModel.profileSettingsSheet
    readonly property string draftName: draft ? draft.name : "Work"

    function save() {
        if (shown.saveEnabled) {
            AppModel.saveProfileSettings()
        }
    }
    // Each write goes through the model's update rule, which drops it while a save runs;
    // a dropped edit of a text field shows the draft's value again.
    function write(field, value) {
        if (!AppModel.setDraftValue("profileSettingsDraft", field, value)) {
            network.showDraft()
        }
    }

    objectName: "profile.settings.sheet"
    implicitWidth: 720
    // All of the form where the window has room for it, else the form scrolls; the host
    // keeps the sheet at least 720 by 640.
    implicitHeight: Math.min(header.implicitHeight + 44 + content.implicitHeight + 44 + footer.implicitHeight + 36 + 2,
                             T.Overlay.overlay ? T.Overlay.overlay.height - 80 : 640)
    focus: true

    // Return saves once Save is enabled, from a text field or with no control focused (a
    // focused control takes Return itself). Escape is the frame's close, which asks the model
    // to cancel: a running save keeps the draft, and with it the sheet.
    // Held down, it acts once: the application's key filter takes every repeat.
    Keys.onReturnPressed: save()
    Keys.onEnterPressed: save()

    FilePicker {
        id: environmentPicker
        kind: "environment"
        title: Loc.format("Import .env", [], UiLanguage.code)
        onSelected: path => AppModel.importProfileSettingsEnvironment(path)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            id: header
            Layout.fillWidth: true
            Layout.margins: 22
            spacing: 12

            Symbol {
                name: "gearshape.fill"
                size: AppPalette.title2Size
                color: AppPalette.accent
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    Layout.fillWidth: true
                    text: Loc.format("Profile settings", [], UiLanguage.code)
                    color: AppPalette.system.primary
                    font.pixelSize: AppPalette.title2Size
                    font.weight: Font.Bold
                    elide: Text.ElideRight
                }
                Text {
                    Layout.fillWidth: true
                    text: Loc.format("Changes apply the next time this profile launches.", [], UiLanguage.code)
                    color: AppPalette.system.secondary
                    font.pixelSize: AppPalette.captionSize
                    wrapMode: Text.Wrap
                }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: AppPalette.border
        }

        ScrollView {
            id: scroll
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            ScrollBar.vertical.policy: ScrollBar.AlwaysOn
            clip: true

            Item {
                width: scroll.availableWidth
                implicitHeight: content.implicitHeight + 44

                // Disabled as a whole while the profile runs or is busy; the footer stays
                // outside.
                ColumnLayout {
                    id: content
                    objectName: "profile.settings.content"
                    x: 22
                    y: 22
                    width: parent.width - 44
                    spacing: 18
                    enabled: settingsSheet.shown.editable

                    InlineMessage {
                        objectName: "profile.settings.notEditable"
                        visible: !settingsSheet.shown.editable
                        Layout.fillWidth: true
                        text: settingsSheet.shown.notEditableReason
                        tone: "yellow"
                    }

                    // Identity.
                    Rectangle {
                        Layout.fillWidth: true
                        implicitHeight: identity.implicitHeight + 32
                        radius: 10
                        color: AppPalette.field

                        ColumnLayout {
                            id: identity
                            anchors.fill: parent
                            anchors.margins: 16
                            spacing: 14

                            Text {
                                text: Loc.format("Identity", [], UiLanguage.code)
                                color: AppPalette.system.primary
                                font.pixelSize: AppPalette.headlineSize
                                font.bold: true
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 6
                                Text {
                                    text: Loc.format("Profile name", [], UiLanguage.code)
                                    color: AppPalette.system.secondary
                                    font.pixelSize: AppPalette.captionSize
                                }
                                FormTextField {
                                    objectName: "profile.settings.name"
                                    Layout.fillWidth: true
                                    placeholderText: Loc.format("Work", [], UiLanguage.code)
                                    text: settingsSheet.draftName
                                    onTextEdited: {
                                        if (!AppModel.setDraftValue("profileSettingsDraft", "name", text)) {
                                            text = Qt.binding(() => settingsSheet.draftName)
                                        }
                                    }
                                }
                                Text {
                                    objectName: "profile.settings.nameError"
                                    visible: !settingsSheet.shown.nameValid
                                    Layout.fillWidth: true
                                    text: Loc.format("Profile name must contain between 1 and 60 characters.", [],
                                                     UiLanguage.code)
                                    color: AppPalette.system.red
                                    font.pixelSize: AppPalette.captionSize
                                    wrapMode: Text.Wrap
                                }
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 8
                                Text {
                                    text: Loc.format("Profile color", [], UiLanguage.code)
                                    color: AppPalette.system.secondary
                                    font.pixelSize: AppPalette.captionSize
                                }
                                ProfileColorSwatchRow {
                                    swatches: settingsSheet.form.swatches
                                    onChosen: token => settingsSheet.write("color", token)
                                }
                            }
                        }
                    }

                    // Network route.
                    Rectangle {
                        Layout.fillWidth: true
                        implicitHeight: network.implicitHeight + 32
                        radius: 10
                        color: AppPalette.field

                        NetworkRouteControls {
                            id: network
                            anchors.fill: parent
                            anchors.margins: 16
                            draft: settingsSheet.draft
                            routeValid: settingsSheet.form.routeValid
                            vless: AppModel.vlessRoute
                            routeOptions: AppModel.networkRouteOptions
                            schemeOptions: AppModel.proxySchemeOptions
                            pickerIdentifier: "profile.settings.network-route"
                            showsEndpointNote: false
                            emptyLibraryText: "Add a named VLESS connection in Settings before selecting this route."
                            offersConnectionAdd: false
                            showsFallbackNote: false
                            onValueRequested: (field, value) => settingsSheet.write(field, value)
                        }
                    }

                    EnvironmentVariablesPanel {
                        id: environment
                        Layout.fillWidth: true
                        identifier: "profile.settings.environment"
                        rowIdentifiers: false
                        padding: 16
                        spacing: 12
                        emptyTextPadding: 0
                        rows: AppModel.profileSettingsEnvironmentVariables
                        validationError: settingsSheet.form.environmentError
                        onImportRequested: environmentPicker.open()
                        onAddRequested: AppModel.addDraftEnvironmentVariable("profileSettingsDraft")
                        onRemoveRequested: rowID => AppModel.removeDraftRow("profileSettingsDraft", rowID)
                        onReplaceRequested: rowID => AppModel.replaceDraftStoredValue("profileSettingsDraft", rowID)
                        onFieldEdited: (rowID, field, value) => {
                            if (!AppModel.setDraftRowValue("profileSettingsDraft", rowID, field, value)) {
                                environment.showRows()
                            }
                        }
                    }

                    LaunchArgumentsEditor {
                        id: argumentsEditor
                        Layout.fillWidth: true
                        identifier: "profile.settings.arguments"
                        rows: AppModel.profileSettingsLaunchArguments
                        validationError: settingsSheet.form.argumentsError
                        onAddRequested: AppModel.addDraftLaunchArgument("profileSettingsDraft")
                        onRemoveRequested: rowID => AppModel.removeDraftRow("profileSettingsDraft", rowID)
                        onValueEdited: (rowID, value) => {
                            if (!AppModel.setDraftRowValue("profileSettingsDraft", rowID, "value", value)) {
                                argumentsEditor.showRows()
                            }
                        }
                        onRowsReplaced: values => AppModel.replaceDraftLaunchArguments("profileSettingsDraft", values)
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: AppPalette.border
        }
        RowLayout {
            id: footer
            Layout.fillWidth: true
            Layout.margins: 18
            spacing: 8

            Item { Layout.fillWidth: true }
            SecondaryButton {
                objectName: "profile.settings.cancel"
                text: Loc.format("Cancel", [], UiLanguage.code)
                enabled: settingsSheet.shown.cancelEnabled
                onClicked: AppModel.cancelProfileSettings()
            }
            PrimaryButton {
                objectName: "profile.settings.save"
                text: Loc.format(settingsSheet.shown.saveLabel, [], UiLanguage.code)
                busy: settingsSheet.shown.saving
                // Saving, it stays enabled (a disabled control loses the focus) and takes no
                // press: save() checks the rule.
                enabled: settingsSheet.shown.saveEnabled || settingsSheet.shown.saving
                onClicked: settingsSheet.save()
            }
        }
    }
}
