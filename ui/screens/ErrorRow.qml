import QtQuick

// A failed read: its message and a bold "重试".
Item {
    id: row
    property string text
    signal retry()
    implicitHeight: Math.max(32, message.implicitHeight + 8)

    Text {
        id: message
        textFormat: Text.PlainText
        font.family: Theme.mainFontFamily
        anchors.left: parent.left
        anchors.right: retryButton.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        wrapMode: Text.Wrap
        text: row.text
        font.pixelSize: 13
        color: Theme.serviceError
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }
    TextButton {
        id: retryButton
        objectName: row.objectName.length > 0 ? row.objectName + "Retry" : ""
        font.family: Theme.mainFontFamily
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        text: "重试"
        font.pixelSize: 13
        font.bold: true
        color: Theme.primaryText
        onClicked: row.retry()
    }
}
