import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Morvanta.Bridge

// One profile of the Profiles page's list. It draws what the page hands it and reports
// presses; a press anywhere but its three buttons selects the profile. A disabled button
// takes no press, so the press falls through to the card's area: it must still do nothing.
// From the keyboard the card's identity is its first stop, a button that selects it, checked
// while the profile is the selected one, so a screen reader tells which card the inspector
// shows.
Rectangle {
    id: card

    // The profile row's `profile` and `card` roles.
    property var profile
    property var presentation
    property bool selected: false

    signal select()
    signal lifecycleAction()
    signal testProxy()
    signal edit()

    objectName: presentation.identifier
    implicitHeight: content.implicitHeight + 32
    radius: 10
    color: selected ? AppPalette.selectedCard : AppPalette.card
    border.width: selected ? 1.5 : 1
    border.color: selected ? AppPalette.accent : AppPalette.border
    clip: true

    // The keyboard's way into the card: its identity, which selects it.
    function takeFocus() {
        identity.forceActiveFocus(Qt.TabFocusReason)
    }

    function onButton(x, y) {
        return [lifecycleButton, testButton, settingsButton].some(
            button => button.visible && button.contains(button.mapFromItem(card, x, y)))
    }

    MouseArea {
        anchors.fill: parent
        onClicked: mouse => {
            if (!card.onButton(mouse.x, mouse.y)) {
                card.select()
            }
        }
    }

    ColumnLayout {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 16
        spacing: 14

        // The identity, then the state chip and the buttons: beside it while they fit, else on
        // a row of their own at the trailing edge, and the action under the chip when even that
        // row is too narrow. Long states and actions (Russian ones are) never push the card's
        // contents past its clipped edge.
        GridLayout {
            id: firstRow

            readonly property bool fits: content.width >= identity.minimumWidth + 13 + trailing.lineWidth

            Layout.fillWidth: true
            columns: fits ? 2 : 1
            columnSpacing: 13
            rowSpacing: 10

            // A radio button to assistive technology: one card of the list is the selected one.
            T.RadioButton {
                id: identity
                Accessible.onPressAction: ControlPresses.press(identity)
                Accessible.onToggleAction: ControlPresses.press(identity)

                // The icon, the dot and room for a few characters of the name.
                readonly property real minimumWidth: 46 + 13 + 11 + 13 + 80

                objectName: card.presentation.identifier + ".select"
                Layout.fillWidth: true
                implicitWidth: implicitContentWidth
                implicitHeight: implicitContentHeight
                autoExclusive: false
                checked: card.selected
                Accessible.name: card.profile.name
                Accessible.description: card.profile.application.displayName
                // A press asks the model; its answer binds the check again on the next turn, so it
                // never shows a card the model did not select.
                onClicked: {
                    card.select()
                    Qt.callLater(identity.rebind)
                }

                function rebind() {
                    identity.checked = Qt.binding(() => card.selected)
                }

                FocusRing {
                    controlRadius: 8
                }

                background: Item {}
                contentItem: RowLayout {
                    spacing: 13

                    AppIconView {
                        path: card.profile.application.bundlePath
                        size: 46
                    }
                    Rectangle {
                        width: 11
                        height: 11
                        radius: 5.5
                        color: AppPalette.profileColor(card.profile.color)
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2

                        Text {
                            Layout.fillWidth: true
                            text: card.profile.name
                            color: AppPalette.system.primary
                            font.pixelSize: AppPalette.headlineSize
                            font.weight: Font.DemiBold
                            elide: Text.ElideRight
                        }
                        Text {
                            Layout.fillWidth: true
                            text: card.profile.application.displayName
                            color: AppPalette.system.secondary
                            font.pixelSize: AppPalette.captionSize
                            elide: Text.ElideRight
                        }
                    }
                }
            }
            GridLayout {
                id: trailing

                // The chip, the action and the gear on one line.
                readonly property real lineWidth: lifecycleChip.implicitWidth + 13 + settingsButton.implicitWidth
                                                  + (lifecycleButton.visible ? lifecycleButton.implicitWidth + 13 : 0)
                readonly property bool oneLine: content.width >= lineWidth

                Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
                columnSpacing: 13
                rowSpacing: 10

                PresentedChip {
                    id: lifecycleChip
                    Layout.row: 0
                    Layout.column: 0
                    objectName: card.presentation.lifecycleChipIdentifier
                    chip: card.presentation.lifecycleChip
                }
                LifecycleButton {
                    id: lifecycleButton
                    Layout.row: trailing.oneLine ? 0 : 1
                    Layout.column: trailing.oneLine ? 1 : 0
                    Layout.columnSpan: trailing.oneLine ? 1 : 3
                    Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
                    control: card.presentation.lifecycleButton
                    handsFocusTo: settingsButton
                    onClicked: card.lifecycleAction()
                }
                AbstractButton {
                    id: settingsButton
                    Accessible.onPressAction: ControlPresses.press(settingsButton)
                    Layout.row: 0
                    Layout.column: 2
                    objectName: card.presentation.identifier + ".settings"
                    implicitWidth: 30
                    implicitHeight: 30
                    Accessible.name: Loc.format("Edit {0} settings", [card.profile.name], UiLanguage.code)
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    ToolTip.text: Loc.format("Edit profile settings", [], UiLanguage.code)
                    onClicked: card.edit()

                    FocusRing {
                        controlRadius: 6
                    }

                    contentItem: Symbol {
                        name: "gearshape"
                        size: 15
                        font.weight: Font.DemiBold
                        color: AppPalette.system.secondary
                    }
                }
            }
        }

        Flow {
            Layout.fillWidth: true
            spacing: 8

            PresentedChip {
                visible: card.presentation.directoryChip !== null
                chip: card.presentation.directoryChip
            }
            PresentedChip {
                chip: card.presentation.compatibilityChip
            }
            PresentedChip {
                visible: card.presentation.vlessChip !== null
                chip: card.presentation.vlessChip
            }
            AbstractButton {
                id: testButton
                Accessible.onPressAction: ControlPresses.press(testButton)
                objectName: card.presentation.identifier + ".proxy.test"
                visible: card.presentation.vlessChip !== null
                // While its connection is tested it takes no press, and stays enabled only while
                // it holds the focus (a disabled control would drop it).
                enabled: !card.presentation.testingProxy || activeFocus
                height: 24
                onClicked: {
                    if (!card.presentation.testingProxy) {
                        card.testProxy()
                    }
                }
                Accessible.name: testLabel.text

                FocusRing {
                    controlRadius: 4
                }

                contentItem: Text {
                    id: testLabel
                    text: card.presentation.testingProxy ? Loc.format("Checking…", [], UiLanguage.code)
                                                         : Loc.format("Test connection", [], UiLanguage.code)
                    color: testButton.enabled && !card.presentation.testingProxy ? AppPalette.accentText
                                                                                 : AppPalette.system.secondary
                    font.pixelSize: 12
                    verticalAlignment: Text.AlignVCenter
                }
            }
            PresentedChip {
                objectName: card.presentation.trafficIdentifier
                chip: card.presentation.trafficChip
            }
        }

        PresentedChip {
            visible: card.presentation.restoredChip !== null
            chip: card.presentation.restoredChip
        }
    }
}
