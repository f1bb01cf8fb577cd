import QtQuick
import QtQuick.Layouts
import Morvanta.Bridge

// A number tile: the symbol in its colour, the value above its title.
DashboardTile {
    id: metric

    property string title
    // Shown unchanged.
    property string value
    property string icon
    // A platform colour name (AppPalette.system).
    property string tint

    implicitHeight: row.implicitHeight + 32
    implicitWidth: row.implicitWidth + 32

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 16
        spacing: 14

        Symbol {
            name: metric.icon
            size: AppPalette.title2Size
            color: AppPalette.system[metric.tint]
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            Text {
                objectName: "value"
                text: metric.value
                color: AppPalette.system.primary
                font.pixelSize: AppPalette.titleSize
                font.weight: Font.Bold
            }
            Text {
                Layout.fillWidth: true
                text: Loc.render(metric.title, UiLanguage.code)
                color: AppPalette.system.secondary
                font.pixelSize: AppPalette.captionSize
                elide: Text.ElideRight
            }
        }
    }
}
