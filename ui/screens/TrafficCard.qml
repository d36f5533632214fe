import QtQuick
import QtQuick.Controls
import Vexil.Models

// Remaining traffic with a bar; the whole card opens the traffic details.
Rectangle {
    id: card
    required property HomeModel home
    height: nextReset.y + nextReset.height + 16
    radius: Theme.cardRadius
    color: Theme.card
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: card.home.trafficAccessibleLabel
    Accessible.onPressAction: card.home.openTraffic()
    Keys.onReturnPressed: card.home.openTraffic()
    Keys.onEnterPressed: card.home.openTraffic()
    Keys.onSpacePressed: card.home.openTraffic()
    FocusRing { cornerRadius: card.radius }

    // The figures count up from 0 whenever they change.
    property real shownRemaining: 0
    property real shownRatio: 0
    ParallelAnimation {
        id: countUp
        NumberAnimation {
            id: remainingUp
            target: card; property: "shownRemaining"; from: 0
            duration: 600; easing.type: Easing.OutCubic
        }
        NumberAnimation {
            id: ratioUp
            target: card; property: "shownRatio"; from: 0
            duration: 600; easing.type: Easing.OutCubic
        }
    }
    function restart() {
        countUp.stop()
        if (Theme.reducedMotion) {
            card.shownRemaining = card.home.remainingBytes
            card.shownRatio = card.home.ratio
            return
        }
        remainingUp.to = card.home.remainingBytes
        ratioUp.to = card.home.ratio
        countUp.start()
    }
    Connections {
        target: card.home
        function onTrafficChanged() { card.restart() }
    }
    Component.onCompleted: restart()

    MouseArea { anchors.fill: parent; onClicked: card.home.openTraffic() }

    Text {
        textFormat: Text.PlainText
        font.family: Theme.mainFontFamily
        x: 16; y: 16
        text: "流量统计"
        font.pixelSize: 16
        font.bold: true
        color: Theme.primaryText
    }
    Rectangle {
        objectName: "trafficResetButton"
        visible: card.home.resetOffered
        anchors.right: parent.right
        anchors.rightMargin: 16
        y: 12
        width: resetText.implicitWidth + 24; height: 28; radius: 14
        color: Theme.accent
        border.width: activeFocus ? 2 : 0
        border.color: Theme.primaryText
        activeFocusOnTab: true
        Accessible.role: Accessible.Button
        Accessible.name: "重置流量"
        Accessible.onPressAction: card.home.openTrafficReset()
        Keys.onReturnPressed: card.home.openTrafficReset()
        Keys.onEnterPressed: card.home.openTrafficReset()
        Keys.onSpacePressed: card.home.openTrafficReset()
        Text { id: resetText; textFormat: Text.PlainText; font.family: Theme.mainFontFamily; anchors.centerIn: parent; text: "重置流量"; color: "white"; font.pixelSize: 13 }
        MouseArea { anchors.fill: parent; onClicked: card.home.openTrafficReset() }
    }

    Column {
        id: amounts
        x: 16; y: 48
        spacing: 2
        Text { textFormat: Text.PlainText; font.family: Theme.mainFontFamily; text: "剩余可用"; font.pixelSize: 13; color: Theme.secondaryText }
        Row {
            spacing: 4
            Spinner {
                visible: card.home.trafficLoading && !card.home.hasTraffic
                width: 28; height: 28
                label: "正在载入流量"
            }
            Text {
                textFormat: Text.PlainText
                font.family: Theme.mainFontFamily
                visible: !(card.home.trafficLoading && !card.home.hasTraffic)
                text: card.home.hasTraffic ? card.home.amountNumber(card.shownRemaining) : "--"
                font.pixelSize: 36
                font.bold: true
                color: card.home.remainingIsZero ? Theme.lowRemaining : Theme.primaryText
            }
            Text {
                textFormat: Text.PlainText
                font.family: Theme.mainFontFamily
                visible: card.home.hasTraffic
                anchors.baseline: parent.children[1].baseline
                text: card.home.amountUnit(card.shownRemaining)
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
        Text { textFormat: Text.PlainText; font.family: Theme.mainFontFamily; anchors.right: parent.right; text: card.home.usedText; font.pixelSize: 13; color: Theme.secondaryText }
        Text { textFormat: Text.PlainText; font.family: Theme.mainFontFamily; anchors.right: parent.right; text: card.home.totalText; font.pixelSize: 13; color: Theme.secondaryText }
    }

    Item {
        id: barArea
        x: 16
        // Under the amounts with room for the percent label above the bar.
        anchors.top: amounts.bottom
        anchors.topMargin: 26
        width: parent.width - 32
        height: 8
        Rectangle { anchors.fill: parent; radius: 4; color: Theme.track }
        Rectangle {
            width: parent.width * Math.max(0, Math.min(1, card.shownRatio))
            height: parent.height
            radius: 4
            color: card.home.barColour(card.shownRatio)
        }
        Text {
            textFormat: Text.PlainText
            font.family: Theme.mainFontFamily
            // Rides on the end of the fill, kept inside the card.
            width: 36
            horizontalAlignment: Text.AlignHCenter
            x: Math.max(0, Math.min(barArea.width - width, barArea.width * card.shownRatio - width / 2))
            y: -18
            text: card.home.percentLabel(card.shownRatio)
            font.pixelSize: 11
            color: Theme.secondaryText
        }
    }
    Text {
        id: nextReset
        textFormat: Text.PlainText
        font.family: Theme.mainFontFamily
        x: 16
        anchors.top: barArea.bottom
        anchors.topMargin: 12
        text: card.home.nextResetText
        font.pixelSize: 12
        color: Theme.muted
    }
}
