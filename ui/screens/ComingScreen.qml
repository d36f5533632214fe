import QtQuick

// Screens that are not built yet still open and lead back.
Rectangle {
    color: Theme.homeBackground
    PageHeader { id: header; title: "" }
    Text {
        textFormat: Text.PlainText
        anchors.centerIn: parent
        text: "即将推出"
        font.pixelSize: 16
        color: Theme.secondaryText
    }
}
