import QtQuick

// The keyboard focus of a list whose rows remove themselves (a row's remove button, a deletion
// a row's button asked for): when the row goes, its focused control hands the focus to the same
// control of the row that takes its place, else of the row before, else to `fallback` (the
// list's add button). Without it the focus falls to the view around the list, no ring shows,
// and the next Return reaches the sheet's default action.
//
// A row's control calls `leaving(control)` before it asks for its row's removal; the hand-off
// happens when the repeater removes that row. Rows are found by the path of child indexes from
// the row down to the control, so every list of one delegate uses it unchanged.
QtObject {
    id: handOff

    property Repeater repeater
    property Item fallback

    // {index, path} of the control whose row is to go; null for none.
    property var pending: null

    function leaving(control) {
        pending = null
        if (!control || !control.activeFocus || !repeater) {
            return
        }
        for (let index = 0; index < repeater.count; ++index) {
            const row = repeater.itemAt(index)
            const path = pathTo(row, control)
            if (path !== null) {
                pending = {index: index, path: path}
                return
            }
        }
    }

    // The row's own control gave the focus up (its deletion was asked in an alert) and the row
    // stays: the focus goes back to it.
    function stayed() {
        if (pending === null) {
            return
        }
        const target = follow(repeater.itemAt(pending.index), pending.path)
        pending = null
        focus(target)
    }

    function pathTo(row, control) {
        const path = []
        for (let item = control; item; item = item.parent) {
            if (item === row) {
                return path.reverse()
            }
            const parent = item.parent
            if (!parent) {
                return null
            }
            path.push(Array.prototype.indexOf.call(parent.children, item))
        }
        return null
    }

    function follow(row, path) {
        let item = row
        for (let step = 0; item && step < path.length; ++step) {
            item = path[step] < item.children.length ? item.children[path[step]] : null
        }
        return item && item !== row && item.visible && item.enabled ? item : null
    }

    function focus(target) {
        if (target) {
            target.forceActiveFocus(Qt.TabFocusReason)
            return true
        }
        return false
    }

    // Whether the user's focus is elsewhere now, on a control of its own (the removal was not
    // this press's, or the user moved on): then it stays where it is.
    function focusedElsewhere(removed) {
        const window = handOff.repeater.Window.window
        const focused = window ? window.activeFocusItem : null
        if (!focused || !focused.activeFocusOnTab) {
            return false
        }
        for (let item = focused; item; item = item.parent) {
            if (item === removed) {
                return false
            }
        }
        return true
    }

    readonly property Connections removals: Connections {
        target: handOff.repeater

        // The removed row is out of the repeater's items already: the one now at `index` is
        // the row that took its place.
        function onItemRemoved(index, item) {
            const wanted = handOff.pending
            if (wanted === null || wanted.index !== index) {
                return
            }
            handOff.pending = null
            if (handOff.focusedElsewhere(item)) {
                return
            }
            handOff.focus(handOff.follow(handOff.repeater.itemAt(index), wanted.path))
                || handOff.focus(handOff.follow(handOff.repeater.itemAt(index - 1), wanted.path))
                || handOff.focus(handOff.fallback && handOff.fallback.visible && handOff.fallback.enabled
                                 ? handOff.fallback : null)
        }
    }
}
