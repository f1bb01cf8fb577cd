import QtQuick
import Morvanta.Bridge

// The rounded tile behind a dashboard metric, card or group: the control background with
// a faint outline.
Rectangle {
    radius: 11
    color: AppPalette.system.controlBackground
    border.width: 1
    border.color: AppPalette.withOpacity(AppPalette.system.secondary, 0.2)
}
