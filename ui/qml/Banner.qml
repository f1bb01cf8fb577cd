import QtQuick
import QtQuick.Layouts
import Morvanta.Bridge

// A one-line notice across a page: title and a detail cut to one line.
Rectangle {
    id: banner

    property string icon
    property string title
    property string detail
    property string tone: "neutral"

    readonly property color toneColor: AppPalette.tone(tone)

    implicitWidth: row.implicitWidth + 20
    implicitHeight: row.implicitHeight + 20
    radius: 8
    color: AppPalette.withOpacity(toneColor, 0.13)
    border.width: 1
    border.color: AppPalette.withOpacity(toneColor, 0.35)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 10
        spacing: 10

        Symbol {
            name: banner.icon
            size: 15
            color: banner.toneColor
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            Text {
                Layout.fillWidth: true
                text: Loc.render(banner.title, UiLanguage.code)
                color: banner.toneColor
                font.pixelSize: 13
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                text: Loc.render(banner.detail, UiLanguage.code)
                color: AppPalette.system.secondary
                font.pixelSize: AppPalette.captionSize
                maximumLineCount: 1
                elide: Text.ElideRight
            }
        }
    }
}
