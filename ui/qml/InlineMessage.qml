import QtQuick
import QtQuick.Layouts
import Morvanta.Bridge

// A one-paragraph notice (validation and failure texts); it always takes the height its
// text needs.
Rectangle {
    id: message

    property string text
    property string tone: "neutral"

    readonly property color toneColor: AppPalette.tone(tone)

    implicitWidth: row.implicitWidth + 24
    implicitHeight: row.implicitHeight + 24
    radius: 8
    color: AppPalette.withOpacity(toneColor, 0.13)
    border.width: 1
    border.color: AppPalette.withOpacity(toneColor, 0.4)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 12
        spacing: 9

        Symbol {
            Layout.alignment: Qt.AlignTop
            name: message.tone === "red" ? "xmark.circle.fill" : "info.circle.fill"
            size: 13
            color: message.toneColor
        }
        Text {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            text: Loc.render(message.text, UiLanguage.code)
            wrapMode: Text.Wrap
            color: message.toneColor
            font.pixelSize: 13
        }
    }
}
