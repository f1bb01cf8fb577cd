import QtQuick
import QtQuick.Controls.Basic
import Morvanta.Bridge

// A picker that always shows the host's value: choosing an entry only asks for it
// (`requested`), and the picker binds to `value` again on the next turn, when the model's
// answer has arrived. An entry is written only when the user activates it, so a value
// that matches no entry (a deleted connection) stays until the user chooses.
ComboBox {
    id: picker

    property string value
    // A role that says whether the entry's label is translated.
    property string translatesRole

    signal requested(string wanted)

    function entry(index) {
        return index >= 0 && model && index < model.length ? model[index] : null
    }
    function labelOf(item) {
        if (!item) {
            return ""
        }
        const label = item[textRole]
        return translatesRole !== "" && item[translatesRole] ? Loc.render(label, UiLanguage.code) : label
    }
    function indexOfValue(wanted) {
        for (let index = 0; model && index < model.length; ++index) {
            if (model[index][valueRole] === wanted) {
                return index
            }
        }
        return 0
    }

    currentIndex: indexOfValue(value)
    displayText: labelOf(entry(currentIndex))
    font.pixelSize: AppPalette.bodySize
    onActivated: index => {
        picker.requested(entry(index)[valueRole])
        Qt.callLater(picker.rebind)
    }
    function rebind() {
        picker.currentIndex = Qt.binding(function () { return picker.indexOfValue(picker.value) })
    }

    delegate: ItemDelegate {
        required property int index
        width: picker.width
        highlighted: picker.highlightedIndex === index
        contentItem: Text {
            text: picker.labelOf(picker.entry(index))
            color: AppPalette.system.primary
            font.pixelSize: AppPalette.bodySize
            elide: Text.ElideRight
        }
    }
    contentItem: Text {
        leftPadding: 8
        text: picker.displayText
        color: AppPalette.system.primary
        font.pixelSize: AppPalette.bodySize
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        implicitHeight: 26
        implicitWidth: 100
        radius: 5
        color: AppPalette.field
        border.width: 1
        border.color: AppPalette.border
    }
}
