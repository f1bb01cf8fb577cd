import QtQuick
import QtQuick.Controls.Basic
import Morvanta.Bridge

// One swatch per profile colour; the host's draft colour carries the white ring.
// `swatches` is a form's `swatches` (app/presentation/ProfileFormPresentation).
Row {
    id: swatchRow

    property var swatches: []
    signal chosen(string token)

    spacing: 12
    opacity: enabled ? 1 : 0.5

    Repeater {
        // Over their number, which a choice never changes: each swatch is updated in place,
        // so the one just pressed keeps the focus and its ring for the next key.
        model: swatchRow.swatches.length

        delegate: AbstractButton {
            id: swatch
            Accessible.onPressAction: ControlPresses.press(swatch)
            required property int index
            readonly property var modelData: swatchRow.swatches[index]

            implicitWidth: 32
            implicitHeight: 32
            padding: 3
            // The argument is the colour's name, a catalog text too.
            Accessible.name: Loc.format(modelData.accessibilityLabel.key,
                                        [Loc.format(modelData.accessibilityLabel.arguments[0], [], UiLanguage.code)],
                                        UiLanguage.code)
            onClicked: swatchRow.chosen(modelData.token)

            contentItem: Rectangle {
                radius: width / 2
                color: AppPalette.profileColor(modelData.token)

                Rectangle {
                    objectName: "ring"
                    anchors.centerIn: parent
                    width: parent.width
                    height: parent.height
                    radius: width / 2
                    color: "transparent"
                    border.color: AppPalette.system.white
                    border.width: modelData.selected ? 2 : 0
                }
            }
            background: Item {}

            FocusRing {
                controlRadius: width / 2
            }
        }
    }
}
