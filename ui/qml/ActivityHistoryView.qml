import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Morvanta.Bridge

// The Activity page: every profile's events, filtered by the model's two filters. Each time
// the page comes on screen it asks the model for a fresh read: on a visit, and when its
// window is shown again (a window closed to the tray keeps the page built meanwhile).
// Leaving only drops the page's interest, the model's read ends on its own.
Item {
    id: page

    readonly property var shown: AppModel.activityHistory

    objectName: "activity.history"

    Component.onCompleted: AppModel.refreshActivity()
    Connections {
        target: page.Window.window
        function onVisibleChanged() {
            if (page.Window.window.visible) {
                AppModel.refreshActivity()
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 28
        spacing: 18

        RowLayout {
            Layout.fillWidth: true

            SectionTitle {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                title: "Activity"
                detail: "Local launches, stops, recovery and proxy events"
            }
            SecondaryButton {
                objectName: "activity.refresh"
                Layout.alignment: Qt.AlignTop
                symbol: "arrow.clockwise"
                text: Loc.render(page.shown.refreshTitle, UiLanguage.code)
                enabled: page.shown.refreshEnabled
                onClicked: AppModel.refreshActivity()
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            Text {
                text: Loc.format("Profile", [], UiLanguage.code)
                color: AppPalette.system.primary
                font.pixelSize: AppPalette.bodySize
            }
            FilterPicker {
                objectName: "activity.profileFilter"
                Layout.preferredWidth: 220
                options: page.shown.profileOptions
                selectedIndex: page.shown.selectedProfileIndex
                onChosen: value => AppModel.setActivityProfileFilter(value)
            }
            Text {
                text: Loc.format("Event type", [], UiLanguage.code)
                color: AppPalette.system.primary
                font.pixelSize: AppPalette.bodySize
            }
            FilterPicker {
                objectName: "activity.kindFilter"
                Layout.preferredWidth: 190
                options: page.shown.kindOptions
                selectedIndex: page.shown.selectedKindIndex
                onChosen: value => AppModel.setActivityKindFilter(value)
            }
            Item {
                Layout.fillWidth: true
            }
            Text {
                objectName: "activity.count"
                text: Loc.count(page.shown.eventCount, "events", UiLanguage.code)
                color: AppPalette.system.secondary
                font.pixelSize: AppPalette.captionSize
            }
        }
        RowLayout {
            objectName: "activity.ignored"
            visible: page.shown.ignoredCount !== null
            spacing: 6

            Symbol {
                name: "exclamationmark.shield"
                size: AppPalette.calloutSize
                color: AppPalette.system.orange
            }
            Text {
                objectName: "text"
                text: parent.visible ? Loc.format("{0} unsafe or malformed entries were ignored.",
                                                  [String(page.shown.ignoredCount)], UiLanguage.code) : ""
                color: AppPalette.system.orange
                font.pixelSize: AppPalette.calloutSize
            }
        }
        ColumnLayout {
            objectName: "activity.empty"
            visible: page.shown.showsEmptyState
            Layout.alignment: Qt.AlignCenter
            Layout.fillHeight: true
            spacing: 12

            Item {
                Layout.fillHeight: true
            }
            Symbol {
                Layout.alignment: Qt.AlignHCenter
                name: "clock.arrow.circlepath"
                size: 34
                color: AppPalette.system.primary
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: Loc.format("No activity yet", [], UiLanguage.code)
                color: AppPalette.system.primary
                font.pixelSize: AppPalette.title2Size
                font.weight: Font.Bold
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: page.width - 56
                text: Loc.format("Launch or test a profile, then refresh this screen.", [], UiLanguage.code)
                color: AppPalette.system.secondary
                font.pixelSize: AppPalette.bodySize
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            Item {
                Layout.fillHeight: true
            }
        }
        // Rows keep their identity across a refresh (keyed by event), so the list keeps
        // its position and only new events are built.
        ListView {
            objectName: "activity.list"
            visible: !page.shown.showsEmptyState
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 8
            model: AppModel.activityRows
            ScrollBar.vertical: ScrollBar {}

            delegate: ActivityEventRow {
                required property var row

                objectName: "activity.event." + row.id
                width: ListView.view.width
                event: row
            }
        }
    }
}
