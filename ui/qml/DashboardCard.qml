import QtQuick
import QtQuick.Layouts
import Morvanta.Bridge

// An information card: a blue symbol beside its title and detail. The detail is rendered
// and `detailSuffix` (a path) follows it unchanged.
DashboardTile {
    id: card

    property string title
    property string detail
    property string detailSuffix
    property string icon

    implicitHeight: row.implicitHeight + 36
    implicitWidth: row.implicitWidth + 36

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 18
        spacing: 14

        Symbol {
            objectName: "icon"
            name: card.icon
            size: AppPalette.title2Size
            color: AppPalette.system.blue
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4

            Text {
                objectName: "title"
                Layout.fillWidth: true
                text: Loc.render(card.title, UiLanguage.code)
                color: AppPalette.system.primary
                font.pixelSize: AppPalette.headlineSize
                font.weight: Font.Bold
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "detail"
                Layout.fillWidth: true
                text: Loc.render(card.detail, UiLanguage.code) + card.detailSuffix
                color: AppPalette.system.secondary
                font.pixelSize: AppPalette.bodySize
                wrapMode: Text.WrapAnywhere
            }
        }
    }
}
