import QtQuick

// A toast near the bottom edge: white on near-black, rounded, at most the
// window width less 48 px.
Rectangle {
    id: toast
    property string text: ""
    property int bottomOffset: 96
    property bool urgent: false
    property string fontFamily: Theme.fontFamily

    visible: text.length > 0
    anchors.horizontalCenter: parent.horizontalCenter
    anchors.bottom: parent.bottom
    anchors.bottomMargin: bottomOffset
    width: Math.min(label.implicitWidth + 32, parent.width - 48)
    height: label.implicitHeight + 20
    radius: 16
    color: Qt.rgba(0.07, 0.07, 0.07, 0.9)
    z: 1000

    Accessible.role: urgent ? Accessible.AlertMessage : Accessible.StaticText
    Accessible.name: text

    Text {
        id: label
        textFormat: Text.PlainText
        anchors.centerIn: parent
        width: Math.min(implicitWidth, toast.parent.width - 48 - 32)
        text: toast.text
        color: "white"
        font.family: toast.fontFamily
        font.pixelSize: 14
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
    }
}
