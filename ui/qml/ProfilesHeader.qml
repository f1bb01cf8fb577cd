import QtQuick
import QtQuick.Layouts
import Morvanta.Bridge

// The Profiles page's title, its two buttons and its three counts.
ColumnLayout {
    id: header

    readonly property var page: AppModel.profilesPage

    function focusNewProfile() {
        newProfileButton.forceActiveFocus(Qt.TabFocusReason)
    }

    spacing: 13

    RowLayout {
        Layout.fillWidth: true

        // What the buttons leave over; the subtitle wraps to it in a narrow window.
        Column {
            Layout.fillWidth: true
            Layout.preferredWidth: 0
            spacing: 3

            Text {
                width: parent.width
                text: Loc.format("Profiles", [], UiLanguage.code)
                color: AppPalette.system.primary
                font.pixelSize: 32
                font.weight: Font.Bold
                elide: Text.ElideRight
            }
            Text {
                width: parent.width
                text: Loc.format("Independent application spaces on this computer", [], UiLanguage.code)
                color: AppPalette.system.secondary
                font.pixelSize: AppPalette.bodySize
                wrapMode: Text.Wrap
            }
        }
        SecondaryButton {
            objectName: "profiles.refresh"
            enabled: header.page.canRefresh
            symbol: "arrow.clockwise"
            text: Loc.format("Refresh", [], UiLanguage.code)
            onClicked: AppModel.startLoad()
        }
        PrimaryButton {
            id: newProfileButton
            objectName: "profiles.new-profile"
            symbol: "plus"
            text: Loc.format("New profile", [], UiLanguage.code)
            onClicked: AppModel.beginProfileCreation()
        }
    }

    RowLayout {
        spacing: 10

        MetricPill {
            objectName: "profiles.count.profiles"
            icon: "square.stack.3d.up"
            value: Loc.count(header.page.profileCount, "profiles", UiLanguage.code)
        }
        MetricPill {
            objectName: "profiles.count.applications"
            icon: "app.dashed"
            value: Loc.count(header.page.applicationCount, "applications", UiLanguage.code)
        }
        MetricPill {
            objectName: "profiles.count.running"
            icon: "play.circle"
            value: Loc.count(header.page.runningCount, "running", UiLanguage.code)
        }
    }
}
