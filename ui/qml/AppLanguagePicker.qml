import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Morvanta.Bridge

// The one control that changes the interface language, a group of the Settings page like
// the others. Its texts are rendered in the current language; the three language names are
// always shown in their own script.
SettingsGroup {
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

    title: Loc.format("Language", [], UiLanguage.code)

    RowLayout {
        Layout.fillWidth: true
        spacing: 12

        Text {
            text: Loc.format("Application language", [], UiLanguage.code)
            color: AppPalette.system.primary
            font.pixelSize: AppPalette.bodySize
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
