import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Morvanta.Bridge

// The Overview page: the counts, the default Codex installation and two shortcuts.
Item {
    id: page

    readonly property var shown: AppModel.overviewDashboard

    ScrollView {
        objectName: "overview.dashboard"
        anchors.fill: parent
        contentWidth: availableWidth
        ScrollBar.vertical.policy: ScrollBar.AsNeeded

        ColumnLayout {
            width: page.width - 56
            x: 28
            y: 28
            spacing: 22

            SectionTitle {
                Layout.fillWidth: true
                title: "Overview"
                detail: "Current Morvanta state on this computer"
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 14

                Repeater {
                    model: page.shown.metrics

                    DashboardMetric {
                        required property var modelData
                        objectName: "overview.metric." + modelData.title
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        title: modelData.title
                        value: modelData.value
                        icon: modelData.icon
                        tint: modelData.color
                    }
                }
            }
            DashboardCard {
                objectName: "overview.installation"
                Layout.fillWidth: true
                title: page.shown.installation.title
                detail: page.shown.installation.detail
                detailSuffix: page.shown.installation.detailSuffix
                icon: page.shown.installation.icon
            }
            RowLayout {
                spacing: 12

                PrimaryButton {
                    objectName: "overview.openProfiles"
                    text: Loc.format("Open profiles", [], UiLanguage.code)
                    onClicked: AppModel.setSection("Profiles")
                }
                SecondaryButton {
                    objectName: "overview.viewActivity"
                    text: Loc.format("View activity", [], UiLanguage.code)
                    onClicked: AppModel.setSection("Activity")
                }
            }
            Item {
                Layout.preferredHeight: 28
            }
        }
    }
}
