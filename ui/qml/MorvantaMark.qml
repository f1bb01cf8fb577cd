import QtQuick
import Morvanta.Bridge

// The product mark: two crossed bars over a capsule. No frame of its own; the caller
// sizes it (the drawing is centred).
Item {
    id: mark

    implicitWidth: 42
    implicitHeight: 36

    GradientRoundedRectangle {
        width: 15
        height: 35
        x: (mark.width - width) / 2 - 8
        y: (mark.height - height) / 2
        radius: 4
        rotation: 28
        // Bottom-leading to top-trailing.
        startX: 0; startY: 1; endX: 1; endY: 0
        startColor: AppPalette.system.blue
        endColor: AppPalette.system.indigo
    }
    GradientRoundedRectangle {
        width: 15
        height: 35
        x: (mark.width - width) / 2 + 8
        y: (mark.height - height) / 2
        radius: 4
        rotation: -28
        startX: 0; startY: 0; endX: 1; endY: 1
        startColor: AppPalette.system.indigo
        endColor: AppPalette.system.blue
    }
    Rectangle {
        width: 24
        height: 7
        radius: height / 2
        x: (mark.width - width) / 2
        y: (mark.height - height) / 2 + 11
        color: AppPalette.system.blue
    }
}
