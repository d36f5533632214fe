pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Window
import Vexil.Models

// This billing cycle at a glance: its dates, closing days and three figures.
Rectangle {
    id: card
    required property TrafficModel traffic

    height: column.implicitHeight + 32
    radius: Theme.cardRadius
    color: Theme.card

    Column {
        id: column
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 12
        Item {
            width: parent.width
            height: 32
            Row {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                // A small bars symbol.
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    Accessible.ignored: true
                    Repeater {
                        model: [6, 10, 14]
                        delegate: Rectangle {
                            required property int modelData
                            anchors.bottom: parent.bottom
                            width: 3; height: modelData; radius: 1
                            color: Theme.primary
                        }
                    }
                }
                Text { textFormat: Text.PlainText; text: "本计费周期"; font.pixelSize: 15; font.bold: true; color: Theme.primaryText }
            }
            PillButton {
                objectName: "resetTrafficButton"
                visible: card.traffic.canReset
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: "重置流量"
                filled: true
                onClicked: card.traffic.reset.openSheet()
            }
        }
        Text {
            id: range
            textFormat: Text.PlainText
            objectName: "cycleRange"
            width: parent.width
            // The largest size from 14 to 24 px at which the range fits 90 % of this line.
            readonly property real fitted: card.traffic.rangeTypeSize(text, Theme.fontFamily, width)
            text: card.traffic.rangeText.length > 0 ? card.traffic.rangeText : "—"
            font.family: Theme.fontFamily
            font.bold: true
            font.pointSize: fitted * 72 / (Screen.logicalPixelDensity * 25.4)
            lineHeightMode: Text.FixedHeight
            lineHeight: fitted * 1.25
            color: Theme.primaryText
        }
        Flow {
            width: parent.width
            spacing: 8
            Repeater {
                model: [card.traffic.closingDayChip, card.traffic.nextClosingChip]
                delegate: Rectangle {
                    required property string modelData
                    visible: modelData.length > 0
                    width: chipText.implicitWidth + 20
                    height: 26
                    radius: 13
                    color: Theme.chip
                    Text { id: chipText; textFormat: Text.PlainText; anchors.centerIn: parent; text: parent.modelData; font.pixelSize: 12; color: Theme.secondaryText }
                }
            }
        }
        Row {
            width: parent.width
            Repeater {
                model: [{ label: "实际上行", value: card.traffic.uploadText },
                        { label: "实际下行", value: card.traffic.downloadText },
                        { label: "扣费总计", value: card.traffic.billedText }]
                delegate: Column {
                    required property var modelData
                    width: column.width / 3
                    spacing: 4
                    Accessible.role: Accessible.StaticText
                    Accessible.name: modelData.label + " " + modelData.value
                    Text { textFormat: Text.PlainText; text: parent.modelData.label; font.pixelSize: 12; color: Theme.secondaryText }
                    Text {
                        textFormat: Text.PlainText
                        width: parent.width - 6
                        text: parent.modelData.value
                        font.pixelSize: 17
                        font.bold: true
                        fontSizeMode: Text.HorizontalFit
                        minimumPixelSize: 11
                        color: Theme.primaryText
                    }
                }
            }
        }
    }
}
