pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Shapes
import Vexil.Models

// The line list: the user's addresses, the tag bar, the lines with their
// check results; picking one switches to it and returns to the main screen.
Rectangle {
    id: screen
    color: "white"
    focus: true
    clip: true

    readonly property color primaryText: "#262626"
    readonly property color secondaryText: "#8e8e93"
    readonly property color black: "#111111"

    Keys.onEscapePressed: lines.close()
    // The user came to pick a line: the keys start in the list, at the chosen one.
    Component.onCompleted: list.forceActiveFocus()
    // Made with the list and gone with it.
    LinesModel { id: lines }

    // ---- Top bar ---------------------------------------------------------------
    Item {
        id: topBar
        width: parent.width
        height: 56

        Text {
            textFormat: Text.PlainText
            anchors.left: parent.left
            anchors.leftMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            text: "选择线路"
            font.pixelSize: 18
            font.bold: true
            color: screen.primaryText
        }

        Row {
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8

            Rectangle {
                id: checkControl
                objectName: "checkLinesButton"
                readonly property bool testing: lines.urlChecking
                height: 34
                width: checkRow.implicitWidth + 24
                radius: 17
                color: testing ? screen.black : "#F2F2F4"
                opacity: lines.canCheck || testing ? 1 : 0.5
                activeFocusOnTab: true
                Accessible.role: Accessible.Button
                Accessible.name: testing ? "正在检测线路" : "检测线路"
                Accessible.description: lines.engineRunning ? "" : "检测时会临时连接已选线路"
                Accessible.onPressAction: lines.checkLines()
                Keys.onReturnPressed: lines.checkLines()
                Keys.onEnterPressed: lines.checkLines()
                Keys.onSpacePressed: lines.checkLines()
                FocusRing { cornerRadius: 17 }

                Row {
                    id: checkRow
                    anchors.centerIn: parent
                    spacing: 6
                    Spinner {
                        visible: checkControl.testing
                        width: 16; height: 16
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    // A speed gauge: an open arc and its needle.
                    Shape {
                        visible: !checkControl.testing
                        width: 16; height: 16
                        anchors.verticalCenter: parent.verticalCenter
                        ShapePath {
                            strokeWidth: 1.6; strokeColor: screen.black; fillColor: "transparent"
                            capStyle: ShapePath.RoundCap
                            PathAngleArc { centerX: 8; centerY: 9; radiusX: 7; radiusY: 7; startAngle: 150; sweepAngle: 240 }
                        }
                        ShapePath {
                            strokeWidth: 1.6; strokeColor: screen.black; fillColor: "transparent"
                            capStyle: ShapePath.RoundCap
                            startX: 8; startY: 9
                            PathLine { x: 12; y: 5 }
                        }
                    }
                    Text {
                        textFormat: Text.PlainText
                        text: checkControl.testing ? "正在检测线路" : "检测线路"
                        font.pixelSize: 13
                        color: checkControl.testing ? "white" : screen.black
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                MouseArea {
                    id: checkArea
                    anchors.fill: parent
                    hoverEnabled: true
                    enabled: lines.canCheck
                    onClicked: lines.checkLines()
                }
                ToolTip.visible: checkArea.containsMouse && !lines.engineRunning
                ToolTip.text: "检测时会临时连接已选线路"
            }

            Rectangle {
                objectName: "checkTcpButton"
                readonly property bool testing: lines.checking && !lines.urlChecking
                height: 34
                width: tcpLabel.implicitWidth + 20
                radius: 17
                color: "#F2F2F4"
                opacity: lines.canCheck || testing ? 1 : 0.5
                activeFocusOnTab: true
                Accessible.role: Accessible.Button
                Accessible.name: "TCP 检测"
                Accessible.onPressAction: lines.checkTcp()
                Keys.onReturnPressed: lines.checkTcp()
                Keys.onEnterPressed: lines.checkTcp()
                Keys.onSpacePressed: lines.checkTcp()
                FocusRing { cornerRadius: 17 }
                Text {
                    id: tcpLabel
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    text: "TCP 检测"
                    font.pixelSize: 13
                    color: screen.black
                }
                MouseArea { anchors.fill: parent; enabled: lines.canCheck; onClicked: lines.checkTcp() }
            }

            Rectangle {
                width: 34; height: 34; radius: 17
                color: closeArea.pressed ? "#E5E5EA" : "transparent"
                activeFocusOnTab: true
                Accessible.role: Accessible.Button
                Accessible.name: "关闭"
                Accessible.onPressAction: lines.close()
                Keys.onReturnPressed: lines.close()
                Keys.onEnterPressed: lines.close()
                Keys.onSpacePressed: lines.close()
                FocusRing { cornerRadius: 17 }
                Text { textFormat: Text.PlainText; anchors.centerIn: parent; text: "✕"; font.pixelSize: 16; color: screen.black }
                MouseArea { id: closeArea; anchors.fill: parent; onClicked: lines.close() }
            }
        }
    }

    // ---- Body: exactly one of the states ------------------------------------------
    Item {
        id: body
        anchors.top: topBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width

        Column {
            anchors.centerIn: parent
            width: parent.width - 48
            spacing: 16
            visible: lines.bodyState !== "lines"

            Spinner {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: lines.bodyState === "loading"
                width: 48; height: 48
                label: "正在载入线路"
            }
            Text {
                textFormat: Text.PlainText
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                font.pixelSize: 15
                color: lines.bodyState === "error" ? screen.primaryText : screen.secondaryText
                text: lines.bodyText
            }
            Rectangle {
                visible: lines.bodyActionText.length > 0
                anchors.horizontalCenter: parent.horizontalCenter
                width: actionLabel.implicitWidth + 40
                height: 40
                radius: 20
                color: screen.black
                border.width: activeFocus ? 2 : 0
                border.color: Theme.focusRing
                activeFocusOnTab: true
                Accessible.role: Accessible.Button
                Accessible.name: lines.bodyActionText
                Accessible.onPressAction: lines.bodyAction()
                Keys.onReturnPressed: lines.bodyAction()
                Keys.onEnterPressed: lines.bodyAction()
                Keys.onSpacePressed: lines.bodyAction()
                Text { id: actionLabel; textFormat: Text.PlainText; anchors.centerIn: parent; text: lines.bodyActionText; color: "white"; font.pixelSize: 14 }
                MouseArea { anchors.fill: parent; onClicked: lines.bodyAction() }
            }
        }

        Item {
            anchors.fill: parent
            visible: lines.bodyState === "lines"

            // The user's own addresses, as seen from outside.
            Column {
                id: addresses
                x: 20
                width: parent.width - 40
                topPadding: 4
                bottomPadding: 8
                Repeater {
                    model: [
                        { label: "IPv4", value: lines.ipv4, text: lines.ipv4Text },
                        { label: "IPv6", value: lines.ipv6, text: lines.ipv6Text }
                    ]
                    Row {
                        id: addressRow
                        required property var modelData
                        spacing: 12
                        height: 24
                        Text {
                            textFormat: Text.PlainText
                            width: 40
                            text: addressRow.modelData.label
                            font.pixelSize: 13
                            font.bold: true
                            color: screen.primaryText
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            textFormat: Text.PlainText
                            anchors.verticalCenter: parent.verticalCenter
                            font.pixelSize: 13
                            text: addressRow.modelData.text
                            color: addressRow.modelData.value.length > 0 ? screen.primaryText : screen.secondaryText
                        }
                    }
                }
            }

            // The tags; choosing one shows only its lines, ordered by country.
            ListView {
                id: tagBar
                objectName: "tagBar"
                anchors.top: addresses.bottom
                x: 12
                width: parent.width - 24
                height: 40
                orientation: ListView.Horizontal
                spacing: 8
                clip: true
                model: lines.tags
                currentIndex: lines.tagIndex
                activeFocusOnTab: true
                keyNavigationEnabled: false
                Accessible.role: Accessible.PageTabList
                function pick(i) {
                    lines.selectTag(i)
                    positionViewAtIndex(i, ListView.Contain)
                }
                Keys.onLeftPressed: pick((lines.tagIndex - 1 + count) % count)
                Keys.onRightPressed: pick((lines.tagIndex + 1) % count)
                Keys.onPressed: (event) => {
                    if (event.key === Qt.Key_Home) { pick(0); event.accepted = true }
                    else if (event.key === Qt.Key_End) { pick(count - 1); event.accepted = true }
                }
                delegate: Rectangle {
                    required property int index
                    required property string modelData
                    readonly property bool selected: index === lines.tagIndex
                    y: (tagBar.height - height) / 2
                    height: 30
                    width: tagText.implicitWidth + 24
                    radius: 15
                    color: selected ? screen.black : "#F2F2F4"
                    border.width: selected && tagBar.activeFocus ? 2 : 0
                    border.color: Theme.focusRing
                    Accessible.role: Accessible.PageTab
                    Accessible.name: modelData
                    Accessible.selected: selected
                    Accessible.onPressAction: tagBar.pick(index)
                    Text {
                        id: tagText
                        textFormat: Text.PlainText
                        anchors.centerIn: parent
                        text: parent.modelData
                        font.pixelSize: 13
                        color: parent.selected ? "white" : screen.primaryText
                    }
                    MouseArea { anchors.fill: parent; onClicked: tagBar.pick(parent.index) }
                }
            }

            // Pull to refresh: half the drag, at most 80 px; released at 80 it refreshes.
            Item {
                id: pullIndicator
                anchors.top: tagBar.bottom
                width: parent.width
                height: list.pull
                clip: true
                Spinner {
                    anchors.centerIn: parent
                    visible: list.pull > 0
                    width: 24; height: 24
                }
            }

            ListView {
                id: list
                objectName: "lineList"
                anchors.top: pullIndicator.bottom
                anchors.bottom: parent.bottom
                width: parent.width
                clip: true
                model: lines.rows
                activeFocusOnTab: true
                keyNavigationEnabled: true
                highlightFollowsCurrentItem: true
                boundsBehavior: Flickable.DragOverBounds
                Accessible.role: Accessible.List

                property real dragPull: 0
                property bool pullArmed: false
                readonly property real pull: lines.refreshing ? 80 : dragPull
                property bool positioned: false

                onDragStarted: pullArmed = atYBeginning && !lines.loading && !lines.checking && !lines.refreshing
                onContentYChanged: {
                    if (dragging && pullArmed)
                        dragPull = Math.min(80, Math.max(0, originY - contentY) / 2)
                }
                onDragEnded: {
                    if (pullArmed && dragPull >= 80)
                        lines.refresh()
                    pullArmed = false
                    dragPull = 0
                }

                function showChosen() {
                    if (lines.chosenIndex >= 0) {
                        currentIndex = lines.chosenIndex
                        positionViewAtIndex(lines.chosenIndex, ListView.Center)
                    }
                }
                // Once the rows of the new tag are laid out.
                Timer { id: centreChosen; interval: 0; onTriggered: list.showChosen() }
                onCountChanged: {
                    if (!positioned && count > 0) { positioned = true; centreChosen.restart() }
                    if (activeFocus && currentIndex < 0 && count > 0)
                        currentIndex = 0
                }
                Connections {
                    target: lines
                    function onTagChanged() { centreChosen.restart() }
                }

                // With no line chosen yet the keys still point at a row: the first.
                onActiveFocusChanged: {
                    if (activeFocus && currentIndex < 0 && count > 0)
                        currentIndex = 0
                    if (activeFocus && currentItem)
                        currentItem.forceActiveFocus()
                }
                // The row takes the keys itself, so assistive technology reads it.
                onCurrentItemChanged: if (activeFocus && currentItem) currentItem.forceActiveFocus()
                Keys.onReturnPressed: lines.choose(currentIndex)
                Keys.onEnterPressed: lines.choose(currentIndex)
                Keys.onSpacePressed: lines.choose(currentIndex)
                Keys.onPressed: (event) => {
                    if (event.key === Qt.Key_Home) { currentIndex = 0; event.accepted = true }
                    else if (event.key === Qt.Key_End) { currentIndex = count - 1; event.accepted = true }
                }

                delegate: LineRow {
                    width: list.width
                    onPicked: lines.choose(index)
                }
            }
        }
    }

    // ---- Toast ----------------------------------------------------------------------------
    Rectangle {
        id: toast
        objectName: "linesToast"
        visible: lines.toastText.length > 0
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: Math.min(parent.width - 32, toastLabel.implicitWidth + 72)
        height: Math.max(44, toastLabel.implicitHeight + 20)
        radius: 12
        color: "#E6111111"
        z: 10
        Accessible.role: Accessible.AlertMessage
        Accessible.name: lines.toastText
        Text {
            id: toastLabel
            textFormat: Text.PlainText
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.right: toastClose.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: lines.toastText
            color: "white"
            font.pixelSize: 14
            wrapMode: Text.Wrap
        }
        Rectangle {
            id: toastClose
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            width: 28; height: 28; radius: 14
            color: "transparent"
            activeFocusOnTab: true
            Accessible.role: Accessible.Button
            Accessible.name: "关闭提示"
            Accessible.onPressAction: lines.dismissToast()
            Keys.onReturnPressed: lines.dismissToast()
            Keys.onEnterPressed: lines.dismissToast()
            Keys.onSpacePressed: lines.dismissToast()
            FocusRing { cornerRadius: 14 }
            Text { textFormat: Text.PlainText; anchors.centerIn: parent; text: "✕"; color: "white"; font.pixelSize: 13 }
            MouseArea { anchors.fill: parent; onClicked: lines.dismissToast() }
        }
    }

    // ---- IPv6 dialog --------------------------------------------------------------------------
    Popup {
        id: ipv6Dialog
        objectName: "ipv6Dialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(320, screen.width - 48)
        modal: true
        focus: true
        visible: lines.ipv6PromptOpen
        closePolicy: Popup.CloseOnEscape
        onClosed: lines.cancelIpv6()
        padding: 20
        background: Rectangle { radius: 14; color: "white" }

        Column {
            width: parent.width
            spacing: 14
            Accessible.role: Accessible.Dialog
            Accessible.name: "当前网络没有 IPv6"
            Text {
                textFormat: Text.PlainText
                width: parent.width
                text: "当前网络没有 IPv6"
                font.pixelSize: 17
                font.bold: true
                color: screen.primaryText
                wrapMode: Text.Wrap
            }
            Text {
                textFormat: Text.PlainText
                width: parent.width
                text: "检测到您当前的网络没有 IPv6。您可以致电宽带运营商申请分配 IPv6，一般当天即可开通。是否仍要继续选择这条 IPv6 线路？"
                font.pixelSize: 14
                color: screen.secondaryText
                wrapMode: Text.Wrap
            }
            Row {
                anchors.right: parent.right
                spacing: 10
                Button {
                    text: "取消"
                    onClicked: lines.cancelIpv6()
                }
                Button {
                    text: "继续选择"
                    highlighted: true
                    onClicked: lines.confirmIpv6()
                }
            }
        }
    }
}
