import QtQuick
import QtQuick.Controls.Basic

// What a button shows, in one colour: its symbol before the text when it names one, or while
// its work runs (`spinning`) a small spinner in the symbol's place. The filled and the outlined
// button both draw their content with it.
Row {
    id: label

    // Named apart from the button's own properties, so a search for a button by them finds
    // the button alone.
    property string symbolName
    property string caption
    property bool spinning: false
    property color color
    property font font

    BusyIndicator {
        visible: label.spinning
        running: visible
        implicitWidth: 14
        implicitHeight: 14
        padding: 0
        // The style draws the spinner in the palette's dark colour: the label's.
        palette.dark: label.color
        anchors.verticalCenter: parent.verticalCenter
    }
    Symbol {
        visible: !label.spinning && label.symbolName !== ""
        name: label.symbolName
        size: label.font.pixelSize
        color: label.color
        anchors.verticalCenter: parent.verticalCenter
    }
    Text {
        text: label.caption
        color: label.color
        font.pixelSize: label.font.pixelSize
        font.weight: label.font.weight
        anchors.verticalCenter: parent.verticalCenter
    }
}
