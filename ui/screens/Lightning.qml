import QtQuick
import QtQuick.Shapes

// The lightning mark of the connect button.
Item {
    id: bolt
    property real size: 40
    property color colour: "white"
    width: size; height: size
    Shape {
        anchors.fill: parent
        ShapePath {
            strokeWidth: 0
            strokeColor: "transparent"
            fillColor: bolt.colour
            startX: bolt.size * 0.58; startY: 0
            PathLine { x: bolt.size * 0.16; y: bolt.size * 0.58 }
            PathLine { x: bolt.size * 0.46; y: bolt.size * 0.58 }
            PathLine { x: bolt.size * 0.38; y: bolt.size }
            PathLine { x: bolt.size * 0.84; y: bolt.size * 0.4 }
            PathLine { x: bolt.size * 0.54; y: bolt.size * 0.4 }
            PathLine { x: bolt.size * 0.58; y: 0 }
        }
    }
}
