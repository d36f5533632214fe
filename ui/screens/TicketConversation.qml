pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls

// One ticket as a chat: the messages oldest first, then the reply bar, or
// the line that says the ticket is closed.
Item {
    id: view
    required property var detail
    // Where the keys go when the reply bar goes away under them.
    property Item fallbackFocus: null
    // The keys start in the reply bar once the ticket is there and open.
    property bool replyFocused: false
    function focusReply() {
        if (!replyFocused && field.visible) {
            replyFocused = true
            field.forceActiveFocus()
        }
    }
    Component.onCompleted: focusReply()

    Spinner {
        anchors.centerIn: parent
        visible: view.detail.loading && !view.detail.hasDetail && view.detail.error.length === 0
        width: 28; height: 28
        label: "正在加载工单详情"
    }
    ErrorRow {
        objectName: "ticketDetailError"
        visible: view.detail.error.length > 0 && !view.detail.hasDetail
        x: 16
        y: 16
        width: parent.width - 32
        text: view.detail.error
        onRetry: view.detail.retry()
    }

    ListView {
        id: messages
        objectName: "ticketMessages"
        visible: view.detail.hasDetail
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: footer.top
        clip: true
        spacing: 14
        topMargin: 12
        bottomMargin: 12
        model: view.detail.messages
        Accessible.role: Accessible.List
        Accessible.name: "工单消息"
        // A new message scrolls into view, gently.
        onCountChanged: endLater.restart()
        function scrollToEnd() {
            const target = Math.max(originY - topMargin, originY + contentHeight + bottomMargin - height)
            if (Theme.reducedMotion) {
                contentY = target
                return
            }
            endScroll.to = target
            endScroll.restart()
        }
        Timer { id: endLater; interval: 0; onTriggered: messages.scrollToEnd() }
        NumberAnimation { id: endScroll; target: messages; property: "contentY"; duration: 250; easing.type: Easing.OutCubic }

        delegate: Item {
            id: message
            required property var modelData
            width: messages.width
            height: bubbleColumn.implicitHeight
            Accessible.role: Accessible.ListItem
            Accessible.name: modelData.header + "，" + modelData.text
            Rectangle {
                id: avatar
                visible: !message.modelData.mine
                x: 16
                width: 32; height: 32; radius: 16
                color: Theme.primary
                Text { textFormat: Text.PlainText; anchors.centerIn: parent; text: "客"; color: "white"; font.pixelSize: 14; font.bold: true }
            }
            Column {
                id: bubbleColumn
                spacing: 4
                width: Math.min(message.width * 0.72, Math.max(bubbleText.implicitWidth + 24, headerText.implicitWidth))
                x: message.modelData.mine ? message.width - width - 16 : avatar.x + avatar.width + 8
                Text {
                    id: headerText
                    textFormat: Text.PlainText
                    anchors.right: message.modelData.mine ? parent.right : undefined
                    text: message.modelData.header
                    font.pixelSize: 11
                    color: Theme.muted
                }
                Rectangle {
                    anchors.right: message.modelData.mine ? parent.right : undefined
                    width: Math.min(parent.width, bubbleText.implicitWidth + 24)
                    height: bubbleText.implicitHeight + 18
                    radius: 14
                    color: message.modelData.mine ? Theme.primary : Theme.card
                    Text {
                        id: bubbleText
                        textFormat: Text.PlainText
                        x: 12
                        y: 9
                        width: Math.min(implicitWidth, message.width * 0.72 - 24)
                        text: message.modelData.text
                        wrapMode: Text.Wrap
                        font.pixelSize: 15
                        color: message.modelData.mine ? "white" : Theme.primaryText
                    }
                }
            }
        }
    }
    PullIndicator {
        flick: messages
        overlay: true
        restY: messages.originY - messages.topMargin
        refreshing: view.detail.refreshing
        announcement: "正在刷新客服支持内容"
        onRefreshRequested: view.detail.refresh()
    }
    Text {
        textFormat: Text.PlainText
        visible: view.detail.hasDetail && messages.count === 0
        anchors.centerIn: messages
        text: "暂无消息"
        font.pixelSize: 15
        color: Theme.secondaryText
    }

    Rectangle {
        id: footer
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: !view.detail.hasDetail ? 0 : (view.detail.open ? field.height + 20 : 48)
        color: Theme.card
        visible: view.detail.hasDetail
        Text {
            textFormat: Text.PlainText
            visible: !view.detail.open
            anchors.centerIn: parent
            text: "工单已完结，无法继续回复"
            font.pixelSize: 13
            color: Theme.secondaryText
        }
        TextArea {
            id: field
            textFormat: TextEdit.PlainText
            objectName: "replyField"
            visible: view.detail.open
            onVisibleChanged: view.focusReply()
            x: 12
            y: 10
            width: parent.width - 24 - send.width - 10
            // One line high to start, growing with the text up to 106 px.
            height: Math.max(46, Math.min(106, implicitHeight))
            wrapMode: TextEdit.Wrap
            font.pixelSize: 15
            placeholderText: "输入消息…"
            Accessible.name: "输入消息"
            // Several lines, but Tab moves on to the send button and back.
            activeFocusOnTab: true
            Keys.onTabPressed: nextItemInFocusChain(true).forceActiveFocus()
            Keys.onBacktabPressed: nextItemInFocusChain(false).forceActiveFocus()
            background: Rectangle { radius: 12; color: Theme.pageBackground; border.width: field.activeFocus ? 2 : 0; border.color: Theme.focusRing }
            readonly property bool canSend: !view.detail.sending && text.trim().length > 0
            function sendNow() {
                if (!canSend)
                    return
                const typed = text
                text = ""
                view.detail.send(typed)
            }
            Connections {
                target: view.detail
                function onReplyRefused(refused) {
                    if (field.text.length === 0)
                        field.text = refused
                }
            }
            Keys.onPressed: event => {
                if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                        && !(event.modifiers & Qt.ShiftModifier)) {
                    event.accepted = true
                    if (!event.isAutoRepeat && !field.inputMethodComposing)
                        field.sendNow()
                }
            }
        }
        Rectangle {
            id: send
            objectName: "replySend"
            visible: view.detail.open
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.bottom: field.bottom
            width: 64; height: 46; radius: 12
            color: field.canSend ? Theme.primary : Theme.muted
            activeFocusOnTab: true
            Accessible.role: Accessible.Button
            Accessible.name: view.detail.sending ? "正在发送" : "发送"
            Accessible.onPressAction: field.sendNow()
            Keys.onReturnPressed: field.sendNow()
            Keys.onEnterPressed: field.sendNow()
            Keys.onSpacePressed: field.sendNow()
            FocusRing { cornerRadius: 12 }
            Text { textFormat: Text.PlainText; visible: !view.detail.sending; anchors.centerIn: parent; text: "发送"; color: "white"; font.pixelSize: 15; font.bold: true }
            Spinner { visible: view.detail.sending; anchors.centerIn: parent; width: 20; height: 20; colour: "white"; label: "正在发送" }
            MouseArea { anchors.fill: parent; onClicked: field.sendNow() }
        }
    }

    ConfirmDialog {
        objectName: "closeTicketDialog"
        fallbackFocus: view.fallbackFocus
        shown: view.detail.closeDialogShown
        title: "确认完结工单？"
        text: "完结后将无法继续回复，确定要完结此工单吗？"
        rejectText: "取消"
        acceptText: "确认完结"
        busyText: "正在完结工单"
        busy: view.detail.closing
        onAccepted: view.detail.confirmClose()
        onRejected: view.detail.dismissClose()
    }

    AppToast {
        objectName: "ticketDetailToast"
        text: view.detail.toast.message
        urgent: view.detail.toast.tone === "error"
    }
}
