import QtQuick
import QtQuick.Controls.Basic
import Morvanta.Bridge

// The main window: titled "Morvanta" (a name, never translated), 1440 by 900 at first and
// at least 1100 by 700, dark. Its content follows the start-up mode: the interface for the
// primary process, a message for a secondary or blocked one. Its menu holds the update
// command (primary only) and, on desktops without a tray, the usage popover.
ApplicationWindow {
    id: window

    // A StartupBridge and a MenuBarBridge (null unless primary).
    property var startup
    property var usage
    // Whether the desktop shows a tray; without one the usage panel opens from the menu.
    property bool hasTray: true
    // The primary interface; a stand-in until the root view is composed.
    property Component primaryContent
    property bool canCheckForUpdates: false
    signal checkForUpdatesRequested()

    title: "Morvanta"
    width: 1440
    height: 900
    minimumWidth: 1100
    minimumHeight: 700
    color: AppPalette.background
    palette.window: AppPalette.background
    palette.windowText: AppPalette.system.primary

    // The Basic style draws its menus light; these keep them in the window's dark colours
    // (a highlighted item would otherwise put light text on light grey).
    menuBar: MenuBar {
        objectName: "main.menuBar"
        palette.button: AppPalette.sidebar
        palette.buttonText: AppPalette.system.primary
        palette.mid: AppPalette.selection
        Menu {
            title: "Morvanta"
            palette.window: AppPalette.card
            palette.dark: AppPalette.border
            palette.light: AppPalette.selection
            palette.midlight: AppPalette.selectedCard
            palette.disabled.windowText: AppPalette.system.secondary
            MenuItem {
                id: checkForUpdatesItem
                Accessible.onPressAction: ControlPresses.press(checkForUpdatesItem)
                objectName: "main.checkForUpdates"
                visible: window.startup.mode === "primary"
                height: visible ? implicitHeight : 0
                enabled: window.canCheckForUpdates
                text: Loc.format("Check for Updates...", [], UiLanguage.code)
                onTriggered: window.checkForUpdatesRequested()
            }
            MenuItem {
                id: codexUsageItem
                Accessible.onPressAction: ControlPresses.press(codexUsageItem)
                objectName: "main.codexUsage"
                visible: window.startup.mode === "primary" && !window.hasTray
                height: visible ? implicitHeight : 0
                text: Loc.format("Codex usage", [], UiLanguage.code)
                onTriggered: usagePopup.open()
            }
            MenuItem {
                id: quitItem
                Accessible.onPressAction: ControlPresses.press(quitItem)
                objectName: "main.quit"
                text: Loc.format("Quit", [], UiLanguage.code)
                onTriggered: window.startup.quit()
            }
        }
    }

    Loader {
        anchors.fill: parent
        sourceComponent: window.startup.mode === "primary" ? window.primaryContent
                         : window.startup.mode === "secondary" ? secondaryContent : blockedContent
    }

    Component {
        id: secondaryContent
        StartupMessageView {
            title: window.startup.secondaryTitle
            message: window.startup.secondaryMessage
            symbol: "macwindow.on.rectangle"
            onQuitRequested: window.startup.quit()
            Component.onCompleted: window.startup.startForwarding()
            Component.onDestruction: window.startup.cancelForwarding()
        }
    }
    Component {
        id: blockedContent
        StartupMessageView {
            title: "Morvanta could not start safely"
            message: window.startup.blockedMessage
            symbol: "exclamationmark.shield"
            onQuitRequested: window.startup.quit()
        }
    }

    Popup {
        id: usagePopup
        x: parent.width - width - 12
        y: 8
        padding: 0
        modal: false
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        contentItem: MorvantaMenuBarView {
            menuBar: window.usage
        }
        onOpened: if (window.usage) window.usage.ticking = true
        onClosed: if (window.usage) window.usage.ticking = false
    }
}
