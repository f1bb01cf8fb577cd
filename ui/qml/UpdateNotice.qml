import QtQuick
import QtQuick.Layouts
import Morvanta.Bridge

// A tinted message with its symbol; `text` is an English text rendered here.
Rectangle {
    id: notice

    // A platform colour name.
    property string tint
    property string icon
    property string text

    radius: 9
    color: AppPalette.withOpacity(AppPalette.system[tint], 0.1)
    implicitHeight: line.implicitHeight + 24

    RowLayout {
        id: line
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        Symbol {
            Layout.alignment: Qt.AlignTop
            name: notice.icon
            color: AppPalette.system[notice.tint]
        }
        Text {
            objectName: "text"
            Layout.fillWidth: true
            text: Loc.render(notice.text, UiLanguage.code)
            color: AppPalette.system[notice.tint]
            font.pixelSize: AppPalette.bodySize
            wrapMode: Text.Wrap
        }
    }
}
