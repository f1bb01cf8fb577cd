import QtQuick
import QtQuick.Controls.Basic
import Morvanta.Bridge

// One label and value of the wizard's review; both come finished. The label keeps its own
// width (up to 40% of the row) and the value takes the rest, whatever width the row had when
// the step was built: words wrap whole, and a path stays on one line, shortened in the
// middle, with the whole path in its tooltip. Placed by hand: a layout would size a wrapping
// text from the width it was last laid out at, which is none while the step is built.
Item {
    id: row

    property string title
    property string value
    property bool isPath: false
    // The item that shows the value.
    readonly property Item valueItem: isPath ? pathValue : textValue

    implicitHeight: Math.max(label.implicitHeight, valueItem.implicitHeight) + 10

    TextMetrics {
        id: labelText
        font: label.font
        text: row.title
    }
    Text {
        id: label
        y: 5
        // A pixel over the advance: the text lays out on whole pixels.
        width: Math.min(Math.ceil(labelText.advanceWidth) + 1, row.width * 0.4)
        text: row.title
        color: AppPalette.system.secondary
        font.pixelSize: 13
        wrapMode: Text.Wrap
    }
    TextEdit {
        id: textValue
        visible: !row.isPath
        x: label.width + 8
        y: 5
        width: Math.max(0, row.width - x)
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
        x: label.width + 8
        y: 5
        width: Math.max(0, row.width - x)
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
