import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Morvanta.Bridge

// The cards of the running Codex profiles in a scrolling list of fixed height.
ScrollView {
    id: list

    property var profiles: []
    property int listHeight: 190
    property var menuBar

    objectName: "menuBar.usage.list"
    implicitHeight: listHeight
    clip: true
    ScrollBar.vertical.policy: ScrollBar.AsNeeded
    contentWidth: availableWidth

    ColumnLayout {
        width: list.availableWidth
        spacing: 9

        Repeater {
            model: list.profiles
            UsageProfileCard {
                Layout.fillWidth: true
                profile: modelData
                menuBar: list.menuBar
            }
        }
    }
}
