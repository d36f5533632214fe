import QtQuick

// The frame both account screens share: top bar with back and version, the
// logo, the title and the row that leads to the other screen.
Rectangle {
    id: frame
    property string title
    property string question
    property string switchText
    default property alias content: fields.data
    signal switchRequested()
    signal backRequested()

    color: "white"

    PageHeader {
        id: header
        showVersion: true
        backConnected: true
        onBackRequested: frame.backRequested()
    }
    Flickable {
        id: form
        FocusScroller { flick: form }
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentHeight: column.implicitHeight + 48
        clip: true
        Column {
            id: column
            x: 24
            width: parent.width - 48
            spacing: 18
            Image {
                anchors.horizontalCenter: parent.horizontalCenter
                source: "images/orba-logo.png"
                width: 72; height: 72
                Accessible.ignored: true
            }
            Text {
                textFormat: Text.PlainText
                text: frame.title
                font.pixelSize: 28
                font.bold: true
                color: "#111111"
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Row {
                spacing: 4
                Text { textFormat: Text.PlainText; text: frame.question; font.pixelSize: 14; color: "#6B7280" }
                TextButton {
                    text: frame.switchText
                    font.pixelSize: 14
                    font.bold: true
                    color: Theme.accent
                    onClicked: frame.switchRequested()
                }
            }
            Column {
                id: fields
                width: parent.width
                spacing: 16
            }
        }
    }
}
