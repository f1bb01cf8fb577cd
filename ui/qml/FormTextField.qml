import QtQuick
import QtQuick.Controls.Basic
import Morvanta.Bridge

// A rounded-border text field of the profile forms. Hosts write on `textEdited` and bind
// `text` to the model's value, which comes back unchanged, so focus and cursor stay.
TextField {
    id: field

    implicitWidth: 120
    color: AppPalette.system.primary
    placeholderTextColor: AppPalette.system.secondary
    selectionColor: AppPalette.selection
    font.pixelSize: AppPalette.bodySize
    leftPadding: 8
    rightPadding: 8
    topPadding: 5
    bottomPadding: 5
    opacity: enabled ? 1 : 0.5

    background: Rectangle {
        implicitHeight: 26
        radius: 5
        color: Qt.rgba(0, 0, 0, 0.25)
        border.width: 1
        border.color: field.activeFocus ? AppPalette.system.blue : AppPalette.border
    }

    FocusRing {}
}
