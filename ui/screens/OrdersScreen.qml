pragma ComponentBehavior: Bound
import QtQuick
import Vexil.Models

// "/orders": the user's orders with a status filter, one order's detail in a
// sheet, and paying an open order.
Rectangle {
    id: screen
    color: Theme.pageBackground

    readonly property OrdersModel orders: OrdersModel {}
    readonly property var sheet: orders.paymentSheet
    readonly property var payment: orders.paymentSheet.payment

    // The keys start on the first control, where a screen reader starts reading.
    Component.onCompleted: header.focusBack()
    Connections {
        target: screen.orders
        function onScrollToTop() { list.contentY = 0 }
    }

    PageHeader {
        id: header
        title: "订单"
        backConnected: true
        onBackRequested: screen.orders.back()
    }

    Row {
        id: filters
        objectName: "orderFilters"
        anchors.top: header.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        height: 44
        spacing: 6
        Accessible.role: Accessible.Grouping
        Accessible.name: "按订单状态筛选"
        Repeater {
            model: [{ key: "all", label: "全部" }, { key: "pending", label: "待支付" },
                    { key: "completed", label: "已完成" }, { key: "cancelled", label: "已取消" },
                    { key: "refunded", label: "已退款" }]
            delegate: Rectangle {
                id: toggle
                required property var modelData
                readonly property bool on: screen.orders.filter === modelData.key
                width: toggleText.implicitWidth + 22
                height: 32
                radius: 16
                color: on ? "#111111" : "white"
                border.width: activeFocus ? 2 : 0
                border.color: Theme.accent
                activeFocusOnTab: true
                Accessible.role: Accessible.CheckBox
                Accessible.name: modelData.label
                Accessible.checked: on
                Accessible.onPressAction: screen.orders.filter = modelData.key
                Keys.onReturnPressed: screen.orders.filter = modelData.key
                Keys.onSpacePressed: screen.orders.filter = modelData.key
                Text {
                    id: toggleText
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    text: toggle.modelData.label
                    font.pixelSize: 13
                    color: toggle.on ? "white" : Theme.primaryText
                }
                MouseArea { anchors.fill: parent; onClicked: screen.orders.filter = toggle.modelData.key }
            }
        }
    }

    Flickable {
        id: list
        FocusScroller { flick: list }
        objectName: "ordersList"
        anchors.top: filters.bottom
        anchors.topMargin: 6
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: content.implicitHeight + 32
        clip: true
        // Pull to refresh: half the finger's travel, 80 px at most; released at 80 it reloads.
        PullIndicator {
            flick: list
            refreshing: screen.orders.refreshing
            label: "正在刷新订单"
            onRefreshRequested: screen.orders.refresh()
        }

        Column {
            id: content
            x: 16
            width: parent.width - 32
            spacing: 12
            Spinner {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: screen.orders.loading && !screen.orders.hasOrders && screen.orders.error.length === 0
                width: 28; height: 28
                label: "正在载入订单"
            }
            ErrorRow {
                visible: screen.orders.error.length > 0
                width: parent.width
                text: screen.orders.error
                onRetry: screen.orders.load()
            }
            Text {
                textFormat: Text.PlainText
                visible: screen.orders.error.length === 0 && !screen.orders.loading && screen.orders.cards.length === 0
                anchors.horizontalCenter: parent.horizontalCenter
                text: "暂无订单"
                font.pixelSize: 15
                color: Theme.secondaryText
            }
            Repeater {
                model: screen.orders.cards
                delegate: OrderCard {
                    required property var modelData
                    objectName: "order-" + modelData.tradeNo
                    order: modelData
                    width: content.width
                    onOpen: screen.orders.openDetail(modelData.tradeNo)
                }
            }
            Text {
                textFormat: Text.PlainText
                visible: screen.orders.cards.length > 0 && !screen.orders.loading
                anchors.horizontalCenter: parent.horizontalCenter
                text: "所有记录加载完毕"
                font.pixelSize: 12
                color: Theme.muted
            }
        }
    }

    // ---- One order ----
    BottomSheet {
        objectName: "orderDetailSheet"
        shown: screen.orders.detailOpen && !screen.sheet.open
        accessibleName: "订单详情"
        handleLabel: "向下拖动关闭详情"
        onDismissRequested: screen.orders.closeDetail()
        Column {
            width: parent.width
            spacing: 14
            Item {
                width: parent.width
                height: 32
                Text { textFormat: Text.PlainText; anchors.verticalCenter: parent.verticalCenter; text: "订单详情"; font.pixelSize: 17; font.bold: true; color: Theme.primaryText }
                TextButton {
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: "✕"
                    accessibleName: "关闭详情"
                    font.pixelSize: 18
                    color: Theme.secondaryText
                    onClicked: screen.orders.closeDetail()
                }
            }
            Spinner {
                visible: screen.orders.detailLoading && !screen.orders.hasDetail
                anchors.horizontalCenter: parent.horizontalCenter
                width: 28; height: 28
                label: "正在载入订单详情"
            }
            ErrorRow {
                visible: !screen.orders.hasDetail && screen.orders.detailError.length > 0
                width: parent.width
                text: screen.orders.detailError
                onRetry: screen.orders.retryDetail()
            }
            Column {
                visible: screen.orders.hasDetail
                width: parent.width
                spacing: 12
                Rectangle {
                    width: parent.width
                    height: summary.implicitHeight + 28
                    radius: 12
                    color: Theme.pageBackground
                    Column {
                        id: summary
                        x: 14; y: 14
                        width: parent.width - 28
                        spacing: 6
                        Text { textFormat: Text.PlainText; text: screen.orders.detailStatus; font.pixelSize: 13; color: Theme.primary }
                        Text { textFormat: Text.PlainText; width: parent.width; text: screen.orders.detailPlanName; font.pixelSize: 17; font.bold: true; color: Theme.primaryText; wrapMode: Text.Wrap }
                        Text { textFormat: Text.PlainText; visible: text.length > 0; text: screen.orders.detailSubtitle; font.pixelSize: 13; color: Theme.secondaryText }
                        Row {
                            spacing: 8
                            Text { textFormat: Text.PlainText; text: "应付金额"; font.pixelSize: 14; color: Theme.secondaryText }
                            Text { textFormat: Text.PlainText; objectName: "detailTotal"; text: screen.orders.detailTotal; font.pixelSize: 15; font.bold: true; color: Theme.primaryText }
                        }
                    }
                }
                Repeater {
                    model: screen.orders.detailGroups
                    delegate: Rectangle {
                        id: group
                        required property var modelData
                        width: parent ? parent.width : 0
                        height: rows.implicitHeight + 16
                        radius: 12
                        color: Theme.pageBackground
                        Column {
                            id: rows
                            x: 14; y: 8
                            width: parent.width - 28
                            Repeater {
                                model: group.modelData
                                delegate: Item {
                                    id: line
                                    required property var modelData
                                    width: rows.width
                                    height: 30
                                    Text { textFormat: Text.PlainText; anchors.verticalCenter: parent.verticalCenter; text: line.modelData.label; font.pixelSize: 14; color: Theme.secondaryText }
                                    Text {
                                        textFormat: Text.PlainText
                                        anchors.right: parent.right
                                        anchors.verticalCenter: parent.verticalCenter
                                        width: Math.min(implicitWidth, parent.width * 0.6)
                                        elide: Text.ElideMiddle
                                        text: line.modelData.value
                                        font.pixelSize: line.modelData.strong ? 15 : 14
                                        font.bold: line.modelData.strong
                                        color: line.modelData.strong ? Theme.primary : Theme.primaryText
                                    }
                                }
                            }
                        }
                    }
                }
            }
            Row {
                visible: screen.orders.detailPayable && screen.orders.hasDetail
                width: parent.width
                spacing: 12
                PrimaryButton {
                    objectName: "cancelOrderButton"
                    width: (parent.width - 12) / 2
                    text: "取消订单"
                    busyText: "正在取消订单"
                    busy: screen.orders.detailCanceling
                    color: busy ? "#9CA3AF" : "#6B7280"
                    onClicked: screen.orders.cancelOrder()
                }
                PrimaryButton {
                    objectName: "payOrderButton"
                    width: (parent.width - 12) / 2
                    text: "去支付"
                    enabled: !screen.orders.detailCanceling
                    opacity: enabled ? 1 : 0.5
                    onClicked: screen.orders.payOrder()
                }
            }
        }
    }

    // ---- Paying an open order ----
    OrderPaymentSheet {
        id: orderPaymentSheet
        objectName: "orderPaymentSheet"
        sheet: screen.sheet
    }

    PaymentQrDialog {
        objectName: "orderQrDialog"
        returnFocus: orderPaymentSheet
        source: screen.payment.qrImage
        onCloseRequested: screen.payment.closeQr()
    }
    PaymentResultDialog {
        objectName: "orderResultDialog"
        shown: screen.orders.resultShown
        success: screen.orders.resultSuccess
        subtitle: screen.orders.resultText
        onDone: screen.orders.resultDone()
    }
    AppToast {
        objectName: "ordersToast"
        text: screen.orders.toastText
        bottomOffset: 40
    }
}
