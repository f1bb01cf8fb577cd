import QtQuick
import Morvanta.Bridge

// The one lifecycle button of a card or the inspector, from a control of the presentation
// ({kind, title, icon, primary, enabled, identifier}): the launch action filled, the others
// outlined. It finds by the control's identifier and is disabled with it.
//
// Pressed from the keyboard, it keeps the focus through the work it starts: while the action
// runs (the control is a progress) the button stays, busy, taking no press, and the button that
// follows (Stop after Launch, or Launch again) takes the focus over. Where none follows (a launch
// that found the installation unavailable), the button goes and hands the focus to `handsFocusTo`.
Loader {
    id: button

    property var control
    property bool fullWidth: false
    // Takes the focus when the button goes for good while it has it.
    property Item handsFocusTo: null

    signal clicked()

    // The button's own focus, kept across a change of its look.
    property bool holdsFocus: false
    // The control shown: the presentation's, or the last button while it holds the focus and
    // the action runs.
    readonly property var shown: control.kind !== "progress" || !holdsFocus || !item ? control : shownButton
    property var shownButton: control
    readonly property bool busy: shown !== control

    onControlChanged: {
        if (control.kind === "button") {
            shownButton = control
        } else if (control.kind === "none" && holdsFocus) {
            holdsFocus = false
            // Once the state's other bindings have followed (the control handed to may be
            // enabled by the same change).
            Qt.callLater(handFocusOn)
        }
    }
    function handFocusOn() {
        if (handsFocusTo && handsFocusTo.visible && handsFocusTo.enabled && !focusedElsewhere()) {
            handsFocusTo.forceActiveFocus(Qt.TabFocusReason)
        }
    }
    onLoaded: {
        if (holdsFocus && !focusedElsewhere()) {
            item.forceActiveFocus(Qt.TabFocusReason)
        }
    }

    // The user's focus is on another control (not fallen to a view around it).
    function focusedElsewhere() {
        const window = button.Window.window
        const focused = window ? window.activeFocusItem : null
        return focused !== null && focused !== button.item && focused.activeFocusOnTab
    }

    Connections {
        target: button.Window.window
        function onActiveFocusItemChanged() {
            const focused = button.Window.window.activeFocusItem
            if (button.item && focused === button.item) {
                button.holdsFocus = true
            } else if (focused && focused.activeFocusOnTab) {
                button.holdsFocus = false
            }
        }
    }

    objectName: shown.kind === "button" && !busy ? shown.identifier : ""
    active: shown.kind === "button"
    visible: active
    enabled: shown.enabled || busy
    sourceComponent: shown.primary ? filled : outlined

    Component {
        id: filled

        PrimaryButton {
            width: button.fullWidth ? button.width : implicitWidth
            symbol: button.fullWidth ? button.shown.icon : ""
            text: Loc.format(button.shown.title.key, button.shown.title.arguments, UiLanguage.code)
            busy: button.busy
            onClicked: {
                if (!busy) {
                    button.clicked()
                }
            }
        }
    }
    Component {
        id: outlined

        SecondaryButton {
            width: button.fullWidth ? button.width : implicitWidth
            text: Loc.format(button.shown.title.key, button.shown.title.arguments, UiLanguage.code)
            busy: button.busy
            onClicked: {
                if (!busy) {
                    button.clicked()
                }
            }
        }
    }
}
