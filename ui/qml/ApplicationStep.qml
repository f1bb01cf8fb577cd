import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Morvanta.Bridge

// Step 1 of the new-profile wizard: which application the profile runs, and whether its
// installation is found and approved.
ColumnLayout {
    id: step

    property var presentation

    objectName: "wizard.step.application"
    spacing: 18

    StepTitle {
        Layout.fillWidth: true
        title: AppModel.wizardStepTitles[0].title
        detail: AppModel.wizardStepTitles[0].detail
    }
    // The focus on the chosen application, as the ring shows it (arriving back from step 2).
    function focusChoice() {
        for (let index = 0; index < picker.children.length; ++index) {
            const segment = picker.children[index]
            if (segment.checked) {
                segment.forceActiveFocus(Qt.BacktabFocusReason)
                return
            }
        }
    }

    Row {
        id: picker
        objectName: "wizard.application.picker"
        Accessible.name: Loc.format("Application", [], UiLanguage.code)
        spacing: 0

        Repeater {
            model: step.presentation.segments

            Button {
                id: segment
                Accessible.onPressAction: ControlPresses.press(segment)

                required property var modelData

                objectName: "wizard.application." + modelData.application
                checked: step.presentation.selected === modelData.application
                text: modelData.title
                leftPadding: 14
                rightPadding: 14
                topPadding: 6
                bottomPadding: 6
                onClicked: AppModel.setDraftValue("draft", "application", modelData.application)

                FocusRing {}
                contentItem: Text {
                    text: segment.text
                    color: AppPalette.system.primary
                    font.pixelSize: AppPalette.bodySize
                    horizontalAlignment: Text.AlignHCenter
                }
                background: Rectangle {
                    color: segment.checked ? AppPalette.accent : AppPalette.field
                    border.width: 1
                    border.color: AppPalette.border
                    radius: 6
                }
            }
        }
    }
    RowLayout {
        visible: step.presentation.loading
        spacing: 8

        BusyIndicator {
            implicitWidth: 22
            implicitHeight: 22
            running: parent.visible
        }
        Text {
            text: Loc.format("Inspecting application…", [], UiLanguage.code)
            color: AppPalette.system.primary
            font.pixelSize: AppPalette.bodySize
        }
    }
    InlineMessage {
        objectName: "wizard.application.unavailable"
        Layout.fillWidth: true
        visible: step.presentation.unavailableMessage !== null
        text: step.presentation.unavailableMessage || ""
        tone: "red"
    }
    Rectangle {
        objectName: "wizard.application.card"
        Layout.fillWidth: true
        visible: step.presentation.card !== null
        implicitHeight: card.implicitHeight + 32
        radius: 10
        color: AppPalette.selectedCard
        border.width: 1
        border.color: AppPalette.accent

        RowLayout {
            id: card
            anchors.fill: parent
            anchors.margins: 16
            spacing: 15

            AppIconView {
                path: step.presentation.card ? step.presentation.card.path : ""
                size: 62
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 5

                Text {
                    Layout.fillWidth: true
                    text: step.presentation.card ? step.presentation.card.displayName : ""
                    color: AppPalette.system.primary
                    font.pixelSize: 15
                    font.bold: true
                    wrapMode: Text.Wrap
                }
                Text {
                    Layout.fillWidth: true
                    text: step.presentation.card ? step.presentation.card.version : ""
                    color: AppPalette.system.secondary
                    font.pixelSize: AppPalette.bodySize
                    wrapMode: Text.Wrap
                }
                Text {
                    Layout.fillWidth: true
                    text: step.presentation.card ? step.presentation.card.path : ""
                    color: AppPalette.system.secondary
                    font.pixelSize: AppPalette.captionSize
                    wrapMode: Text.WrapAnywhere
                }
            }
            ColumnLayout {
                Layout.alignment: Qt.AlignVCenter
                spacing: 7

                StatusChip {
                    Layout.alignment: Qt.AlignRight
                    text: "Experimental adapter"
                    icon: "flask"
                    tone: "violet"
                }
                StatusChip {
                    objectName: "wizard.application.approval"
                    Layout.alignment: Qt.AlignRight
                    text: step.presentation.card ? step.presentation.card.approval.text : ""
                    icon: step.presentation.card ? step.presentation.card.approval.icon : ""
                    tone: step.presentation.card ? step.presentation.card.approval.tone : "neutral"
                }
            }
        }
    }
    InlineMessage {
        Layout.fillWidth: true
        visible: step.presentation.offersCompatibilityCheck
        text: "Checking opens a new empty isolated application window, verifies its files, then closes it."
        tone: "yellow"
    }
    PrimaryButton {
        objectName: "wizard.compatibility.check"
        visible: step.presentation.offersCompatibilityCheck
        // Checking, it stays enabled (a disabled control loses the focus); the model takes no
        // second check meanwhile.
        busy: step.presentation.checking
        symbol: "checkmark.shield"
        text: Loc.format(step.presentation.checking ? "Checking new version…" : "Check new version", [], UiLanguage.code)
        onClicked: AppModel.checkCurrentCodexCompatibility()
    }
    Item { Layout.fillHeight: true }
    InlineMessage {
        Layout.fillWidth: true
        text: "Morvanta checks the signed installation. It does not launch the application during profile creation."
        tone: "blue"
    }
}
