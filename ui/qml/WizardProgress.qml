import QtQuick
import QtQuick.Layouts
import Morvanta.Bridge

// The wizard's step bar: a marker and a name per step, joined by connectors. The markers
// come finished from the wizard's presentation.
RowLayout {
    id: progress

    property var markers: []
    spacing: 10

    Repeater {
        model: progress.markers

        RowLayout {
            id: step

            required property var modelData

            Layout.fillWidth: modelData.connector !== "none"
            spacing: 10

            RowLayout {
                spacing: 7

                Rectangle {
                    objectName: "wizard.progress.marker." + step.modelData.number
                    implicitWidth: 30
                    implicitHeight: 30
                    radius: 15
                    color: step.modelData.filled ? AppPalette.accent : AppPalette.field

                    Symbol {
                        anchors.centerIn: parent
                        visible: step.modelData.checkmark
                        name: "checkmark"
                        size: AppPalette.captionSize + 1
                        color: AppPalette.system.primary
                    }
                    Text {
                        anchors.centerIn: parent
                        visible: !step.modelData.checkmark
                        text: step.modelData.number
                        color: AppPalette.system.primary
                        font.pixelSize: AppPalette.captionSize + 1
                        font.bold: true
                    }
                }
                Text {
                    objectName: "wizard.progress.name." + step.modelData.number
                    text: step.modelData.name
                    color: step.modelData.upcoming ? AppPalette.system.secondary : AppPalette.system.primary
                    font.pixelSize: 13
                    font.weight: step.modelData.current ? Font.DemiBold : Font.Normal
                }
            }
            Rectangle {
                objectName: "wizard.progress.connector." + step.modelData.number
                visible: step.modelData.connector !== "none"
                Layout.fillWidth: true
                implicitHeight: 1
                color: step.modelData.connector === "accent" ? AppPalette.accent : AppPalette.border
            }
        }
    }
}
