import QtQuick
import QtQuick.Shapes

// A head and shoulders, filled or outlined.
Item {
    id: icon
    property real size: 30
    property bool filled: false
    property color colour: "#111111"
    width: size; height: size

    Shape {
        anchors.fill: parent
        ShapePath {
            strokeWidth: icon.filled ? 0 : 1.8
            strokeColor: icon.filled ? "transparent" : icon.colour
            fillColor: icon.filled ? icon.colour : "transparent"
            PathAngleArc { centerX: icon.size / 2; centerY: icon.size * 0.34; radiusX: icon.size * 0.18; radiusY: icon.size * 0.18; startAngle: 0; sweepAngle: 360 }
        }
        ShapePath {
            strokeWidth: icon.filled ? 0 : 1.8
            strokeColor: icon.filled ? "transparent" : icon.colour
            fillColor: icon.filled ? icon.colour : "transparent"
            startX: icon.size * 0.14; startY: icon.size * 0.9
            PathQuad { x: icon.size * 0.86; y: icon.size * 0.9; controlX: icon.size / 2; controlY: icon.size * 0.3 }
            PathLine { x: icon.size * 0.14; y: icon.size * 0.9 }
        }
    }
}
