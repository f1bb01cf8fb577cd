import QtQuick
import QtQuick.Layouts
import Morvanta.Bridge

// The heading of a wizard step: its title and one line of detail, both English keys.
ColumnLayout {
    id: heading

    property string title
    property string detail

    spacing: 4

    Text {
        Layout.fillWidth: true
        text: Loc.render(heading.title, UiLanguage.code)
        color: AppPalette.system.primary
        font.pixelSize: AppPalette.title2Size
        font.bold: true
        wrapMode: Text.Wrap
    }
    Text {
        Layout.fillWidth: true
        text: Loc.render(heading.detail, UiLanguage.code)
        color: AppPalette.system.secondary
        font.pixelSize: AppPalette.bodySize
        wrapMode: Text.Wrap
    }
}
