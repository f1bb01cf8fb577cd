import QtQuick
import QtQuick.Controls.Basic
import Morvanta.Bridge

// A picker over a model's filter: `options` are {title, translated, value}; it shows the
// option at `selectedIndex` and hands a chosen option's value to `chosen`, then binds to
// `selectedIndex` again once the model has answered.
ComboBox {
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

    palette.text: AppPalette.system.primary
    palette.buttonText: AppPalette.system.primary
    palette.button: AppPalette.field
    palette.base: AppPalette.card
    palette.window: AppPalette.card
    palette.mid: AppPalette.border
    palette.dark: AppPalette.system.secondary
    palette.light: AppPalette.card
    palette.highlight: AppPalette.selection
    palette.highlightedText: AppPalette.system.white

    onOptionsChanged: {
        if (JSON.stringify(options) !== JSON.stringify(shownOptions)) {
            shownOptions = options
            Qt.callLater(picker.rebind)
        }
    }

    model: shownOptions
    displayText: optionText(shownOptions[Math.max(0, currentIndex)])
    delegate: ItemDelegate {
        required property var modelData
        required property int index
        width: picker.width
        text: picker.optionText(modelData)
        highlighted: picker.highlightedIndex === index
    }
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
