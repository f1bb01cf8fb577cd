import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Morvanta.Bridge

// One label and value of the wizard's review; both come finished. The label keeps its own
// width (up to 40% of the row) and the value takes the rest, whatever width the row had when
// the step was built: words wrap whole, and a path stays on one line, shortened in the
// middle, with the whole path in its tooltip.
RowLayout {
    id: row

    property string title
    property string value
    property bool isPath: false
    // The item that shows the value (for tests of the layout).
    readonly property Item valueItem: isPath ? pathValue : textValue

    spacing: 8

    Text {
        id: label
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 5
        Layout.bottomMargin: 5
        Layout.minimumWidth: Math.min(implicitWidth, row.width * 0.4)
        Layout.maximumWidth: row.width * 0.4
        text: row.title
        color: AppPalette.system.secondary
        font.pixelSize: 13
        wrapMode: Text.Wrap
    }
    TextEdit {
        id: textValue
        visible: !row.isPath
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 5
        Layout.bottomMargin: 5
        // Not its text's width: the value gets what the label leaves.
        Layout.fillWidth: true
        Layout.preferredWidth: 0
        text: row.value
        color: AppPalette.system.primary
        font.pixelSize: 13
        horizontalAlignment: Text.AlignRight
        wrapMode: TextEdit.Wrap
        readOnly: true
        selectByMouse: true
        selectionColor: AppPalette.selection
    }
    Text {
        id: pathValue
        visible: row.isPath
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 5
        Layout.bottomMargin: 5
        Layout.fillWidth: true
        Layout.preferredWidth: 0
        text: row.value
        color: AppPalette.system.primary
        font.pixelSize: 13
        horizontalAlignment: Text.AlignRight
        elide: Text.ElideMiddle
        ToolTip.visible: pathHover.hovered && truncated
        ToolTip.text: row.value

        HoverHandler {
            id: pathHover
        }
    }
}
