import QtQuick
import QtQuick.Layouts
import Morvanta.Bridge

// The live card beside every wizard step: the profile as it will look.
Rectangle {
    id: preview

    property var presentation

    implicitWidth: 290
    implicitHeight: column.implicitHeight + 36
    radius: 12
    color: AppPalette.inspector
    border.width: 1
    border.color: AppPalette.border

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 18
        spacing: 18

        Text {
            text: Loc.format("Profile preview", [], UiLanguage.code)
            color: AppPalette.system.primary
            font.pixelSize: AppPalette.headlineSize
            font.weight: Font.DemiBold
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            AppIconView {
                id: icon
                objectName: "wizard.preview.icon"
                path: preview.presentation.iconPath
                size: 56

                Rectangle {
                    objectName: "wizard.preview.colour"
                    width: 16
                    height: 16
                    radius: 8
                    x: icon.width - width
                    y: icon.height - height
                    color: AppPalette.profileColor(preview.presentation.color)
                    border.width: 2
                    border.color: AppPalette.card
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 3

                Text {
                    objectName: "wizard.preview.name"
                    Layout.fillWidth: true
                    text: preview.presentation.name
                    color: AppPalette.system.primary
                    font.pixelSize: AppPalette.headlineSize
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                }
                Text {
                    Layout.fillWidth: true
                    text: preview.presentation.applicationName
                    color: AppPalette.system.secondary
                    font.pixelSize: AppPalette.bodySize
                }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: AppPalette.border
        }
        StatusChip {
            text: "Experimental adapter"
            icon: "flask"
            tone: "violet"
        }
        StatusChip {
            objectName: "wizard.preview.compatibility"
            text: preview.presentation.compatibility.text
            icon: preview.presentation.compatibility.icon
            tone: preview.presentation.compatibility.tone
        }
        Repeater {
            model: preview.presentation.fields

            InspectorField {
                required property var modelData
                required property int index

                objectName: "wizard.preview.field." + index
                Layout.fillWidth: true
                title: modelData.title
                value: modelData.value
            }
        }
        Item { Layout.fillHeight: true }
        Text {
            Layout.fillWidth: true
            text: Loc.format("The application will not be launched in this step.", [], UiLanguage.code)
            color: AppPalette.system.secondary
            font.pixelSize: AppPalette.captionSize
            wrapMode: Text.Wrap
        }
    }
}
