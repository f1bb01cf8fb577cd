import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Morvanta.Bridge

// The Compatibility page: the installed Codex build, its launch approval and the Codex
// update flow.
Item {
    id: page

    readonly property var shown: AppModel.compatibilityDashboard

    objectName: "compatibility.dashboard"

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 28
        spacing: 20

        RowLayout {
            Layout.fillWidth: true

            SectionTitle {
                Layout.fillWidth: true
                title: "Compatibility"
                detail: "Installed Codex identity and launch approval"
            }
            SecondaryButton {
                objectName: "compatibility.refresh"
                text: Loc.format("Refresh", [], UiLanguage.code)
                onClicked: AppModel.startLoad()
            }
        }
        ColumnLayout {
            objectName: "compatibility.loading"
            visible: page.shown.form === "loading"
            Layout.alignment: Qt.AlignCenter
            Layout.fillHeight: true
            spacing: 10

            BusyIndicator {
                Layout.alignment: Qt.AlignHCenter
                running: parent.visible
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: Loc.format("Inspecting Codex…", [], UiLanguage.code)
                color: AppPalette.system.secondary
                font.pixelSize: AppPalette.bodySize
            }
        }
        DashboardCard {
            objectName: "compatibility.unavailable"
            visible: page.shown.form === "unavailable"
            Layout.fillWidth: true
            title: "Codex is unavailable"
            detail: page.shown.message
            icon: "exclamationmark.triangle"
        }
        Item {
            visible: page.shown.form === "unavailable"
            Layout.fillHeight: true
        }
        Loader {
            Layout.fillWidth: true
            Layout.fillHeight: true
            active: page.shown.form === "available"
            visible: active

            sourceComponent: ScrollView {
                objectName: "compatibility.scroll"
                contentWidth: availableWidth

                DashboardTile {
                    width: parent.width
                    implicitHeight: card.implicitHeight + 36

                    ColumnLayout {
                        id: card
                        anchors.fill: parent
                        anchors.margins: 18
                        spacing: 16

                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 14

                            AppIconView {
                                path: page.shown.bundlePath
                                size: 54
                            }
                            ColumnLayout {
                                Layout.fillWidth: true

                                Text {
                                    Layout.fillWidth: true
                                    text: page.shown.displayName
                                    color: AppPalette.system.primary
                                    font.pixelSize: AppPalette.title2Size
                                    font.weight: Font.Bold
                                    elide: Text.ElideRight
                                }
                                Text {
                                    objectName: "compatibility.status"
                                    text: Loc.render(page.shown.statusText, UiLanguage.code)
                                    color: AppPalette.system[page.shown.statusColor]
                                    font.pixelSize: AppPalette.bodySize
                                }
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 0

                            Repeater {
                                model: page.shown.rows

                                CompatibilityRow {
                                    required property var modelData
                                    required property int index
                                    objectName: "compatibility.row." + index
                                    Layout.fillWidth: true
                                    label: modelData.label
                                    value: modelData.translated ? Loc.render(modelData.value, UiLanguage.code)
                                                                : modelData.value
                                }
                            }
                        }
                        Text {
                            objectName: "compatibility.updateIdle"
                            visible: page.shown.updateStatus === "idle"
                            Layout.fillWidth: true
                            text: Loc.format("Codex uses its signed built-in updater.", [], UiLanguage.code)
                            color: AppPalette.system.secondary
                            font.pixelSize: AppPalette.bodySize
                            wrapMode: Text.Wrap
                        }
                        RowLayout {
                            objectName: "compatibility.updateOpening"
                            visible: page.shown.updateStatus === "opening"
                            spacing: 8

                            BusyIndicator {
                                Layout.preferredWidth: 22
                                Layout.preferredHeight: 22
                                running: parent.visible
                            }
                            Text {
                                text: Loc.format("Opening Codex…", [], UiLanguage.code)
                                color: AppPalette.system.secondary
                                font.pixelSize: AppPalette.bodySize
                            }
                        }
                        UpdateNotice {
                            objectName: "compatibility.notice"
                            visible: page.shown.notice !== null
                            Layout.fillWidth: true
                            tint: visible ? page.shown.notice.color : "blue"
                            icon: visible ? page.shown.notice.icon : ""
                            text: visible ? page.shown.notice.text : ""
                        }
                        RowLayout {
                            spacing: 8

                            PrimaryButton {
                                objectName: "compatibility.update-codex"
                                symbol: "arrow.down.circle"
                                text: Loc.format("Update Codex", [], UiLanguage.code)
                                enabled: page.shown.updateEnabled
                                onClicked: AppModel.requestCodexUpdate()
                            }
                            SecondaryButton {
                                objectName: "compatibility.recheck-update"
                                text: Loc.format("Recheck installed version", [], UiLanguage.code)
                                enabled: page.shown.recheckEnabled
                                onClicked: AppModel.recheckCodexAfterUpdate()
                            }
                        }
                        PrimaryButton {
                            objectName: "compatibility.check"
                            visible: page.shown.showsCheck
                            symbol: "checkmark.shield"
                            text: Loc.render(page.shown.checkTitle, UiLanguage.code)
                            enabled: page.shown.checkEnabled
                            onClicked: AppModel.checkCurrentCodexCompatibility()
                        }
                    }
                }
            }
        }
    }
}
