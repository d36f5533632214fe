import QtQuick
import QtQuick.Controls
import Vexil.Models

// The current line (opens the line list) and the global-mode row.
Rectangle {
    id: card
    required property HomeModel home
    height: lineButton.height + divider.height + globalRow.height
    radius: Theme.cardRadius
    color: Theme.card
    clip: true

    function focusLine() { lineButton.forceActiveFocus() }

    Rectangle {
        id: lineButton
        objectName: "lineButton"
        width: parent.width
        height: 88
        radius: Theme.cardRadius
        color: card.home.hasLine ? Theme.card : Theme.accent
        activeFocusOnTab: true
        Accessible.role: Accessible.Button
        Accessible.name: card.home.lineAccessibleLabel
        Accessible.onPressAction: card.home.openLines()
        Keys.onReturnPressed: card.home.openLines()
        Keys.onEnterPressed: card.home.openLines()
        Keys.onSpacePressed: card.home.openLines()
        // The card clips: the ring goes just inside its edge.
        FocusRing { anchors.margins: 2; cornerRadius: Theme.cardRadius - 2 }
        // Square off the lower corners where the global row continues the card.
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: Theme.cardRadius; color: parent.color }

        Rectangle {
            id: flagCircle
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            width: 48; height: 48; radius: 24
            color: card.home.hasLine ? Theme.chip : Qt.rgba(1, 1, 1, 0.2)
            Text {
                textFormat: Text.PlainText
                font.family: Theme.mainFontFamily
                anchors.centerIn: parent
                visible: card.home.lineFlag.length > 0
                text: card.home.lineFlag
                font.pixelSize: 26
            }
            Globe {
                anchors.centerIn: parent
                visible: card.home.lineFlag.length === 0
                size: 26
                colour: card.home.hasLine ? Theme.secondaryText : "white"
            }
        }
        Column {
            anchors.left: flagCircle.right
            anchors.leftMargin: 12
            anchors.right: chevron.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            Text {
                textFormat: Text.PlainText
                font.family: Theme.mainFontFamily
                width: parent.width
                text: card.home.hasLine ? card.home.lineName : "选择线路"
                font.pixelSize: card.home.hasLine ? 22 : 18
                font.bold: true
                color: card.home.hasLine ? Theme.primaryText : "white"
                elide: Text.ElideRight
            }
            Row {
                visible: card.home.hasLine && card.home.checkText.length > 0
                spacing: 6
                Spinner { visible: card.home.checkTesting; width: 14; height: 14; colour: Theme.secondaryText }
                Text { textFormat: Text.PlainText; font.family: Theme.mainFontFamily; text: card.home.checkText; font.pixelSize: 13; color: card.home.checkTesting ? Theme.secondaryText : card.home.checkColour }
            }
            Text {
                textFormat: Text.PlainText
                font.family: Theme.mainFontFamily
                visible: card.home.hasLine && card.home.lineDetail.length > 0
                width: parent.width
                text: card.home.lineDetail
                font.pixelSize: 13
                color: Theme.secondaryText
                elide: Text.ElideRight
            }
        }
        Text {
            id: chevron
            textFormat: Text.PlainText
            font.family: Theme.mainFontFamily
            anchors.right: parent.right
            anchors.rightMargin: 16 + nudge
            anchors.verticalCenter: parent.verticalCenter
            property real nudge
            text: "›"
            font.pixelSize: 28
            color: card.home.hasLine ? Theme.muted : "white"
            // Without a line the chevron nudges to invite the first choice.
            SequentialAnimation on nudge {
                running: !card.home.hasLine && !Theme.reducedMotion
                loops: Animation.Infinite
                NumberAnimation { from: 0; to: -4; duration: 300 }
                NumberAnimation { from: -4; to: 0; duration: 300 }
                PauseAnimation { duration: 600 }
                onStopped: chevron.nudge = 0
            }
        }
        MouseArea { anchors.fill: parent; onClicked: card.home.openLines() }
    }

    Rectangle { id: divider; anchors.top: lineButton.bottom; x: 16; width: parent.width - 32; height: 1; color: Theme.divider }

    Item {
        id: globalRow
        anchors.top: divider.bottom
        width: parent.width
        height: globalColumn.implicitHeight + 32
        Column {
            id: globalColumn
            x: 16; y: 16
            width: parent.width - 32 - globalSwitch.width
            spacing: 8
            Row {
                spacing: 8
                Text { textFormat: Text.PlainText; font.family: Theme.mainFontFamily; text: "全局模式"; font.pixelSize: 16; font.bold: true; color: Theme.primaryText }
                Rectangle {
                    width: chipText.implicitWidth + 16; height: 22; radius: 11
                    color: card.home.globalMode ? "#111111" : "#E8FF5C"
                    Text {
                        id: chipText
                        textFormat: Text.PlainText
                        font.family: Theme.mainFontFamily
                        anchors.centerIn: parent
                        text: card.home.globalMode ? "已启动全局模式" : "现在是智能模式"
                        font.pixelSize: 12
                        color: card.home.globalMode ? "white" : "#001650"
                    }
                }
            }
            Text {
                textFormat: Text.PlainText
                font.family: Theme.mainFontFamily
                width: parent.width
                text: "开始全局模式时，国内站/应用全走代理"
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: Theme.secondaryText
            }
        }
        Switch {
            id: globalSwitch
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            checked: card.home.globalMode
            enabled: card.home.switchesEnabled
            Accessible.name: "全局模式"
            onToggled: card.home.setGlobalMode(checked)
        }
    }
}
