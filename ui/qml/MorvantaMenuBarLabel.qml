import QtQuick
import QtQuick.Layouts
import Morvanta.Bridge

// The menu-bar label: per running Codex profile a dot in its colour and its compact text,
// then "+N" for the rest; the chart symbol alone when none runs.
Item {
    id: label

    // A MenuBarBridge.
    property var menuBar
    readonly property var presentation: menuBar ? menuBar.label : ({})
    readonly property var entries: presentation.entries || []

    implicitWidth: entries.length === 0 ? emptySymbol.implicitWidth : row.implicitWidth
    implicitHeight: 22

    Symbol {
        id: emptySymbol
        objectName: "menuBar.label.empty"
        anchors.verticalCenter: parent.verticalCenter
        visible: label.entries.length === 0
        name: label.presentation.symbol || "chart.bar.xaxis"
        size: 16
        color: AppPalette.system.primary
        Accessible.name: Loc.format(label.presentation.emptySpokenLabel || "", [], UiLanguage.code)
    }

    RowLayout {
        id: row
        anchors.verticalCenter: parent.verticalCenter
        visible: label.entries.length > 0
        spacing: 7

        Repeater {
            model: label.entries

            RowLayout {
                objectName: "menuBar.label.entry." + modelData.id
                spacing: 3
                Accessible.role: Accessible.StaticText
                Accessible.name: modelData.fullName + ", "
                                 + Loc.format(modelData.usageKey, modelData.usageArguments, UiLanguage.code)

                Rectangle {
                    Layout.preferredWidth: 6
                    Layout.preferredHeight: 6
                    radius: 3
                    color: AppPalette.profileColor(modelData.color)
                }
                Text {
                    text: modelData.text
                    color: AppPalette.system.primary
                    font.pixelSize: AppPalette.bodySize
                }
            }
        }
        Text {
            objectName: "menuBar.label.more"
            visible: (label.presentation.hiddenCount || 0) >= 1
            text: label.presentation.hiddenText || ""
            color: AppPalette.system.primary
            font.pixelSize: AppPalette.bodySize
            Accessible.name: Loc.format("{0} more running profiles",
                                        label.presentation.hiddenSpokenArguments || [], UiLanguage.code)
        }
    }
}
