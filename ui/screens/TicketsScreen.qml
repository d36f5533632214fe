pragma ComponentBehavior: Bound
import QtQuick
import Vexil.Models

// "/tickets": the support tickets, the sheet that writes a new one, and one
// ticket as a conversation.
Rectangle {
    id: screen
    color: Theme.pageBackground

    readonly property TicketsModel tickets: TicketsModel {}
    readonly property var detail: tickets.detail

    // The keys start on the first control, where a screen reader starts reading.
    Component.onCompleted: header.focusBack()

    PageHeader {
        id: header
        title: screen.detail ? screen.detail.title : "客服支持"
        backConnected: true
        onBackRequested: screen.detail ? screen.tickets.leaveTicket() : screen.tickets.back()
        TextButton {
            objectName: "closeTicketAction"
            visible: screen.detail !== null && screen.detail.open
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            text: "完结"
            font.pixelSize: 15
            color: Theme.primary
            onClicked: screen.detail.askClose()
        }
    }

    // ---- The list ----
    Flickable {
        id: list
        FocusScroller { flick: list }
        objectName: "ticketsList"
        visible: screen.detail === null
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: content.implicitHeight + 32
        clip: true

        PullIndicator {
            flick: list
            refreshing: screen.tickets.refreshing
            announcement: "正在刷新客服支持内容"
            onRefreshRequested: screen.tickets.refresh()
        }

        Column {
            id: content
            x: 16
            y: 8
            width: parent.width - 32
            spacing: 12
            Spinner {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: screen.tickets.loading && !screen.tickets.hasTickets && screen.tickets.error.length === 0
                width: 28; height: 28
                label: "正在加载客服支持"
            }
            ErrorRow {
                objectName: "ticketsError"
                visible: screen.tickets.error.length > 0
                width: parent.width
                text: screen.tickets.error
                onRetry: screen.tickets.retry()
            }
            Column {
                visible: screen.tickets.error.length === 0
                width: parent.width
                spacing: 12
                Rectangle {
                    objectName: "newTicketCard"
                    visible: screen.tickets.createCardShown
                    width: parent.width
                    height: 64
                    radius: Theme.cardRadius
                    color: newArea.pressed ? Theme.chip : Theme.card
                    border.width: activeFocus ? 2 : 0
                    border.color: Theme.accent
                    activeFocusOnTab: true
                    Accessible.role: Accessible.Button
                    Accessible.name: "新增聊天"
                    Accessible.onPressAction: screen.tickets.openCreate()
                    Keys.onReturnPressed: screen.tickets.openCreate()
                    Keys.onSpacePressed: screen.tickets.openCreate()
                    Row {
                        anchors.centerIn: parent
                        spacing: 8
                        Text { textFormat: Text.PlainText; text: "+"; font.pixelSize: 22; color: Theme.primary }
                        Text { textFormat: Text.PlainText; anchors.verticalCenter: parent.verticalCenter; text: "新增聊天"; font.pixelSize: 16; font.bold: true; color: Theme.primaryText }
                    }
                    MouseArea { id: newArea; anchors.fill: parent; onClicked: screen.tickets.openCreate() }
                }
                Text {
                    textFormat: Text.PlainText
                    visible: !screen.tickets.hasTickets && !screen.tickets.loading
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "暂无查询"
                    font.pixelSize: 15
                    color: Theme.secondaryText
                }
                Repeater {
                    model: screen.tickets.cards
                    delegate: TicketCard {
                        required property var modelData
                        objectName: "ticket-" + modelData.id
                        ticket: modelData
                        width: content.width
                        onOpen: screen.tickets.openTicket(modelData.id)
                    }
                }
                Text {
                    textFormat: Text.PlainText
                    visible: !screen.tickets.loading
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "加载完毕"
                    font.pixelSize: 12
                    color: Theme.muted
                }
            }
        }
    }

    // ---- One ticket ----
    // A new conversation for each ticket opened: nothing of the last one stays.
    Loader {
        id: conversation
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
    }
    onDetailChanged: {
        // Never left on a card that the conversation covers, or on a reply bar that went.
        header.focusBack()
        if (detail)
            conversation.setSource("TicketConversation.qml", { detail: detail, fallbackFocus: header.backControl })
        else
            conversation.source = ""
    }

    TicketCreateSheet {
        tickets: screen.tickets
        fallbackFocus: header.backControl
    }

    AppToast {
        objectName: "ticketCreateToast"
        text: screen.tickets.createToast.message
        urgent: screen.tickets.createToast.tone === "error"
        bottomOffset: 120
    }
    AppToast {
        objectName: "ticketsToast"
        text: screen.tickets.toast.message
        urgent: screen.tickets.toast.tone === "error"
    }
}
