import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Morvanta.Bridge

// The new-profile wizard sheet: header, step bar, the current step beside the live preview,
// the creation message and the footer. Every value and rule comes from the wizard's
// presentation; the frame keeps no state of its own.
Item {
    id: wizard

    readonly property var presentation: AppModel.newProfileWizard[UiLanguage.code]
    readonly property var frame: presentation.frame
    readonly property int step: frame.step

    // Whether the step shown was reached with Back: arriving backwards, a step takes no focus
    // of its own (its name field would make the next Return continue again).
    property bool steppingBack: false
    // The step left had the keyboard focus (Return in its field went on): the step arrived at
    // takes it, or else Continue does, so the focus never falls out with the field.
    property bool focusFollowsStep: false

    // Whether the keyboard's focus is on `container` or inside it.
    function holdsFocus(container) {
        const window = wizard.Window.window
        for (let item = window ? window.activeFocusItem : null; item; item = item.parent) {
            if (item === container) {
                return true
            }
        }
        return false
    }

    function primaryAction() {
        if (!frame.primaryEnabled) {
            return
        }
        steppingBack = false
        if (step >= 4) {
            AppModel.submitProfile()
        } else {
            focusFollowsStep = stepLoader.item !== null && holdsFocus(stepLoader.item)
            AppModel.setDraftValue("draft", "step", step + 1)
        }
    }

    implicitWidth: 960
    implicitHeight: 680

    // Each step shows from its top, whatever the step left was scrolled to. (A control the step
    // focuses then scrolls itself into sight.)
    onStepChanged: scroll.contentItem.contentY = scroll.contentItem.originY

    // Inside the popup, so Return works while a text field of the step has focus. A focused
    // control (Cancel, Back, a segment) takes Return itself, so this never fires over it.
    // Held down, it acts once (the application's key filter takes every repeat); with
    // modifiers held, as without.
    Shortcut {
        sequences: ControlPresses.returnSequences
        enabled: wizard.frame.primaryEnabled
        onActivated: wizard.primaryAction()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 24
            spacing: 12

            ColumnLayout {
                Layout.alignment: Qt.AlignTop
                spacing: 3

                Text {
                    text: Loc.format("New profile", [], UiLanguage.code)
                    color: AppPalette.system.primary
                    font.pixelSize: 28
                    font.bold: true
                }
                Text {
                    text: Loc.format("Create an independent space for an application", [], UiLanguage.code)
                    color: AppPalette.system.secondary
                    font.pixelSize: AppPalette.bodySize
                }
            }
            Item { Layout.fillWidth: true }
            SymbolButton {
                objectName: "wizard.close"
                Layout.alignment: Qt.AlignTop
                symbol: "xmark"
                Accessible.name: Loc.format("Close new profile wizard", [], UiLanguage.code)
                enabled: wizard.frame.secondaryEnabled
                onClicked: AppModel.cancelProfileCreation()
            }
        }
        WizardProgress {
            Layout.fillWidth: true
            Layout.leftMargin: 34
            Layout.rightMargin: 34
            Layout.bottomMargin: 18
            objectName: wizard.frame.progressIdentifier
            markers: wizard.frame.progress
        }
        ScrollView {
            id: scroll
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            contentWidth: availableWidth
            ScrollBar.vertical.policy: ScrollBar.AsNeeded

            RowLayout {
                width: scroll.availableWidth
                height: Math.max(implicitHeight, scroll.availableHeight)
                spacing: 14

                // As high as its step: stretched to the preview, the step's spacer would push
                // its last lines out of sight.
                Rectangle {
                    objectName: "wizard.stepCard"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    implicitHeight: stepLoader.implicitHeight + 40
                    radius: 12
                    color: AppPalette.card
                    border.width: 1
                    border.color: AppPalette.border

                    Loader {
                        id: stepLoader
                        anchors.fill: parent
                        anchors.margins: 20
                        sourceComponent: wizard.step === 1 ? applicationStep
                                       : wizard.step === 2 ? profileStep
                                       : wizard.step === 3 ? isolationStep : reviewStep
                        onLoaded: {
                            if (wizard.focusFollowsStep) {
                                wizard.focusFollowsStep = false
                                if (!wizard.holdsFocus(item)) {
                                    primaryButton.forceActiveFocus(Qt.TabFocusReason)
                                }
                            }
                        }
                    }
                }
                WizardPreview {
                    objectName: "wizard.preview"
                    Layout.preferredWidth: 290
                    Layout.fillHeight: true
                    Layout.alignment: Qt.AlignTop
                    presentation: wizard.presentation.preview
                }
            }
        }
        InlineMessage {
            objectName: "wizard.message"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 10
            visible: wizard.frame.message !== null
            text: wizard.frame.message ? wizard.frame.message.text : ""
            tone: wizard.frame.message ? wizard.frame.message.tone : "neutral"
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 20
            spacing: 10

            SecondaryButton {
                objectName: "wizard.cancel"
                text: Loc.format("Cancel", [], UiLanguage.code)
                enabled: wizard.frame.secondaryEnabled
                onClicked: AppModel.cancelProfileCreation()
            }
            Item { Layout.fillWidth: true }
            SecondaryButton {
                id: backButton

                // Pressed from the keyboard: where Back stays, it keeps the focus; where it goes
                // (step 1), the step's chosen application takes it.
                property bool handsFocusOn: false

                objectName: "wizard.back"
                visible: wizard.frame.showsBack
                text: Loc.format("Back", [], UiLanguage.code)
                enabled: wizard.frame.secondaryEnabled
                onClicked: {
                    handsFocusOn = activeFocus
                    wizard.steppingBack = true
                    AppModel.setDraftValue("draft", "step", wizard.step - 1)
                }
                onVisibleChanged: {
                    if (!visible && handsFocusOn) {
                        handsFocusOn = false
                        // Once the step's loader holds the step arrived at.
                        Qt.callLater(() => {
                            if (stepLoader.item && stepLoader.item.focusChoice) {
                                stepLoader.item.focusChoice()
                            }
                        })
                    }
                }
            }
            PrimaryButton {
                id: primaryButton
                objectName: wizard.frame.primaryIdentifier
                text: wizard.frame.primaryLabel
                Accessible.name: wizard.frame.primaryAccessibilityLabel
                // Creating, it stays enabled (a disabled control loses the focus) and takes no
                // press: primaryAction() checks the rule.
                enabled: wizard.frame.primaryEnabled || wizard.frame.creating
                busy: wizard.frame.creating
                onClicked: wizard.primaryAction()
            }
        }
    }

    Component {
        id: applicationStep
        ApplicationStep { presentation: wizard.presentation.application }
    }
    Component {
        id: reviewStep
        ReviewStep { sections: wizard.presentation.review }
    }
    Component {
        id: profileStep
        ProfileStep { focusesName: !wizard.steppingBack }
    }
    Component {
        id: isolationStep
        IsolationStep {}
    }
}
