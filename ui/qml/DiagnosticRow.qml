import QtQuick
import QtQuick.Layouts
import Morvanta.Bridge

// One storage diagnostic: status symbol, title and detail, status word. The path is not
// shown.
RowLayout {
    id: diagnostic

    // {title, detail, icon, tone, word, identifier} of the presentation.
    property var row

    objectName: row.identifier
    spacing: 9

    Symbol {
        Layout.alignment: Qt.AlignTop
        name: diagnostic.row.icon
        size: 13
        color: AppPalette.tone(diagnostic.row.tone)
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 2

        Text {
            Layout.fillWidth: true
            text: Loc.render(diagnostic.row.title, UiLanguage.code)
            color: AppPalette.system.primary
            font.pixelSize: 13
            font.weight: Font.Medium
            wrapMode: Text.Wrap
        }
        Text {
            Layout.fillWidth: true
            visible: diagnostic.row.detail !== ""
            text: Loc.render(diagnostic.row.detail, UiLanguage.code)
            color: AppPalette.system.secondary
            font.pixelSize: AppPalette.captionSize
            wrapMode: Text.Wrap
        }
    }
    Text {
        Layout.alignment: Qt.AlignTop
        text: Loc.render(diagnostic.row.word, UiLanguage.code)
        color: AppPalette.tone(diagnostic.row.tone)
        font.pixelSize: AppPalette.captionSize
        font.weight: Font.Bold
    }
}
