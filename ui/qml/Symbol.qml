import QtQuick
import Morvanta.Bridge

// A symbol by name, drawn from the symbol font at `size` pixels.
Text {
    property string name
    property real size: AppPalette.bodySize

    text: Symbols.glyph(name)
    font.family: Symbols.family
    font.pixelSize: size
    verticalAlignment: Text.AlignVCenter
    horizontalAlignment: Text.AlignHCenter
}
