import QtQuick

// One line of text; when it does not fit, two copies 48 px apart move left
// without end, 40 px a second and at least 8 s a loop.
Item {
    id: marquee
    property string text
    property int pixelSize: 14
    property bool bold: false
    property color colour: "black"
    readonly property bool overflows: first.implicitWidth > width
    readonly property real loop: first.implicitWidth + 48

    height: first.implicitHeight
    clip: true

    Row {
        id: strip
        spacing: 48
        Text { id: first; textFormat: Text.PlainText; font.family: Theme.mainFontFamily; text: marquee.text; font.pixelSize: marquee.pixelSize; font.bold: marquee.bold; color: marquee.colour }
        Text { textFormat: Text.PlainText; font.family: Theme.mainFontFamily; visible: marquee.overflows; text: marquee.text; font.pixelSize: marquee.pixelSize; font.bold: marquee.bold; color: marquee.colour }
    }
    NumberAnimation {
        target: strip
        property: "x"
        from: 0
        to: -marquee.loop
        duration: Math.max(8000, marquee.loop / 40 * 1000)
        loops: Animation.Infinite
        running: marquee.overflows && marquee.visible && !Theme.reducedMotion
        onRunningChanged: if (!running) strip.x = 0
    }
}
