import QtQuick
import QtQuick.Controls

// Remaining traffic with a bar; the whole card opens the traffic details.
Rectangle {
    id: card
    height: 176
    radius: Theme.cardRadius
    color: Theme.card
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: home.trafficAccessibleLabel
    Keys.onReturnPressed: home.openTraffic()
    Keys.onSpacePressed: home.openTraffic()

    // The figures count up from 0 whenever they change.
    property real shownRemaining: 0
    property real shownRatio: 0
    Behavior on shownRemaining { NumberAnimation { duration: 600; easing.type: Easing.OutCubic } }
    Behavior on shownRatio { NumberAnimation { duration: 600; easing.type: Easing.OutCubic } }
    function restart() {
        shownRemaining = 0
        shownRatio = 0
        shownRemaining = home.remainingBytes
        shownRatio = home.ratio
    }
    Connections {
        target: home
        function onTrafficChanged() { card.restart() }
    }
    Component.onCompleted: restart()

    MouseArea { anchors.fill: parent; onClicked: home.openTraffic() }

    Text {
        x: 16; y: 16
        text: "流量统计"
        font.pixelSize: 16
        font.bold: true
        color: Theme.primaryText
    }
    Rectangle {
        visible: home.resetOffered
        anchors.right: parent.right
        anchors.rightMargin: 16
        y: 12
        width: resetText.implicitWidth + 24; height: 28; radius: 14
        color: Theme.accent
        Accessible.role: Accessible.Button
        Accessible.name: "重置流量"
        Text { id: resetText; anchors.centerIn: parent; text: "重置流量"; color: "white"; font.pixelSize: 13 }
        MouseArea { anchors.fill: parent; onClicked: home.openTrafficReset() }
    }

    Column {
        x: 16; y: 48
        spacing: 2
        Text { text: "剩余可用"; font.pixelSize: 13; color: Theme.secondaryText }
        Row {
            spacing: 4
            BusyIndicator {
                visible: home.trafficLoading && !home.hasTraffic
                running: visible
                width: 32; height: 32
                Accessible.name: "正在载入流量"
            }
            Text {
                visible: !(home.trafficLoading && !home.hasTraffic)
                text: home.hasTraffic ? home.amount(card.shownRemaining).number : "--"
                font.pixelSize: 36
                font.bold: true
                color: home.remainingIsZero ? Theme.lowRemaining : Theme.primaryText
            }
            Text {
                visible: home.hasTraffic
                anchors.baseline: parent.children[1].baseline
                text: home.amount(card.shownRemaining).unit
                font.pixelSize: 15
                color: Theme.secondaryText
            }
        }
    }
    Column {
        anchors.right: parent.right
        anchors.rightMargin: 16
        y: 56
        spacing: 6
        Text { anchors.right: parent.right; text: home.usedText; font.pixelSize: 13; color: Theme.secondaryText }
        Text { anchors.right: parent.right; text: home.totalText; font.pixelSize: 13; color: Theme.secondaryText }
    }

    Item {
        id: barArea
        x: 16
        y: 118
        width: parent.width - 32
        height: 8
        Rectangle { anchors.fill: parent; radius: 4; color: Theme.track }
        Rectangle {
            width: parent.width * Math.max(0, Math.min(1, card.shownRatio))
            height: parent.height
            radius: 4
            color: card.shownRatio < 0.2 ? Theme.lowRemaining : Theme.accent
        }
        Text {
            // Rides on the end of the fill, kept inside the card.
            width: 36
            horizontalAlignment: Text.AlignHCenter
            x: Math.max(0, Math.min(barArea.width - width, barArea.width * card.shownRatio - width / 2))
            y: -18
            text: "剩余 " + Math.round(card.shownRatio * 100) + "%"
            font.pixelSize: 11
            color: Theme.secondaryText
        }
    }
    Text {
        x: 16
        y: 142
        text: home.nextResetText
        font.pixelSize: 12
        color: Theme.muted
    }
}
