import QtQuick
import QtQuick.Shapes

// A turning arc in the colour of what it sits on: white on the black buttons,
// dark on the cards. Drawn as a stroke, so it stays a clear ring at 12 px.
Item {
    id: spinner
    property color colour: Theme.primaryText
    property bool running: visible
    // What assistive technology announces while it turns.
    property string label

    implicitWidth: 20
    implicitHeight: 20
    Accessible.role: Accessible.Indicator
    Accessible.name: label
    Accessible.ignored: label.length === 0

    readonly property real side: Math.min(width, height)
    readonly property real stroke: Math.max(1.5, side / 9)

    Shape {
        id: ring
        anchors.centerIn: parent
        width: spinner.side
        height: spinner.side
        antialiasing: true
        // The faint full circle shows the shape even at the arc's gap.
        ShapePath {
            strokeColor: Qt.rgba(spinner.colour.r, spinner.colour.g, spinner.colour.b, 0.25)
            strokeWidth: spinner.stroke
            fillColor: "transparent"
            PathAngleArc {
                centerX: ring.width / 2
                centerY: ring.height / 2
                radiusX: (ring.width - spinner.stroke) / 2
                radiusY: radiusX
                startAngle: 0
                sweepAngle: 360
            }
        }
        ShapePath {
            strokeColor: spinner.colour
            strokeWidth: spinner.stroke
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: ring.width / 2
                centerY: ring.height / 2
                radiusX: (ring.width - spinner.stroke) / 2
                radiusY: radiusX
                startAngle: -90
                sweepAngle: 100
            }
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: spinner.running && spinner.visible
        }
    }
}
