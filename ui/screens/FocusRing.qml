import QtQuick

// Drawn just outside its parent while the parent has the keyboard focus.
Rectangle {
    property real cornerRadius: 10
    anchors.fill: parent
    anchors.margins: -3
    radius: cornerRadius + 3
    color: "transparent"
    border.width: 2
    border.color: Theme.focusRing
    visible: parent ? parent.activeFocus : false
    Accessible.ignored: true
    // A white line inside, so the ring still shows on a control of its own colour.
    Rectangle {
        anchors.fill: parent
        anchors.margins: 2
        radius: Math.max(0, parent.radius - 2)
        color: "transparent"
        border.width: 1
        border.color: "white"
    }
}
