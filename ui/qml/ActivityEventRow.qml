import QtQuick
import QtQuick.Layouts
import Morvanta.Bridge

// One event of the Activity page: its kind, summary, profile, run and time.
DashboardTile {
    id: row

    // A row of AppModel.activityHistory.rows.
    property var event

    radius: 10
    implicitHeight: line.implicitHeight + 28

    RowLayout {
        id: line
        anchors.fill: parent
        anchors.margins: 14
        spacing: 14

        Symbol {
            Layout.preferredWidth: 26
            name: row.event.icon
            size: AppPalette.title2Size
            color: AppPalette.system[row.event.color]
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4

            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                Text {
                    objectName: "summary"
                    Layout.fillWidth: true
                    Layout.maximumWidth: implicitWidth
                    text: Loc.render(row.event.summary, UiLanguage.code)
                    color: AppPalette.system.primary
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                }
                Text {
                    objectName: "kind"
                    text: Loc.render(row.event.kindTitle, UiLanguage.code)
                    color: AppPalette.system[row.event.color]
                    font.pixelSize: AppPalette.captionSize
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                Text {
                    objectName: "profile"
                    text: row.event.profileName !== null ? row.event.profileName
                                                         : Loc.format("Unknown profile", [], UiLanguage.code)
                    color: AppPalette.system.secondary
                    font.pixelSize: AppPalette.captionSize
                }
                Text {
                    objectName: "run"
                    visible: row.event.runLabel !== null
                    text: visible ? Loc.format("Run {0}", [row.event.runLabel], UiLanguage.code) : ""
                    color: AppPalette.system.secondary
                    font.pixelSize: AppPalette.captionSize
                }
            }
        }
        Text {
            objectName: "time"
            text: Dates.format(row.event.occurredAt, "abbreviated", "standard", UiLanguage.code)
            color: AppPalette.system.secondary
            font.pixelSize: AppPalette.captionSize
        }
    }
}
