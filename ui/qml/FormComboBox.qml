import QtQuick
import Morvanta.Bridge

// A picker that always shows the host's value: choosing an entry only asks for it
// (`requested`), and the picker binds to `value` again on the next turn, when the model's
// answer has arrived. An entry is written only when the user activates it, so a value
// that matches no entry (a deleted connection) stays until the user chooses.
DropDown {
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

    entryText: index => picker.labelOf(picker.entry(index))
    currentIndex: indexOfValue(value)
    onActivated: index => {
        picker.requested(entry(index)[valueRole])
        Qt.callLater(picker.rebind)
    }
    function rebind() {
        picker.currentIndex = Qt.binding(function () { return picker.indexOfValue(picker.value) })
    }
}
