import QtQuick
import QtQuick.Layouts
import Morvanta.Bridge

// Inspector fields and messages in order ({kind, title, value, time, tone, identifier}):
// a dated field shows its time in the abbreviated date and standard time styles.
ColumnLayout {
    id: items

    property var model: []

    spacing: 10

    Repeater {
        model: items.model

        delegate: ColumnLayout {
            id: item

            required property var modelData

            Layout.fillWidth: true
            objectName: modelData.identifier
            spacing: 0

            InspectorField {
                Layout.fillWidth: true
                visible: item.modelData.kind === "field"
                title: Loc.format(item.modelData.title.key, item.modelData.title.arguments, UiLanguage.code)
                value: item.modelData.time !== null
                       ? Dates.format(item.modelData.time, "abbreviated", "standard", UiLanguage.code)
                       : Loc.render(item.modelData.value, UiLanguage.code)
            }
            InlineMessage {
                Layout.fillWidth: true
                visible: item.modelData.kind === "message"
                text: Loc.format(item.modelData.title.key, item.modelData.title.arguments, UiLanguage.code)
                tone: item.modelData.tone
            }
        }
    }
}
