import QtQuick
import Morvanta.Bridge

// The one keyboard focus look: a ring around the control it is declared in, while that
// control has the focus from the keyboard (Tab, Backtab, a shortcut, or given back by a popup
// the keyboard closed), also once its window has been left and is active again. A click
// focuses a control too, but then the pointer already shows where the user is, so it stays
// hidden; any mouse press hides it (InputMode), on a blank part of a page too, until the next
// key.
// The ringed control rises above its siblings meanwhile, so neighbours that touch it (the
// segments of a segmented control) never cover the ring, and a scrolling view around it
// scrolls it into sight: Tab never lands on a control the user cannot see.
Rectangle {
    id: ring

    // The corner radius of the control's own outline; the ring follows it at its distance.
    property real controlRadius: parent && parent.background && parent.background.radius !== undefined
                                 ? parent.background.radius : 0

    // Whether the keyboard put the focus on the control: Tab, Backtab, a shortcut, or a popup
    // that closes (an alert, a sheet) giving it back with its own reason. A window that comes
    // back gives the focus back with a reason of its own too (as it took it away): the focus is
    // where it was, and so is what put it there.
    property bool placedByKeyboard: false

    readonly property bool shown: parent !== null && parent.activeFocus && InputMode.keyboard && placedByKeyboard
    readonly property real outset: AppPalette.focusRingGap + AppPalette.focusRingWidth

    visible: shown
    anchors.fill: parent
    anchors.margins: -outset
    z: 1000
    radius: controlRadius > 0 ? controlRadius + outset : 0
    color: "transparent"
    border.width: AppPalette.focusRingWidth
    border.color: AppPalette.focusRing
    antialiasing: true

    // Only a focus coming in says what put it there: the reason a focus goes with (on X11 the
    // window left for another program's gives none of its own) is not the next one's.
    function followFocusReason() {
        if (!parent || !parent.activeFocus) {
            return
        }
        const reason = parent.focusReason
        if (reason === Qt.ActiveWindowFocusReason) {
            return
        }
        placedByKeyboard = reason === Qt.TabFocusReason || reason === Qt.BacktabFocusReason
                           || reason === Qt.ShortcutFocusReason || reason === Qt.PopupFocusReason
    }

    Component.onCompleted: followFocusReason()
    onParentChanged: followFocusReason()

    Connections {
        target: ring.parent
        function onFocusReasonChanged() {
            ring.followFocusReason()
        }
        function onActiveFocusChanged() {
            ring.followFocusReason()
        }
    }

    onShownChanged: {
        if (shown) {
            // After the layouts have placed what the focus change set off.
            Qt.callLater(ring.reveal)
        }
    }

    // Scrolls every flickable around the ring just far enough that the ring is in sight.
    function reveal() {
        // A key that brought the ring back to a control it then leaves (Tab after a click).
        if (!ring.shown) {
            return
        }
        for (let view = ring.parent; view; view = view.parent) {
            if (view.contentY === undefined || view.flickableDirection === undefined) {
                continue
            }
            const area = ring.mapToItem(view.contentItem, 0, 0, ring.width, ring.height)
            const lowest = view.originY
            const highest = Math.max(lowest, view.originY + view.contentHeight - view.height)
            if (area.y < view.contentY) {
                view.contentY = Math.max(lowest, area.y)
            } else if (area.y + area.height > view.contentY + view.height) {
                view.contentY = Math.min(highest, area.y + area.height - view.height)
            }
        }
    }

    Binding {
        target: ring.parent
        property: "z"
        value: 1
        when: ring.shown
    }
}
