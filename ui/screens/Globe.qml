import QtQuick
import QtQuick.Shapes

// A globe outline for lines without a flag.
Item {
    id: globe
    property real size: 24
    property color colour: "#6B7280"
    width: size; height: size
    Shape {
        anchors.fill: parent
        ShapePath {
            strokeWidth: 1.6; strokeColor: globe.colour; fillColor: "transparent"
            PathAngleArc { centerX: globe.size / 2; centerY: globe.size / 2; radiusX: globe.size * 0.44; radiusY: globe.size * 0.44; startAngle: 0; sweepAngle: 360 }
        }
        ShapePath {
            strokeWidth: 1.6; strokeColor: globe.colour; fillColor: "transparent"
            PathAngleArc { centerX: globe.size / 2; centerY: globe.size / 2; radiusX: globe.size * 0.2; radiusY: globe.size * 0.44; startAngle: 0; sweepAngle: 360 }
        }
        ShapePath {
            strokeWidth: 1.6; strokeColor: globe.colour; fillColor: "transparent"
            startX: globe.size * 0.06; startY: globe.size / 2
            PathLine { x: globe.size * 0.94; y: globe.size / 2 }
        }
    }
}
