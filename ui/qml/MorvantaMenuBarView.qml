import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Morvanta.Bridge

// The usage popover: a card per running Codex profile, the limit-reset banner, and buttons
// that open the main window and quit.
Rectangle {
    id: panel

    // A MenuBarBridge.
    property var menuBar
    readonly property var popover: menuBar ? menuBar.popover : ({ profiles: [], listHeight: 190, notice: null })

    objectName: "menuBar.usage.popover"
    width: 390
    implicitHeight: column.implicitHeight + 28
    color: AppPalette.system.windowBackground

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 14
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            ColumnLayout {
                spacing: 2
                Text {
                    text: Loc.format("Codex usage", [], UiLanguage.code)
                    color: AppPalette.system.primary
                    font.pixelSize: AppPalette.headlineSize
                    font.bold: true
                }
                Text {
                    text: Loc.format("Account allowance by running profile", [], UiLanguage.code)
                    color: AppPalette.system.secondary
                    font.pixelSize: AppPalette.captionSize
                }
            }
            Item { Layout.fillWidth: true }
            ToolButton {
                id: refreshButton
                Accessible.onPressAction: ControlPresses.press(refreshButton)
                objectName: "menuBar.usage.refresh"
                contentItem: Symbol { name: "arrow.clockwise"; size: 15; color: AppPalette.system.primary }
                background: Rectangle {
                    implicitWidth: 26
                    implicitHeight: 26
                    radius: 6
                    color: parent.hovered ? AppPalette.field : "transparent"
                }
                ToolTip.visible: hovered
                ToolTip.text: Loc.format("Refresh usage", [], UiLanguage.code)
                Accessible.name: Loc.format("Refresh Codex usage", [], UiLanguage.code)
                onClicked: panel.menuBar.refreshUsage()

                FocusRing {}
            }
        }
        Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: AppPalette.border }

        UsageResetBanner {
            Layout.fillWidth: true
            visible: panel.popover.notice !== null
            title: panel.popover.notice === null ? "" : panel.popover.notice.title
            message: panel.popover.notice === null ? "" : panel.menuBar.noticeMessage(UiLanguage.code)
            onDismissed: panel.menuBar.dismissNotice()
        }

        UsageProfilesList {
            Layout.fillWidth: true
            Layout.preferredHeight: panel.popover.listHeight
            visible: panel.popover.profiles.length > 0
            profiles: panel.popover.profiles
            listHeight: panel.popover.listHeight
            menuBar: panel.menuBar
        }
        ColumnLayout {
            objectName: "menuBar.usage.empty"
            Layout.fillWidth: true
            Layout.minimumHeight: 130
            visible: panel.popover.profiles.length === 0
            spacing: 8
            Item { Layout.fillHeight: true }
            Symbol {
                Layout.alignment: Qt.AlignHCenter
                name: "stop.circle"
                size: AppPalette.title2Size
                color: AppPalette.system.secondary
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: Loc.format("No running profiles", [], UiLanguage.code)
                color: AppPalette.system.primary
                font.pixelSize: AppPalette.headlineSize
                font.bold: true
            }
            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: Loc.format("Launch a managed Codex profile to see its usage here.", [], UiLanguage.code)
                color: AppPalette.system.secondary
                font.pixelSize: AppPalette.captionSize
                wrapMode: Text.Wrap
            }
            Item { Layout.fillHeight: true }
        }

        Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: AppPalette.border }

        RowLayout {
            Layout.fillWidth: true
            SecondaryButton {
                objectName: "menuBar.usage.open"
                text: Loc.format("Open Morvanta", [], UiLanguage.code)
                onClicked: panel.menuBar.openMainWindow()
            }
            Item { Layout.fillWidth: true }
            SecondaryButton {
                objectName: "menuBar.usage.quit"
                text: Loc.format("Quit", [], UiLanguage.code)
                onClicked: panel.menuBar.quit()
            }
        }
    }
}
