import QtQuick
import Morvanta.Bridge

// One alert of the main window, up exactly while its model field is set
// (app/presentation/RootDialogs). It is opened and closed from the model, never by binding
// `visible`; a button (Return presses its cancel button) or any other close (Escape) goes
// back to the model once, and the model clears the field.
AlertDialog {
    id: dialog

    property string alert
    readonly property var current: AppModel.rootAlerts[alert]
    // What is on screen; kept while the dialog closes after its field was cleared.
    property var shown: null

    function shownText(value) {
        if (!value) {
            return ""
        }
        return value.isKey ? Loc.format(value.text, value.arguments, UiLanguage.code)
                           : Loc.render(value.text, UiLanguage.code)
    }
    function sync() {
        if (current) {
            shown = current
            if (!visible) {
                open()
            }
        } else if (visible) {
            close()
        }
    }

    onCurrentChanged: sync()
    Component.onCompleted: sync()
    onButtonPressed: index => AppModel.closeAlert(alert, index)
    onClosed: {
        AppModel.closeAlert(alert, -1)
        Qt.callLater(sync)
    }

    titleText: shownText(shown ? shown.title : null)
    messageText: shownText(shown ? shown.message : null)
    buttons: (shown ? shown.buttons : []).map(button => ({
        title: Loc.format(button.title, [], UiLanguage.code),
        role: button.role
    }))
}
