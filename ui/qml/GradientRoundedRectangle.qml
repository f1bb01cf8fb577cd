import QtQuick
import QtQuick.Shapes

// A rounded rectangle filled with a linear gradient in any direction (Rectangle's own
// gradients are only vertical or horizontal). The direction runs from (startX, startY) to
// (endX, endY), given as fractions of the size.
Shape {
    id: shape
    antialiasing: true

    property real radius: 0
    property color startColor
    property color endColor
    property real startX: 0
    property real startY: 0
    property real endX: 1
    property real endY: 1

    readonly property real r: Math.min(radius, width / 2, height / 2)

    ShapePath {
        strokeWidth: -1
        fillGradient: LinearGradient {
            x1: shape.startX * shape.width
            y1: shape.startY * shape.height
            x2: shape.endX * shape.width
            y2: shape.endY * shape.height
            GradientStop { position: 0; color: shape.startColor }
            GradientStop { position: 1; color: shape.endColor }
        }
        startX: shape.r
        startY: 0
        PathLine { x: shape.width - shape.r; y: 0 }
        PathArc { x: shape.width; y: shape.r; radiusX: shape.r; radiusY: shape.r }
        PathLine { x: shape.width; y: shape.height - shape.r }
        PathArc { x: shape.width - shape.r; y: shape.height; radiusX: shape.r; radiusY: shape.r }
        PathLine { x: shape.r; y: shape.height }
        PathArc { x: 0; y: shape.height - shape.r; radiusX: shape.r; radiusY: shape.r }
        PathLine { x: 0; y: shape.r }
        PathArc { x: shape.r; y: 0; radiusX: shape.r; radiusY: shape.r }
    }
}
