import QtQuick
import Morvanta.Bridge

// The one lifecycle button of a card or the inspector, from a control of the presentation
// ({kind, title, icon, primary, enabled, identifier}): the launch action filled, the others
// outlined. It finds by the control's identifier and is disabled with it.
Loader {
    id: button

    property var control
    property bool fullWidth: false

    signal clicked()

    objectName: control.kind === "button" ? control.identifier : ""
    active: control.kind === "button"
    visible: active
    enabled: control.enabled
    sourceComponent: control.primary ? filled : outlined

    Component {
        id: filled

        PrimaryButton {
            width: button.fullWidth ? button.width : implicitWidth
            symbol: button.fullWidth ? button.control.icon : ""
            text: Loc.format(button.control.title.key, button.control.title.arguments, UiLanguage.code)
            onClicked: button.clicked()
        }
    }
    Component {
        id: outlined

        SecondaryButton {
            width: button.fullWidth ? button.width : implicitWidth
            text: Loc.format(button.control.title.key, button.control.title.arguments, UiLanguage.code)
            onClicked: button.clicked()
        }
    }
}
