import QtQuick
import Morvanta.Bridge

// One event of the Activity page: its kind, summary, profile, run and time. The time keeps
// the right edge; a long summary gives way to it.
DashboardTile {
    id: row

    // A row of AppModel.activityRows.
    property var event

    radius: 10
    implicitHeight: lines.implicitHeight + 28

    Symbol {
        id: kindSymbol
        anchors.left: parent.left
        anchors.leftMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        width: 26
        name: row.event.icon
        size: AppPalette.title2Size
        color: AppPalette.system[row.event.color]
    }
    Column {
        id: lines
        anchors.left: kindSymbol.right
        anchors.leftMargin: 14
        anchors.right: time.left
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4

        Row {
            width: parent.width
            spacing: 8

            Text {
                objectName: "summary"
                width: Math.min(implicitWidth, parent.width - kind.width - parent.spacing)
                anchors.baseline: kind.baseline
                text: Loc.render(row.event.summary, UiLanguage.code)
                color: AppPalette.system.primary
                font.pixelSize: 14
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }
            Text {
                id: kind
                objectName: "kind"
                text: Loc.format(row.event.kindTitle, [], UiLanguage.code)
                color: AppPalette.system[row.event.color]
                font.pixelSize: AppPalette.captionSize
            }
        }
        Row {
            width: parent.width
            spacing: 8

            Text {
                objectName: "profile"
                width: Math.min(implicitWidth, parent.width - (run.visible ? run.width + parent.spacing : 0))
                text: row.event.profileName !== null ? row.event.profileName
                                                     : Loc.format("Unknown profile", [], UiLanguage.code)
                color: AppPalette.system.secondary
                font.pixelSize: AppPalette.captionSize
                elide: Text.ElideRight
            }
            Text {
                id: run
                objectName: "run"
                visible: row.event.runLabel !== null
                text: visible ? Loc.format("Run {0}", [row.event.runLabel], UiLanguage.code) : ""
                color: AppPalette.system.secondary
                font.pixelSize: AppPalette.captionSize
            }
        }
    }
    Text {
        id: time
        objectName: "time"
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        text: Dates.format(row.event.occurredAt, "abbreviated", "standard", UiLanguage.code)
        color: AppPalette.system.secondary
        font.pixelSize: AppPalette.captionSize
    }
}
