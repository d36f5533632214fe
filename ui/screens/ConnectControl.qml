import QtQuick
import QtQuick.Controls
import QtQuick.Shapes
import Vexil.Models

// The big round button between the two speeds, its label and the hint below.
Item {
    id: control
    required property HomeModel home
    height: 106 + 12 + label.implicitHeight + 8 + hint.implicitHeight + 8

    readonly property bool connected: control.home.connectState === "connected"
    readonly property bool connecting: control.home.connectState === "connecting"

    Text {
        textFormat: Text.PlainText
        font.family: Theme.mainFontFamily
        visible: control.connected
        anchors.right: button.left
        anchors.rightMargin: 20
        anchors.verticalCenter: button.verticalCenter
        text: "↑ " + control.home.uploadSpeed
        font.pixelSize: 13
        color: Theme.secondaryText
        Accessible.name: "上传 " + control.home.uploadSpeed
    }
    Text {
        textFormat: Text.PlainText
        font.family: Theme.mainFontFamily
        visible: control.connected
        anchors.left: button.right
        anchors.leftMargin: 20
        anchors.verticalCenter: button.verticalCenter
        text: "↓ " + control.home.downloadSpeed
        font.pixelSize: 13
        color: Theme.secondaryText
        Accessible.name: "下载 " + control.home.downloadSpeed
    }

    Rectangle {
        id: ring
        visible: control.connected
        anchors.centerIn: button
        width: 106 + 8; height: width; radius: width / 2
        color: "transparent"
        border.width: 4
        border.color: Theme.accent
    }

    // The button clips its sweep, so its focus ring is drawn out here.
    Rectangle {
        visible: button.activeFocus
        anchors.centerIn: button
        width: 106 + 16; height: width; radius: width / 2
        color: "transparent"
        border.width: 2
        border.color: Theme.focusRing
    }

    Rectangle {
        id: button
        objectName: "connectButton"
        anchors.horizontalCenter: parent.horizontalCenter
        width: 106; height: 106; radius: 53
        color: "#111111"
        clip: true
        activeFocusOnTab: true
        opacity: control.connecting ? 0.85 : 1
        Accessible.role: Accessible.Button
        Accessible.name: control.home.connectAccessibleLabel
        Accessible.onPressAction: control.press()
        Keys.onReturnPressed: control.press()
        Keys.onEnterPressed: control.press()
        Keys.onSpacePressed: control.press()

        // The idle light sweep: only while disconnected.
        Rectangle {
            id: sweep
            width: 28; height: 200
            y: -47
            x: -60
            rotation: -30
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0.0; color: "#00FFFFFF" }
                GradientStop { position: 0.5; color: "#40FFFFFF" }
                GradientStop { position: 1.0; color: "#00FFFFFF" }
            }
            visible: sweepMove.running
        }
        // Each sweep is timed afresh: its tilt and the pause before the next
        // are drawn again every time, not once for the whole visit.
        readonly property bool idle: control.home.connectState === "disconnected" && !Theme.reducedMotion
        onIdleChanged: {
            if (idle) {
                sweepTimer.restartAfter(3000)
            } else {
                sweepTimer.stop()
                sweepMove.stop()
            }
        }
        Component.onCompleted: if (idle) sweepTimer.restartAfter(3000)
        Timer {
            id: sweepTimer
            function restartAfter(ms) { interval = ms; restart() }
            onTriggered: {
                sweep.rotation = -16 - Math.random() * 34
                sweepMove.restart()
                restartAfter(800 + 2500 + Math.random() * 3000)
            }
        }
        NumberAnimation {
            id: sweepMove
            target: sweep
            property: "x"
            from: -60
            to: 140
            duration: 800
            onStopped: sweep.x = -60
        }

        Lightning {
            id: bolt
            anchors.centerIn: parent
            visible: !control.connecting
            size: 40
            colour: flash.running ? Theme.accent : "white"
            SequentialAnimation on opacity {
                running: control.connected && !Theme.reducedMotion
                loops: Animation.Infinite
                NumberAnimation { from: 1; to: 0.45; duration: 700 }
                NumberAnimation { from: 0.45; to: 1; duration: 700 }
                onStopped: bolt.opacity = 1
            }
        }
        PauseAnimation { id: flash; duration: 300 }
        Spinner {
            anchors.centerIn: parent
            visible: control.connecting
            width: 40; height: 40
            colour: "white"
        }

        SequentialAnimation {
            id: pulse
            NumberAnimation { target: button; property: "scale"; to: 1.1; duration: 70 }
            NumberAnimation { target: button; property: "scale"; to: 0.98; duration: 70 }
            NumberAnimation { target: button; property: "scale"; to: 1; duration: 60 }
        }
        MouseArea {
            anchors.fill: parent
            enabled: !control.connecting
            onClicked: control.press()
        }
    }

    Text {
        id: label
        textFormat: Text.PlainText
        font.family: Theme.mainFontFamily
        anchors.top: button.bottom
        anchors.topMargin: 12
        anchors.horizontalCenter: parent.horizontalCenter
        text: control.home.connectLabel
        font.pixelSize: 18
        font.bold: true
        color: Theme.primaryText
    }
    Text {
        id: hint
        textFormat: Text.PlainText
        font.family: Theme.mainFontFamily
        anchors.top: label.bottom
        anchors.topMargin: 8
        anchors.horizontalCenter: parent.horizontalCenter
        text: control.home.connectHint
        font.pixelSize: 13
        color: Theme.secondaryText
    }

    function press() {
        if (control.connecting)
            return
        if (!Theme.reducedMotion) {
            pulse.restart()
            if (control.home.connectState === "disconnected")
                flash.restart()
        }
        control.home.pressConnect()
    }
}
