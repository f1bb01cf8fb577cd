import QtQuick
import QtQuick.Layouts
import Morvanta.Bridge

// One running Codex profile's allowance: live, stale or unavailable.
Rectangle {
    id: card

    property var profile
    property var menuBar

    objectName: "menuBar.usage.profile." + profile.id
    implicitWidth: 362
    implicitHeight: column.implicitHeight + 22
    radius: 10
    color: Qt.rgba(1, 1, 1, 0.055)

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 11
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Rectangle {
                Layout.preferredWidth: 9
                Layout.preferredHeight: 9
                radius: 4.5
                color: AppPalette.profileColor(card.profile.color)
            }
            Text {
                Layout.fillWidth: true
                text: card.profile.fullName
                color: AppPalette.system.primary
                font.pixelSize: AppPalette.headlineSize
                font.bold: true
                elide: Text.ElideRight
            }
            RowLayout {
                objectName: "menuBar.usage.status"
                spacing: 3
                readonly property color tint: card.profile.statusColor === "green" ? AppPalette.system.green
                                              : card.profile.statusColor === "orange" ? AppPalette.system.orange
                                              : AppPalette.system.secondary
                Symbol { name: card.profile.statusSymbol; size: AppPalette.captionSize + 2; color: parent.tint }
                Text {
                    text: Loc.format(card.profile.statusText, [], UiLanguage.code)
                    color: parent.tint
                    font.pixelSize: AppPalette.captionSize
                }
            }
        }

        Repeater {
            model: card.profile.reason === null ? card.profile.buckets : []
            UsageBucketRow {
                Layout.fillWidth: true
                bucket: modelData
                menuBar: card.menuBar
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            visible: card.profile.thread !== null
            color: AppPalette.border
        }
        RowLayout {
            Layout.fillWidth: true
            visible: card.profile.thread !== null
            Text {
                text: Loc.format("Active thread context", [], UiLanguage.code)
                color: AppPalette.system.secondary
                font.pixelSize: AppPalette.captionSize
            }
            Item { Layout.fillWidth: true }
            Text {
                readonly property var thread: card.profile.thread
                text: thread === null ? ""
                      : (thread.plainTotal !== null ? String(thread.plainTotal) + " / " : "")
                        + Loc.count(thread.tokens.value, thread.tokens.kind, UiLanguage.code)
                color: AppPalette.system.primary
                font.pixelSize: AppPalette.captionSize
            }
        }
        RowLayout {
            objectName: "menuBar.usage.lastUpdated"
            Layout.fillWidth: true
            visible: card.profile.observedAt !== null
            Text {
                text: Loc.format("Last updated", [], UiLanguage.code)
                color: AppPalette.system.orange
                font.pixelSize: AppPalette.caption2Size
            }
            Text {
                text: {
                    card.menuBar.now  // re-read on every tick
                    return card.profile.observedAt === null ? ""
                           : card.menuBar.relativeTime(card.profile.observedAt, UiLanguage.code)
                }
                color: AppPalette.system.orange
                font.pixelSize: AppPalette.caption2Size
            }
        }
        Text {
            Layout.fillWidth: true
            visible: card.profile.reason !== null
            text: card.profile.reason === null ? "" : Loc.render(card.profile.reason, UiLanguage.code)
            color: AppPalette.system.secondary
            font.pixelSize: AppPalette.captionSize
            wrapMode: Text.Wrap
        }
        RowLayout {
            objectName: "menuBar.usage.sharedAccount"
            visible: card.profile.sharesAccount
            spacing: 4
            Symbol { name: "person.2"; size: AppPalette.captionSize + 2; color: AppPalette.system.orange }
            Text {
                text: Loc.format("Shared Codex account", [], UiLanguage.code)
                color: AppPalette.system.orange
                font.pixelSize: AppPalette.captionSize
            }
        }
    }
}
