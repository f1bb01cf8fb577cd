import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Morvanta.Bridge

// The Applications page: one card per application bundle the profiles run, or the way to
// the first profile. Only the list scrolls.
Item {
    id: page

    // One row per application bundle, keyed by bundle and path.
    readonly property var cards: AppModel.applicationCards

    objectName: "applications.dashboard"

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 28
        spacing: 20

        SectionTitle {
            Layout.fillWidth: true
            title: "Applications"
            detail: "Applications referenced by saved profiles"
        }
        ColumnLayout {
            objectName: "applications.empty"
            visible: page.cards.count === 0
            Layout.alignment: Qt.AlignCenter
            Layout.fillHeight: true
            spacing: 12

            Item {
                Layout.fillHeight: true
            }
            Symbol {
                Layout.alignment: Qt.AlignHCenter
                name: "square.grid.2x2"
                size: 34
                color: AppPalette.system.primary
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: Loc.format("No applications yet", [], UiLanguage.code)
                color: AppPalette.system.primary
                font.pixelSize: AppPalette.title2Size
                font.weight: Font.Bold
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: page.width - 56
                text: Loc.format("Create a profile to add its application here.", [], UiLanguage.code)
                color: AppPalette.system.secondary
                font.pixelSize: AppPalette.bodySize
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            PrimaryButton {
                objectName: "applications.newProfile"
                Layout.alignment: Qt.AlignHCenter
                text: Loc.format("New profile", [], UiLanguage.code)
                onClicked: AppModel.beginProfileCreation()
            }
            Item {
                Layout.fillHeight: true
            }
        }
        Loader {
            Layout.fillWidth: true
            Layout.fillHeight: true
            active: page.cards.count > 0
            visible: active

            // Built as the cards scroll into view; a card whose status changes is updated
            // in place, so the list keeps its position.
            sourceComponent: ListView {
                objectName: "applications.list"
                clip: true
                spacing: 12
                model: page.cards
                ScrollBar.vertical: ScrollBar {}

                delegate: DashboardTile {
                    id: tile

                    required property var card

                    objectName: "applications.card." + card.id
                    width: ListView.view.width
                    implicitHeight: cardColumn.implicitHeight + 32

                    ColumnLayout {
                        id: cardColumn
                        anchors.fill: parent
                        anchors.margins: 16
                        spacing: 14

                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 14

                            AppIconView {
                                path: tile.card.bundlePath
                                size: 46
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 3

                                Text {
                                    Layout.fillWidth: true
                                    text: tile.card.displayName
                                    color: AppPalette.system.primary
                                    font.pixelSize: AppPalette.title2Size - 2
                                    font.weight: Font.Bold
                                    elide: Text.ElideRight
                                }
                                Text {
                                    Layout.fillWidth: true
                                    text: Loc.format("Version {0} ({1})",
                                                     [tile.card.marketingVersion, tile.card.buildVersion],
                                                     UiLanguage.code)
                                    color: AppPalette.system.secondary
                                    font.pixelSize: AppPalette.bodySize
                                    elide: Text.ElideRight
                                }
                                Text {
                                    objectName: "bundlePath"
                                    Layout.fillWidth: true
                                    text: tile.card.bundlePath
                                    color: AppPalette.system.secondary
                                    font.pixelSize: AppPalette.captionSize
                                    elide: Text.ElideMiddle
                                }
                            }
                            Text {
                                objectName: "count"
                                text: Loc.count(tile.card.profiles.length, "profiles", UiLanguage.code)
                                color: AppPalette.system.primary
                                font.pixelSize: AppPalette.headlineSize
                                font.weight: Font.Bold
                            }
                        }
                        Rectangle {
                            Layout.fillWidth: true
                            Layout.preferredHeight: 1
                            color: AppPalette.border
                        }
                        Repeater {
                            model: tile.card.profiles

                            RowLayout {
                                id: profileRow

                                required property var modelData

                                objectName: "applications.profile." + modelData.id
                                Layout.fillWidth: true
                                spacing: 8

                                Rectangle {
                                    Layout.preferredWidth: 9
                                    Layout.preferredHeight: 9
                                    radius: 4.5
                                    color: AppPalette.profileColor(profileRow.modelData.color)
                                }
                                Text {
                                    objectName: "name"
                                    Layout.fillWidth: true
                                    text: profileRow.modelData.name
                                    color: AppPalette.system.primary
                                    font.pixelSize: AppPalette.bodySize
                                    font.weight: Font.Medium
                                    elide: Text.ElideRight
                                }
                                Text {
                                    objectName: "status"
                                    text: Loc.format(profileRow.modelData.status.key, profileRow.modelData.status.arguments,
                                                     UiLanguage.code)
                                    color: AppPalette.system.secondary
                                    font.pixelSize: AppPalette.captionSize
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
