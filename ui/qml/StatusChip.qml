import QtQuick
import Morvanta.Bridge

// A small capsule label in a tone.
Rectangle {
    id: chip

    property string text
    property string icon
    property string tone: "neutral"
    property bool localize: true

    readonly property color toneColor: AppPalette.tone(tone)

    implicitWidth: label.implicitWidth + 18
    implicitHeight: label.implicitHeight + 10
    radius: height / 2
    color: AppPalette.withOpacity(toneColor, 0.13)
    border.width: 1
    border.color: AppPalette.withOpacity(toneColor, 0.35)

    Row {
        id: label
        x: 9
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4

        Symbol {
            name: chip.icon
            size: 11
            color: chip.toneColor
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: chip.localize ? Loc.render(chip.text, UiLanguage.code) : chip.text
            color: chip.toneColor
            font.pixelSize: 11
            font.weight: Font.Medium
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
