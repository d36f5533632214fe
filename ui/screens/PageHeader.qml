import QtQuick
import Vexil.Models

// A top bar with the back button and, on the right, the UI version.
Item {
    id: header
    property string title: ""
    property bool showVersion: false
    signal backRequested()

    anchors.left: parent.left
    anchors.right: parent.right
    anchors.top: parent.top
    height: 52

    Rectangle {
        id: backButton
        objectName: "headerBack"
        x: 8
        anchors.verticalCenter: parent.verticalCenter
        width: 40; height: 40; radius: 20
        color: backArea.pressed ? "#1A000000" : "transparent"
        activeFocusOnTab: true
        Accessible.role: Accessible.Button
        Accessible.name: "返回"
        border.width: activeFocus ? 2 : 0
        border.color: Theme.focusRing
        Accessible.onPressAction: header.goBack()
        Keys.onReturnPressed: header.goBack()
        Keys.onEnterPressed: header.goBack()
        Keys.onSpacePressed: header.goBack()
        Text {
            textFormat: Text.PlainText
            anchors.centerIn: parent
            text: "‹"
            font.pixelSize: 30
            color: "#111111"
        }
        MouseArea {
            id: backArea
            anchors.fill: parent
            onClicked: header.goBack()
        }
    }
    Text {
        textFormat: Text.PlainText
        anchors.centerIn: parent
        text: header.title
        font.pixelSize: 17
        font.bold: true
        color: Theme.primaryText
    }
    Text {
        textFormat: Text.PlainText
        visible: header.showVersion
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        text: "V" + App.version
        font.pixelSize: 13
        color: Theme.secondaryText
    }

    readonly property Item backControl: backButton
    function focusBack() {
        backButton.forceActiveFocus()
    }
    function goBack() {
        header.backRequested()
        if (!backConnected)
            App.router.back()
    }
    property bool backConnected: false
}
