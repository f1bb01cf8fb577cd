import QtQuick
import QtQuick.Layouts
import Morvanta.Bridge

// One rate-limit bucket: its title and each of its windows (remaining percent, length and
// time to reset).
ColumnLayout {
    id: bucketRow

    property var bucket
    property var menuBar

    spacing: 5

    Text {
        text: bucketRow.bucket.title
        color: AppPalette.system.primary
        font.pixelSize: AppPalette.captionSize
        font.bold: true
    }
    Repeater {
        model: bucketRow.bucket.windows

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            RowLayout {
                Layout.fillWidth: true
                Text {
                    text: Loc.render(modelData.label, UiLanguage.code)
                    color: AppPalette.system.secondary
                    font.pixelSize: AppPalette.captionSize
                }
                Item { Layout.fillWidth: true }
                Text {
                    text: Loc.format("{0}% left", [String(modelData.percentLeft)], UiLanguage.code)
                    color: AppPalette.system.primary
                    font.pixelSize: AppPalette.captionSize
                }
            }
            Text {
                visible: modelData.duration !== null
                text: modelData.duration === null ? ""
                      : Loc.format("{0} window",
                                   [Loc.count(modelData.duration.value, modelData.duration.kind, UiLanguage.code)],
                                   UiLanguage.code)
                color: AppPalette.system.secondary
                font.pixelSize: AppPalette.captionSize
            }
            RowLayout {
                Layout.fillWidth: true
                visible: modelData.resetsAt !== null
                Text {
                    text: Loc.format("\u00B7 resets", [], UiLanguage.code)
                    color: AppPalette.system.secondary
                    font.pixelSize: AppPalette.captionSize
                }
                Item { Layout.fillWidth: true }
                Text {
                    text: {
                        bucketRow.menuBar.now  // re-read on every tick
                        return modelData.resetsAt === null ? ""
                               : bucketRow.menuBar.relativeTime(modelData.resetsAt, UiLanguage.code)
                    }
                    color: AppPalette.system.primary
                    font.pixelSize: AppPalette.captionSize
                }
            }
        }
    }
}
