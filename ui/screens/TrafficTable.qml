pragma ComponentBehavior: Bound
import QtQuick

// The cycle's days, newest first: upload, download, multiplier and billed.
Rectangle {
    id: table
    required property var rows

    height: column.implicitHeight + 8
    radius: Theme.cardRadius
    color: Theme.card
    Accessible.role: Accessible.Table
    Accessible.name: "每日流量记录"

    readonly property var widths: [0.13, 0.245, 0.245, 0.13, 0.25]

    Column {
        id: column
        x: 12
        width: parent.width - 24
        Row {
            height: 36
            Repeater {
                model: ["日期", "上行", "下行", "倍率", "总计"]
                delegate: Text {
                    textFormat: Text.PlainText
                    required property string modelData
                    required property int index
                    width: column.width * table.widths[index]
                    height: 36
                    verticalAlignment: Text.AlignVCenter
                    horizontalAlignment: index === 0 ? Text.AlignLeft : Text.AlignRight
                    text: modelData
                    font.pixelSize: 12
                    color: Theme.secondaryText
                }
            }
        }
        Repeater {
            model: table.rows
            delegate: Item {
                id: row
                required property var modelData
                width: column.width
                height: 36
                Accessible.role: Accessible.Row
                Accessible.name: modelData.accessibleLabel
                Rectangle { width: parent.width; height: 1; color: Theme.divider }
                Row {
                    anchors.fill: parent
                    Repeater {
                        model: [row.modelData.dateLabel, row.modelData.upload, row.modelData.download,
                                row.modelData.rate, row.modelData.billed]
                        delegate: Item {
                            id: cell
                            required property string modelData
                            required property int index
                            readonly property bool rateCell: index === 3
                            width: column.width * table.widths[index]
                            height: 36
                            Rectangle {
                                visible: cell.rateCell && row.modelData.highlighted
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                width: value.implicitWidth + 10
                                height: 20
                                radius: 10
                                color: "#FDECEF"
                            }
                            Text {
                                id: value
                                textFormat: Text.PlainText
                                anchors.right: cell.index === 0 ? undefined : parent.right
                                anchors.rightMargin: cell.rateCell && row.modelData.highlighted ? 5 : 0
                                anchors.verticalCenter: parent.verticalCenter
                                text: cell.modelData
                                font.pixelSize: 12
                                font.bold: cell.rateCell && row.modelData.highlighted
                                color: cell.rateCell && row.modelData.highlighted ? Theme.primary : Theme.primaryText
                            }
                        }
                    }
                }
            }
        }
    }
}
