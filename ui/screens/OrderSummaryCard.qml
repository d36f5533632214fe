pragma ComponentBehavior: Bound
import QtQuick

// What the order costs: its amounts above a divider, what is left to pay below.
Rectangle {
    id: card
    property string title
    property var rows: []
    property string total

    height: column.implicitHeight + 28
    radius: 12
    color: Theme.pageBackground
    Accessible.role: Accessible.Grouping
    Accessible.name: "订单信息"
    Column {
        id: column
        x: 14; y: 14
        width: parent.width - 28
        spacing: 8
        Text { textFormat: Text.PlainText; text: "订单信息"; font.pixelSize: 12; color: Theme.secondaryText }
        Text {
            textFormat: Text.PlainText
            width: parent.width
            text: card.title
            font.pixelSize: 16
            font.bold: true
            color: Theme.primaryText
            wrapMode: Text.Wrap
        }
        Repeater {
            model: card.rows
            delegate: Item {
                required property var modelData
                width: column.width
                height: 22
                Text { textFormat: Text.PlainText; text: parent.modelData.label; font.pixelSize: 14; color: Theme.secondaryText }
                Text { textFormat: Text.PlainText; anchors.right: parent.right; text: parent.modelData.amount; font.pixelSize: 14; color: Theme.primaryText }
            }
        }
        Rectangle { width: parent.width; height: 1; color: Theme.divider }
        Item {
            width: parent.width
            height: 26
            Text { textFormat: Text.PlainText; text: "支付"; font.pixelSize: 15; font.bold: true; color: Theme.primaryText }
            Text {
                textFormat: Text.PlainText
                objectName: "summaryTotal"
                anchors.right: parent.right
                text: card.total
                font.pixelSize: 17
                font.bold: true
                color: Theme.primary
            }
        }
    }
}
