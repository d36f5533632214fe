import QtQuick
import Vexil.Models

// The purchase sheet of the plans screen: the period, the order and its
// payment, the wait, the result; its dialogs lie above it.
BottomSheet {
    id: sheet
    required property PlansModel plans
    readonly property var flow: plans.purchase
    readonly property var payment: plans.purchase.payment

    objectName: "purchaseSheet"
    shown: flow.open
    accessibleName: "购买套餐"
    onDismissRequested: flow.dismiss()

    Column {
        width: sheet.contentWidth
        spacing: 16

        // ---- Result ----
        Column {
            visible: sheet.flow.view === "result"
            width: parent.width
            spacing: 12
            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 64; height: 64; radius: 32
                color: sheet.payment.outcome === "success" ? "#E8F5E9" : "#FDECEA"
                Text {
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    text: sheet.payment.outcome === "success" ? "✓" : "✕"
                    font.pixelSize: 30
                    color: sheet.payment.outcome === "success" ? Theme.serviceRunning : Theme.serviceError
                }
            }
            Text {
                textFormat: Text.PlainText
                objectName: "resultTitle"
                anchors.horizontalCenter: parent.horizontalCenter
                text: sheet.payment.outcome === "success" ? "支付成功" : "支付未完成"
                font.pixelSize: 18
                font.bold: true
                color: Theme.primaryText
            }
            Text {
                textFormat: Text.PlainText
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: sheet.payment.outcomeText
                font.pixelSize: 14
                color: Theme.secondaryText
            }
            PrimaryButton { objectName: "doneButton"; width: parent.width; text: "完成"; onClicked: sheet.flow.done() }
        }

        // ---- Waiting ----
        WaitingView {
            visible: sheet.flow.view === "waiting"
            width: parent.width
            line: sheet.payment.waitLine
            qrAvailable: sheet.payment.qrAvailable
            cancelOrderShown: true
            busy: sheet.flow.busy
            onCancelPayment: sheet.flow.cancelPayment()
            onPaid: sheet.flow.paidAlready()
            onShowQr: sheet.payment.reopenQr()
            onCancelOrder: sheet.flow.askCancelOrder()
        }
        Text {
            textFormat: Text.PlainText
            visible: sheet.flow.view === "waiting" && sheet.flow.inlineError.length > 0
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: sheet.flow.inlineError
            font.pixelSize: 14
            color: Theme.serviceError
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }

        // ---- Period ----
        Column {
            visible: sheet.flow.view === "period"
            width: parent.width
            spacing: 14
            Rectangle {
                width: parent.width
                height: chosen.implicitHeight + 28
                radius: 12
                color: Theme.pageBackground
                Column {
                    id: chosen
                    x: 14; y: 14
                    width: parent.width - 28
                    spacing: 6
                    Row {
                        spacing: 8
                        Text { textFormat: Text.PlainText; text: "已选套餐"; font.pixelSize: 12; color: Theme.secondaryText }
                        Text { textFormat: Text.PlainText; text: sheet.flow.periodLabel; font.pixelSize: 12; color: Theme.accent }
                    }
                    Text {
                        textFormat: Text.PlainText
                        width: parent.width
                        text: sheet.flow.planName
                        font.pixelSize: 17
                        font.bold: true
                        color: Theme.primaryText
                        wrapMode: Text.Wrap
                    }
                    Row {
                        spacing: 8
                        Text { textFormat: Text.PlainText; text: "订阅总价"; font.pixelSize: 14; color: Theme.secondaryText }
                        Text { textFormat: Text.PlainText; objectName: "sheetPrice"; text: sheet.flow.priceText; font.pixelSize: 14; font.bold: true; color: Theme.primary }
                    }
                }
            }
            Text { textFormat: Text.PlainText; text: "订阅周期"; font.pixelSize: 15; font.bold: true; color: Theme.primaryText }
            ChoiceList {
                objectName: "periodChoices"
                width: parent.width
                rows: sheet.flow.periodChoices.slice(0, 6)
                selected: sheet.flow.periodKey
                valueRole: "key"
                titleRole: "label"
                subtitleRole: "monthly"
                accessibleName: "订阅周期"
                enabled: !sheet.flow.busy
                onChosen: value => sheet.flow.choosePeriod(value)
            }
            Text {
                textFormat: Text.PlainText
                width: parent.width
                wrapMode: Text.Wrap
                text: "变更周期后，上方订阅总价会一并更新。"
                font.pixelSize: 12
                color: Theme.secondaryText
            }
            ErrorRow {
                visible: sheet.flow.inlineError.length > 0
                width: parent.width
                text: sheet.flow.inlineError
                enabled: !sheet.flow.busy
                onRetry: sheet.flow.order()
            }
            Row {
                width: parent.width
                spacing: 12
                PillButton {
                    objectName: "periodCancelButton"
                    width: (parent.width - 12) / 3
                    text: "取消"
                    enabled: !sheet.flow.busy
                    opacity: enabled ? 1 : 0.5
                    onClicked: sheet.flow.cancel()
                }
                PrimaryButton {
                    objectName: "orderButton"
                    width: (parent.width - 12) * 2 / 3
                    text: "下单"
                    busyText: "正在下单"
                    busy: sheet.flow.submitting || sheet.flow.checking
                    onClicked: sheet.flow.order()
                }
            }
        }

        // ---- Payment ----
        Column {
            visible: sheet.flow.view === "payment"
            width: parent.width
            spacing: 14
            Item {
                width: parent.width
                height: 32
                TextButton {
                    objectName: "sheetBack"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "‹ 返回"
                    accessibleName: "返回"
                    enabled: !sheet.flow.busy
                    font.pixelSize: 15
                    color: enabled ? Theme.accent : Theme.muted
                    onClicked: sheet.flow.back()
                }
                Text {
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    text: "您的订单"
                    font.pixelSize: 17
                    font.bold: true
                    color: Theme.primaryText
                }
            }
            Spinner {
                visible: sheet.flow.detailLoading && !sheet.payment.hasDetail
                anchors.horizontalCenter: parent.horizontalCenter
                width: 32; height: 32
                label: "正在加载订单详情"
            }
            ErrorRow {
                visible: sheet.flow.detailError.length > 0
                width: parent.width
                text: sheet.flow.detailError
                onRetry: sheet.flow.retryDetail()
            }
            OrderSummaryCard {
                visible: sheet.payment.hasDetail
                width: parent.width
                title: sheet.payment.summaryTitle
                rows: sheet.payment.summaryRows
                total: sheet.payment.totalText
            }
            Text {
                textFormat: Text.PlainText
                visible: sheet.payment.hasDetail && sheet.payment.totalIsZero
                text: "无需额外支付"
                font.pixelSize: 14
                color: Theme.secondaryText
            }
            Column {
                visible: sheet.payment.hasDetail && !sheet.payment.totalIsZero
                width: parent.width
                spacing: 10
                Text { textFormat: Text.PlainText; text: "支付方式"; font.pixelSize: 15; font.bold: true; color: Theme.primaryText }
                Spinner {
                    visible: sheet.flow.methodsLoading
                    width: 24; height: 24
                    label: "正在加载支付方式"
                }
                ErrorRow {
                    visible: !sheet.flow.methodsLoading && sheet.flow.methodsError.length > 0
                    width: parent.width
                    text: sheet.flow.methodsError
                    onRetry: sheet.flow.retryMethods()
                }
                Text {
                    textFormat: Text.PlainText
                    visible: !sheet.flow.methodsLoading && sheet.flow.methodsError.length === 0
                             && sheet.payment.methods.length === 0
                    text: "无法取得支付方式"
                    font.pixelSize: 14
                    color: Theme.secondaryText
                }
                ChoiceList {
                    objectName: "paymentMethods"
                    visible: !sheet.flow.methodsLoading && sheet.payment.methods.length > 0
                    width: parent.width
                    rows: sheet.payment.methods
                    selected: sheet.payment.selectedMethod
                    icons: true
                    accessibleName: "支付方式"
                    enabled: !sheet.flow.busy
                    onChosen: value => sheet.payment.selectMethod(value)
                }
                // What the provider charges: the total and the chosen method's fee.
                Text {
                    textFormat: Text.PlainText
                    objectName: "feeLine"
                    visible: sheet.payment.feeText.length > 0
                    text: sheet.payment.feeText
                    font.pixelSize: 14
                    color: Theme.secondaryText
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "chargedLine"
                    visible: sheet.payment.chargedText.length > 0
                    text: sheet.payment.chargedText
                    font.pixelSize: 15
                    font.bold: true
                    color: Theme.primaryText
                }
            }
            Text {
                textFormat: Text.PlainText
                visible: sheet.flow.inlineError.length > 0
                width: parent.width
                wrapMode: Text.Wrap
                text: sheet.flow.inlineError
                font.pixelSize: 14
                color: Theme.serviceError
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
            Row {
                width: parent.width
                spacing: 12
                PillButton {
                    objectName: "paymentCancelButton"
                    width: (parent.width - 12) / 3
                    text: "取消"
                    enabled: !sheet.flow.busy
                    opacity: enabled ? 1 : 0.5
                    onClicked: sheet.flow.cancel()
                }
                PrimaryButton {
                    objectName: "confirmPayButton"
                    width: (parent.width - 12) * 2 / 3
                    text: "确认支付"
                    busyText: "正在确认支付"
                    busy: sheet.payment.paying
                    enabled: sheet.flow.confirmEnabled
                    opacity: enabled || busy ? 1 : 0.5
                    onClicked: sheet.flow.confirm()
                }
            }
        }
    }
}
