import QtQuick

// One order of the list: what, how much, when, and where it stands.
Rectangle {
    id: card
    required property var order
    signal open()

    height: 84
    radius: Theme.cardRadius
    color: area.pressed ? Theme.chip : Theme.card
    border.width: activeFocus ? 2 : 0
    border.color: Theme.accent
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: order.accessibleLabel
    Accessible.onPressAction: open()
    Keys.onReturnPressed: open()
    Keys.onEnterPressed: open()
    Keys.onSpacePressed: open()

    Image {
        id: icon
        x: 16
        anchors.verticalCenter: parent.verticalCenter
        width: 24; height: 24
        sourceSize.width: 48
        sourceSize.height: 48
        source: "images/menu-orders.svg"
        Accessible.ignored: true
    }
    Column {
        anchors.left: icon.right
        anchors.leftMargin: 12
        anchors.right: status.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        Text {
            textFormat: Text.PlainText
            width: parent.width
            text: card.order.title
            elide: Text.ElideRight
            font.pixelSize: 15
            font.bold: true
            color: Theme.primaryText
        }
        Text { textFormat: Text.PlainText; text: card.order.amount; font.pixelSize: 14; color: Theme.primary }
        Text { textFormat: Text.PlainText; text: card.order.date; font.pixelSize: 12; color: Theme.secondaryText }
    }
    Text {
        id: status
        textFormat: Text.PlainText
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        text: card.order.status
        font.pixelSize: 13
        color: card.order.status === "待支付" ? Theme.primary
             : card.order.status === "已完成" ? Theme.serviceRunning : Theme.muted
    }
    MouseArea { id: area; anchors.fill: parent; onClicked: card.open() }
}
