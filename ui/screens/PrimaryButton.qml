import QtQuick

// The one full-width action of a form: black, white text, 48 px; busy shows a
// spinner and the busy label instead.
Rectangle {
    id: button
    property string text
    property string busyText
    property bool busy: false
    signal clicked()

    height: 48
    radius: 10
    color: busy ? "#3A3A3A" : (area.pressed ? "#333333" : "#111111")
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: busy ? busyText : text
    Accessible.onPressAction: if (!busy) clicked()
    Keys.onReturnPressed: if (!busy) clicked()
    Keys.onEnterPressed: if (!busy) clicked()
    Keys.onSpacePressed: if (!busy) clicked()
    FocusRing { cornerRadius: button.radius }

    Row {
        anchors.centerIn: parent
        spacing: 8
        Spinner { visible: button.busy; width: 20; height: 20; colour: "white"; anchors.verticalCenter: parent.verticalCenter }
        Text {
            textFormat: Text.PlainText
            anchors.verticalCenter: parent.verticalCenter
            text: button.busy ? button.busyText : button.text
            color: "white"
            font.pixelSize: 16
            font.bold: true
        }
    }
    MouseArea { id: area; anchors.fill: parent; enabled: !button.busy; onClicked: button.clicked() }
}
