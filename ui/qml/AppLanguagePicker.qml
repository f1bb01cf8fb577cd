import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Morvanta.Bridge

// The one control that changes the interface language. Its texts are rendered in the
// current language; the three language names are always shown in their own script.
GroupBox {
    id: picker

    readonly property var options: [
        { tag: "system", translated: true, name: "System default" },
        { tag: "en", translated: false, name: "English" },
        { tag: "ru", translated: false, name: "Русский" },
        { tag: "zh-Hans", translated: false, name: "简体中文" }
    ]

    function optionText(option) {
        return option.translated ? Loc.format(option.name, [], UiLanguage.code) : option.name
    }
    function indexOfTag(tag) {
        for (let i = 0; i < options.length; ++i) {
            if (options[i].tag === tag)
                return i
        }
        return 0
    }

    Layout.maximumWidth: 560
    // The box's title, frame and label take their colours from the palette: the dark one.
    palette.windowText: AppPalette.system.primary
    palette.mid: AppPalette.border
    title: Loc.format("Language", [], UiLanguage.code)

    RowLayout {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 12

        Label {
            text: Loc.format("Application language", [], UiLanguage.code)
        }
        DropDown {
            id: choice
            objectName: "settings.language"
            Layout.fillWidth: true
            model: picker.options
            // The options stay one fixed list (a new list would reset the selection); only
            // their shown texts follow the language.
            entryText: index => picker.optionText(picker.options[index])
            currentIndex: picker.indexOfTag(UiLanguage.preference)
            onActivated: function (index) {
                UiLanguage.select(picker.options[index].tag)
                Qt.callLater(choice.rebind)
            }
            function rebind() {
                choice.currentIndex = Qt.binding(function () {
                    return picker.indexOfTag(UiLanguage.preference)
                })
            }
        }
    }
}
