import QtQuick

// One commission entry: its status, the invitee, when and what, the amount.
Item {
    id: row
    // {credited, status, email, detail, amount, accessibleLabel}
    property var entry: ({})
    property bool divided: false

    readonly property color creditedColour: "#16A34A"
    readonly property color pendingColour: "#F59E0B"

    height: 64
    Accessible.role: Accessible.StaticText
    Accessible.name: entry.accessibleLabel || ""

    Rectangle {
        visible: row.divided
        width: parent.width
        height: 1
        color: Theme.divider
    }
    Column {
        anchors.left: parent.left
        anchors.right: amountText.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 5
        Row {
            spacing: 8
            Rectangle {
                width: statusText.implicitWidth + 12
                height: 20
                radius: 10
                color: row.entry.credited ? "#DCFCE7" : "#FEF3C7"
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    id: statusText
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    text: row.entry.status || ""
                    font.pixelSize: 11
                    color: row.entry.credited ? row.creditedColour : "#B45309"
                }
            }
            Text {
                textFormat: Text.PlainText
                anchors.verticalCenter: parent.verticalCenter
                text: row.entry.email || ""
                font.pixelSize: 14
                color: Theme.primaryText
            }
        }
        Text {
            textFormat: Text.PlainText
            width: parent.width
            elide: Text.ElideRight
            text: row.entry.detail || ""
            font.pixelSize: 12
            color: Theme.muted
        }
    }
    Text {
        id: amountText
        textFormat: Text.PlainText
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        text: row.entry.amount || ""
        font.pixelSize: 15
        font.bold: true
        color: row.entry.credited ? row.creditedColour : row.pendingColour
    }
}
