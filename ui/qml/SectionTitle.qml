import QtQuick
import QtQuick.Layouts
import Morvanta.Bridge

// A dashboard page's heading: the title above its detail, both English texts rendered in
// the interface language.
ColumnLayout {
    property string title
    property string detail

    spacing: 4

    Text {
        Layout.fillWidth: true
        text: Loc.render(parent.title, UiLanguage.code)
        color: AppPalette.system.primary
        font.pixelSize: 31
        font.weight: Font.Bold
        elide: Text.ElideRight
    }
    Text {
        Layout.fillWidth: true
        text: Loc.render(parent.detail, UiLanguage.code)
        color: AppPalette.system.secondary
        font.pixelSize: AppPalette.bodySize
        wrapMode: Text.Wrap
    }
}
