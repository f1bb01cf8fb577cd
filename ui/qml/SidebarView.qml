import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Morvanta.Bridge

// The main window's sidebar: the product title, one row per section (the model's section
// highlighted), "New profile" and the footer card. It keeps no state: a row writes the
// model's section, and the rows come back from the model.
Rectangle {
    id: sidebar

    implicitWidth: 224
    width: 224
    color: AppPalette.sidebar

    ColumnLayout {
        anchors.fill: parent
        spacing: 22

        RowLayout {
            Layout.topMargin: 24
            Layout.leftMargin: 18
            Layout.rightMargin: 18
            spacing: 12

            MorvantaMark {
                Layout.preferredWidth: 42
                Layout.preferredHeight: 36
            }
            Text {
                Layout.fillWidth: true
                text: Loc.format("Morvanta", [], UiLanguage.code)
                color: AppPalette.system.primary
                font.pixelSize: 25
                font.weight: Font.Bold
                elide: Text.ElideRight
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            spacing: 7

            // Keyed by section: a change of section updates the rows in place, so the row
            // pressed keeps the keyboard focus and the next Tab goes on from it.
            Repeater {
                model: AppModel.sidebarRows

                delegate: AbstractButton {
                    id: sidebarRow
                    Accessible.onPressAction: ControlPresses.press(sidebarRow)

                    required property var row
                    readonly property var modelData: row
                    readonly property bool selected: modelData.selected

                    objectName: modelData.identifier
                    Accessible.name: Loc.render(modelData.title, UiLanguage.code)
                    Layout.fillWidth: true
                    implicitHeight: 45
                    leftPadding: 14
                    rightPadding: 14
                    onClicked: AppModel.setSection(modelData.section)

                    FocusRing {}

                    background: Rectangle {
                        radius: 8
                        color: sidebarRow.selected ? AppPalette.selection : "transparent"
                    }
                    contentItem: RowLayout {
                        spacing: 13

                        Symbol {
                            Layout.preferredWidth: 23
                            name: sidebarRow.modelData.icon
                            size: 15
                            color: sidebarRow.selected ? AppPalette.accentText : AppPalette.system.primary
                        }
                        Text {
                            Layout.fillWidth: true
                            text: Loc.render(sidebarRow.modelData.title, UiLanguage.code)
                            color: sidebarRow.selected ? AppPalette.accentText : AppPalette.system.primary
                            font.pixelSize: 15
                            font.weight: sidebarRow.selected ? Font.DemiBold : Font.Normal
                            elide: Text.ElideRight
                        }
                    }
                }
            }
        }

        PrimaryButton {
            objectName: "sidebar.new-profile"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.preferredHeight: 44
            symbol: "plus"
            text: Loc.format("New profile", [], UiLanguage.code)
            font.pixelSize: 15
            font.weight: Font.DemiBold
            onClicked: AppModel.beginProfileCreation()
        }

        Item {
            Layout.fillHeight: true
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.margins: 16
            implicitHeight: footer.implicitHeight + 28
            radius: 9
            color: AppPalette.card
            border.width: 1
            border.color: AppPalette.border

            ColumnLayout {
                id: footer
                anchors.fill: parent
                anchors.margins: 14
                spacing: 7

                RowLayout {
                    spacing: 6

                    Symbol {
                        name: "laptopcomputer"
                        size: 13
                        color: AppPalette.system.primary
                    }
                    Text {
                        Layout.fillWidth: true
                        text: Loc.format("Local MVP", [], UiLanguage.code)
                        color: AppPalette.system.primary
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        wrapMode: Text.Wrap
                    }
                }
                Text {
                    Layout.fillWidth: true
                    text: Loc.format("Profiles stay on this computer", [], UiLanguage.code)
                    color: AppPalette.system.secondary
                    font.pixelSize: AppPalette.captionSize
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
