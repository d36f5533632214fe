import QtQuick

// One ticket of the list: its state, subject and last reply.
Rectangle {
    id: card
    required property var ticket
    signal open()

    height: 76
    radius: Theme.cardRadius
    color: area.pressed ? Theme.chip : Theme.card
    border.width: activeFocus ? 2 : 0
    border.color: Theme.accent
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: ticket.accessibleLabel
    Accessible.onPressAction: open()
    Keys.onReturnPressed: open()
    Keys.onEnterPressed: open()
    Keys.onSpacePressed: open()

    Column {
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.right: chevron.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        Row {
            width: parent.width
            spacing: 8
            Rectangle {
                id: chip
                width: statusText.implicitWidth + 14
                height: 20
                radius: 10
                color: card.ticket.open ? "#E8F5E9" : Theme.chip
                Accessible.role: Accessible.StaticText
                Accessible.name: "工单状态：" + card.ticket.statusLabel
                Text {
                    id: statusText
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    text: card.ticket.statusLabel
                    font.pixelSize: 11
                    color: card.ticket.open ? Theme.serviceRunning : Theme.secondaryText
                }
            }
            Text {
                textFormat: Text.PlainText
                width: parent.width - chip.width - parent.spacing
                text: card.ticket.subject
                elide: Text.ElideRight
                font.pixelSize: 15
                font.bold: true
                color: Theme.primaryText
            }
        }
        Text {
            textFormat: Text.PlainText
            text: "最后回复 · " + card.ticket.lastReply
            font.pixelSize: 12
            color: Theme.secondaryText
        }
    }
    Text {
        id: chevron
        textFormat: Text.PlainText
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        text: "›"
        font.pixelSize: 24
        color: Theme.muted
        Accessible.name: "查看"
    }
    MouseArea { id: area; anchors.fill: parent; onClicked: card.open() }
}
