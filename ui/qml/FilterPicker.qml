import QtQuick
import Morvanta.Bridge

// A picker over a model's filter: `options` are {title, translated, value}; it shows the
// option at `selectedIndex` and hands a chosen option's value to `chosen`, then binds to
// `selectedIndex` again once the model has answered.
DropDown {
    id: picker

    property var options: []
    property int selectedIndex: 0
    // The options as last shown: a new list with the same options keeps the open list and
    // the selection as they are.
    property var shownOptions: []

    signal chosen(var value)

    function optionText(option) {
        return option === undefined ? "" : option.translated ? Loc.format(option.title, [], UiLanguage.code)
                                                             : option.title
    }

    onOptionsChanged: {
        if (JSON.stringify(options) !== JSON.stringify(shownOptions)) {
            shownOptions = options
            Qt.callLater(picker.rebind)
        }
    }

    model: shownOptions
    entryText: index => picker.optionText(picker.shownOptions[Math.max(0, index)])
    currentIndex: selectedIndex
    onActivated: function (index) {
        picker.chosen(picker.shownOptions[index].value)
        Qt.callLater(picker.rebind)
    }
    function rebind() {
        picker.currentIndex = Qt.binding(function () {
            return picker.selectedIndex
        })
    }
}
