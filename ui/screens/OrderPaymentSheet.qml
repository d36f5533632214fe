import QtQuick

// The order payment sheet: an order that already exists (from the orders
// list or a traffic reset), its summary, the payment methods and the wait for
// the panel's verdict. Closing it never cancels the order.
BottomSheet {
    id: paymentSheet
    required property var sheet
    readonly property var payment: sheet.payment

    shown: sheet.open
    accessibleName: "支付订单"
    onDismissRequested: paymentSheet.sheet.cancel()
    Column {
        width: parent.width
        spacing: 14
        WaitingView {
            visible: paymentSheet.payment.waitingView
            width: parent.width
            line: paymentSheet.payment.waitLine
            qrAvailable: paymentSheet.payment.qrAvailable
            onShowQr: paymentSheet.payment.reopenQr()
            onCancelPayment: paymentSheet.sheet.cancelPayment()
            onPaid: paymentSheet.sheet.paidAlready()
        }
        Column {
            visible: !paymentSheet.payment.waitingView
            width: parent.width
            spacing: 14
            Text { textFormat: Text.PlainText; text: "您的订单"; font.pixelSize: 17; font.bold: true; color: Theme.primaryText }
            Spinner {
                visible: paymentSheet.sheet.loading && !paymentSheet.payment.hasDetail
                anchors.horizontalCenter: parent.horizontalCenter
                width: 28; height: 28
                label: "正在加载订单详情"
            }
            Text {
                textFormat: Text.PlainText
                visible: paymentSheet.sheet.error.length > 0
                width: parent.width
                wrapMode: Text.Wrap
                text: paymentSheet.sheet.error
                font.pixelSize: 14
                color: Theme.serviceError
            }
            Column {
                visible: paymentSheet.payment.hasDetail && paymentSheet.sheet.error.length === 0
                width: parent.width
                spacing: 14
                OrderSummaryCard {
                    width: parent.width
                    title: paymentSheet.payment.summaryTitle
                    rows: paymentSheet.payment.summaryRows
                    total: paymentSheet.payment.totalText
                }
                Text {
                    textFormat: Text.PlainText
                    visible: !paymentSheet.payment.totalIsZero
                    text: "支付方式"
                    font.pixelSize: 15
                    font.bold: true
                    color: Theme.primaryText
                }
                Text {
                    textFormat: Text.PlainText
                    visible: paymentSheet.sheet.checkoutError.length > 0
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: paymentSheet.sheet.checkoutError
                    font.pixelSize: 14
                    color: Theme.serviceError
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: text
                }
                Text {
                    textFormat: Text.PlainText
                    visible: paymentSheet.payment.totalIsZero
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: "无需额外支付，确认后将直接完成订单。"
                    font.pixelSize: 14
                    color: Theme.secondaryText
                }
                Spinner {
                    visible: paymentSheet.sheet.methodsLoading
                    width: 24; height: 24
                    label: "正在加载支付方式"
                }
                ChoiceList {
                    visible: !paymentSheet.sheet.methodsLoading && !paymentSheet.payment.totalIsZero
                    width: parent.width
                    rows: paymentSheet.payment.methods
                    selected: paymentSheet.payment.selectedMethod
                    icons: true
                    accessibleName: "支付方式"
                    enabled: !paymentSheet.payment.paying
                    onChosen: value => paymentSheet.payment.selectMethod(value)
                }
                // What the provider charges: the total and the chosen method's fee.
                Text {
                    textFormat: Text.PlainText
                    visible: paymentSheet.payment.feeText.length > 0
                    text: paymentSheet.payment.feeText
                    font.pixelSize: 14
                    color: Theme.secondaryText
                }
                Text {
                    textFormat: Text.PlainText
                    visible: paymentSheet.payment.chargedText.length > 0
                    text: paymentSheet.payment.chargedText
                    font.pixelSize: 15
                    font.bold: true
                    color: Theme.primaryText
                }
                Row {
                    width: parent.width
                    spacing: 12
                    PillButton {
                        width: (parent.width - 12) / 3
                        text: "取消"
                        enabled: !paymentSheet.payment.paying
                        opacity: enabled ? 1 : 0.5
                        onClicked: paymentSheet.sheet.cancel()
                    }
                    PrimaryButton {
                        objectName: "orderConfirmPay"
                        width: (parent.width - 12) * 2 / 3
                        text: "确认支付"
                        busyText: "正在确认支付"
                        busy: paymentSheet.payment.paying
                        enabled: paymentSheet.sheet.confirmEnabled
                        opacity: enabled || busy ? 1 : 0.5
                        onClicked: paymentSheet.sheet.confirm()
                    }
                }
            }
        }
    }
}
