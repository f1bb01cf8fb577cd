import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Morvanta.Bridge

// The right-hand column of the Profiles page: everything the model knows about the
// selected profile, its folder actions, deletion and its one lifecycle control.
Rectangle {
    id: inspector

    readonly property var shown: AppModel.profileInspector

    // Its Delete pressed; `focused`: from the keyboard, so the page hands the focus on once the
    // profile is gone.
    signal deletionAsked(var profileID, bool focused)

    // The focus back on Delete, after a deletion that did not happen.
    function focusDelete() {
        if (detailsLoader.item) {
            detailsLoader.item.focusDelete()
        }
    }

    color: AppPalette.inspector

    ColumnLayout {
        objectName: "profile.inspector.empty"
        visible: inspector.shown === null
        anchors.centerIn: parent
        width: parent.width - 40
        spacing: 12

        Symbol {
            Layout.alignment: Qt.AlignHCenter
            name: "sidebar.right"
            size: 28
            color: AppPalette.system.secondary
        }
        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: Loc.format("Select a profile", [], UiLanguage.code)
            color: AppPalette.system.primary
            font.pixelSize: AppPalette.headlineSize
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
        }
        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: Loc.format("Details and diagnostics appear here.", [], UiLanguage.code)
            color: AppPalette.system.secondary
            font.pixelSize: AppPalette.captionSize
            wrapMode: Text.Wrap
        }
    }

    Loader {
        id: detailsLoader
        anchors.fill: parent
        active: inspector.shown !== null
        sourceComponent: details
    }

    Component {
        id: details

        ScrollView {
            id: scroll

            readonly property var shown: inspector.shown

            function focusDelete() {
                if (deleteButton.visible && deleteButton.enabled) {
                    deleteButton.forceActiveFocus(Qt.TabFocusReason)
                }
            }

            contentWidth: availableWidth
            ScrollBar.vertical.policy: ScrollBar.AlwaysOn

            ColumnLayout {
                width: scroll.availableWidth - 44
                x: 22
                y: 22
                spacing: 20

                // Identity: the icon, the name over the application, and the state chip beside
                // them while the name fits there on two lines wrapped at its spaces, else under
                // the name, so a long word (Russian ones are) is never broken to make room for
                // the chip. The name wraps at its spaces, on two lines at most; only a word wider
                // than the whole column breaks.
                GridLayout {
                    id: identity

                    readonly property bool chipBeside: nameProbe.lineCount <= 2
                                                       && nameProbe.contentWidth <= nameProbe.width + 0.5

                    Layout.fillWidth: true
                    columns: 3
                    columnSpacing: 13
                    rowSpacing: 8

                    AppIconView {
                        Layout.row: 0
                        Layout.column: 0
                        path: scroll.shown.bundlePath
                        size: 58
                    }
                    ColumnLayout {
                        Layout.row: 0
                        Layout.column: 1
                        Layout.fillWidth: true
                        spacing: 3

                        Text {
                            objectName: "profile.inspector.name"
                            Layout.fillWidth: true
                            text: scroll.shown.name
                            color: AppPalette.system.primary
                            font.pixelSize: AppPalette.title2Size
                            font.weight: Font.Bold
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                        }
                        Text {
                            Layout.fillWidth: true
                            text: scroll.shown.applicationName
                            color: AppPalette.system.secondary
                            font.pixelSize: AppPalette.bodySize
                            elide: Text.ElideRight
                        }
                        // Never drawn: the name beside the chip, wrapped only at its spaces; a
                        // word wider than that room runs past its width.
                        Text {
                            id: nameProbe
                            width: Math.max(1, identity.width - 58 - 2 * identity.columnSpacing
                                               - lifecycleChip.implicitWidth)
                            visible: false
                            text: scroll.shown.name
                            font.pixelSize: AppPalette.title2Size
                            font.weight: Font.Bold
                            wrapMode: Text.WordWrap
                        }
                    }
                    PresentedChip {
                        id: lifecycleChip
                        Layout.row: identity.chipBeside ? 0 : 1
                        Layout.column: identity.chipBeside ? 2 : 1
                        objectName: scroll.shown.lifecycleChipIdentifier
                        chip: scroll.shown.lifecycleChip
                    }
                }

                Flow {
                    Layout.fillWidth: true
                    spacing: 8

                    StatusChip {
                        text: "Experimental adapter"
                        icon: "flask"
                        tone: "violet"
                    }
                    PresentedChip {
                        chip: scroll.shown.compatibilityChip
                    }
                }

                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 1
                    color: AppPalette.border
                }

                InspectorItems {
                    Layout.fillWidth: true
                    model: scroll.shown.fields
                }

                // Network.
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 10

                    Text {
                        text: Loc.format("Network", [], UiLanguage.code)
                        color: AppPalette.system.primary
                        font.pixelSize: AppPalette.headlineSize
                        font.weight: Font.DemiBold
                    }
                    InspectorField {
                        objectName: "profile.inspector.route"
                        Layout.fillWidth: true
                        title: "Route"
                        value: Loc.format(scroll.shown.route.key, scroll.shown.route.arguments, UiLanguage.code)
                    }
                    InspectorField {
                        Layout.fillWidth: true
                        title: "Endpoint check"
                        value: Loc.render(scroll.shown.endpointCheck, UiLanguage.code)
                    }
                    InspectorField {
                        Layout.fillWidth: true
                        title: "Application traffic"
                        value: Loc.render(scroll.shown.trafficDetail, UiLanguage.code)
                    }
                    InlineMessage {
                        Layout.fillWidth: true
                        text: "A saved proxy route does not prove that every application connection uses it."
                        tone: "yellow"
                    }
                    InspectorItems {
                        objectName: "profile.inspector.proxy.health"
                        Layout.fillWidth: true
                        visible: scroll.shown.showsProxyHealth
                        model: scroll.shown.proxyHealth
                    }
                    SecondaryButton {
                        objectName: "profile.inspector.proxy.test"
                        Layout.fillWidth: true
                        visible: scroll.shown.showsProxyHealth
                        // Busy, it takes no press, and stays enabled only while it holds the
                        // focus (a disabled control would drop it).
                        enabled: scroll.shown.canTestProxy || busy && activeFocus
                        busy: scroll.shown.testingThisProfile
                        symbol: "network"
                        text: scroll.shown.testingThisProfile ? Loc.format("Checking…", [], UiLanguage.code)
                                                              : Loc.format("Test connection", [], UiLanguage.code)
                        onClicked: {
                            if (scroll.shown.canTestProxy) {
                                AppModel.testProfileProxy(scroll.shown.profileID)
                            }
                        }
                    }
                }

                InspectorItems {
                    objectName: "profile.inspector.lifecycle"
                    Layout.fillWidth: true
                    model: scroll.shown.lifecycleDetails
                }

                // Diagnostics.
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 10

                    Text {
                        text: Loc.format("Diagnostics", [], UiLanguage.code)
                        color: AppPalette.system.primary
                        font.pixelSize: AppPalette.headlineSize
                        font.weight: Font.DemiBold
                    }
                    Repeater {
                        model: scroll.shown.diagnostics

                        delegate: DiagnosticRow {
                            required property var modelData

                            Layout.fillWidth: true
                            row: modelData
                        }
                    }
                }

                Item {
                    Layout.preferredHeight: 16
                }

                PrimaryButton {
                    objectName: "profile.reveal-data"
                    Layout.fillWidth: true
                    symbol: "folder"
                    text: Loc.format("Open data folder", [], UiLanguage.code)
                    onClicked: AppModel.revealSelectedProfile()
                }
                SecondaryButton {
                    objectName: "profile.reveal-config"
                    Layout.fillWidth: true
                    visible: scroll.shown.offersConfiguration
                    text: Loc.format("Open config in file manager", [], UiLanguage.code)
                    onClicked: AppModel.revealSelectedProfileConfiguration()
                }
                SecondaryButton {
                    objectName: "profile.copy-path"
                    Layout.fillWidth: true
                    text: Loc.format("Copy path", [], UiLanguage.code)
                    onClicked: AppModel.copySelectedProfilePath()
                }
                SecondaryButton {
                    id: deleteButton
                    objectName: "profile.delete"
                    Layout.fillWidth: true
                    enabled: scroll.shown.canDelete
                    foreground: AppPalette.red
                    text: Loc.format("Delete profile…", [], UiLanguage.code)
                    onClicked: {
                        inspector.deletionAsked(scroll.shown.profileID, activeFocus)
                        AppModel.beginProfileDeletion(scroll.shown.profileID)
                    }
                }

                LifecycleButton {
                    Layout.fillWidth: true
                    fullWidth: true
                    control: scroll.shown.lifecycleControl
                    handsFocusTo: deleteButton
                    onClicked: AppModel.performLifecycleAction(scroll.shown.profileID)
                }
                RowLayout {
                    objectName: scroll.shown.lifecycleControl.identifier
                    visible: scroll.shown.lifecycleControl.kind === "progress"
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    Layout.bottomMargin: 30

                    BusyIndicator {
                        Layout.preferredWidth: 20
                        Layout.preferredHeight: 20
                        running: parent.visible
                    }
                    Text {
                        Layout.fillWidth: true
                        text: Loc.format(scroll.shown.lifecycleControl.title.key,
                                         scroll.shown.lifecycleControl.title.arguments, UiLanguage.code)
                        color: AppPalette.system.secondary
                        font.pixelSize: AppPalette.bodySize
                        wrapMode: Text.Wrap
                    }
                }
                Item {
                    Layout.preferredHeight: 22
                }
            }
        }
    }
}
