import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Morvanta.Bridge

// The Settings page (app/presentation/SettingsPresentation): language, updates, the
// menu-bar name mode, the limit-reset alerts, Do Not Disturb and the connection library.
// It keeps no state: the name mode is the stored preference, the switches the model's.
ScrollView {
    id: page

    readonly property var shown: AppModel.usageSettings

    objectName: "settings.page"
    contentWidth: availableWidth
    ScrollBar.vertical.policy: ScrollBar.AlwaysOn
    clip: true

    ColumnLayout {
        width: page.availableWidth - 68
        x: 34
        y: 34
        spacing: 22

        ColumnLayout {
            spacing: 5

            Text {
                text: Loc.format("Settings", [], UiLanguage.code)
                color: AppPalette.system.primary
                font.pixelSize: 26
                font.weight: Font.Bold
            }
            Text {
                text: Loc.format("Morvanta preferences on this computer", [], UiLanguage.code)
                color: AppPalette.system.secondary
                font.pixelSize: AppPalette.bodySize
            }
        }
        AppLanguagePicker {}
        AppUpdateSettingsView {}
        SettingsGroup {
            title: Loc.format("Tray usage", [], UiLanguage.code)

            Text {
                text: Loc.format("Profile name in the tray", [], UiLanguage.code)
                color: AppPalette.system.primary
                font.pixelSize: AppPalette.bodySize
            }
            // A segmented picker: the stored raw value selects its segment; an unknown one
            // selects none. A press stores the raw value, and the selection follows the store.
            Row {
                objectName: "settings.menuBar.profileNameMode"
                Accessible.name: Loc.format("Profile name in the tray", [], UiLanguage.code)
                spacing: 0

                Repeater {
                    // Over their number, which a choice never changes: each segment is updated
                    // in place, so the one just pressed keeps the focus and its ring.
                    model: page.shown ? page.shown.nameModes.length : 0

                    delegate: Button {
                        id: segment
                        Accessible.onPressAction: ControlPresses.press(segment)
                        required property int index
                        readonly property var modelData: page.shown ? page.shown.nameModes[index]
                                                                    : ({raw: "", title: "", selected: false})

                        objectName: "settings.menuBar.profileNameMode." + modelData.raw
                        readonly property bool selected: modelData.selected
                        text: Loc.render(modelData.title, UiLanguage.code)
                        leftPadding: 14
                        rightPadding: 14
                        topPadding: 6
                        bottomPadding: 6
                        onClicked: AppModel.setMenuBarProfileNameMode(modelData.raw)

                        FocusRing {}
                        contentItem: Text {
                            text: parent.text
                            color: AppPalette.system.primary
                            font.pixelSize: AppPalette.bodySize
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                        background: Rectangle {
                            implicitHeight: 26
                            color: parent.selected ? AppPalette.selection : AppPalette.card
                            border.width: 1
                            border.color: AppPalette.border
                            radius: 6
                        }
                    }
                }
            }
            Text {
                Layout.fillWidth: true
                text: Loc.format("The default is 2 characters. Colors and full names remain available in the usage panel and to screen readers.",
                                 [], UiLanguage.code)
                color: AppPalette.system.secondary
                font.pixelSize: AppPalette.captionSize
                wrapMode: Text.Wrap
            }
        }
        SettingsGroup {
            title: Loc.format("Usage reset alerts", [], UiLanguage.code)

            BoundSwitch {
                objectName: "settings.usageReset.enabled"
                Layout.fillWidth: true
                text: Loc.format("Notify when limits reset", [], UiLanguage.code)
                value: page.shown !== null && page.shown.resetAlertsEnabled
                onRequested: function (wanted) { AppModel.setUsageResetNotificationsEnabled(wanted) }
            }
            Text {
                Layout.fillWidth: true
                text: Loc.format("Play applause and show a message when remaining allowance increases to above 95%.",
                                 [], UiLanguage.code)
                color: AppPalette.system.secondary
                font.pixelSize: AppPalette.captionSize
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                text: Loc.format("Only profiles currently reporting usage are monitored. Background banners require a desktop notification service; Do Not Disturb may hide them.",
                                 [], UiLanguage.code)
                color: AppPalette.system.secondary
                font.pixelSize: AppPalette.captionSize
                wrapMode: Text.Wrap
            }
            SecondaryButton {
                objectName: "settings.usageReset.test"
                text: Loc.format("Test notification", [], UiLanguage.code)
                enabled: page.shown !== null && page.shown.testEnabled
                onClicked: AppModel.testUsageResetNotification()
            }
        }
        SettingsGroup {
            title: Loc.format("Notifications", [], UiLanguage.code)

            BoundSwitch {
                objectName: "settings.notifications.doNotDisturb"
                Layout.fillWidth: true
                text: Loc.format("Do not disturb", [], UiLanguage.code)
                value: page.shown !== null && page.shown.doNotDisturbEnabled
                onRequested: function (wanted) { AppModel.setDoNotDisturbEnabled(wanted) }
            }
            Text {
                Layout.fillWidth: true
                text: Loc.format("Silence Morvanta proxy and limit reset alerts, including sounds and desktop notifications. Profile status and activity remain available.",
                                 [], UiLanguage.code)
                color: AppPalette.system.secondary
                font.pixelSize: AppPalette.captionSize
                wrapMode: Text.Wrap
            }
        }
        ProxyConnectionsSettingsView {}
        // The bottom padding below the last group.
        Item {
            Layout.preferredHeight: 12
        }
    }
}
