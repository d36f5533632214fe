import QtQuick

// While the panel has not yet seen the payment: the seconds waited and the
// ways out; the QR code can be shown again after its dialog was closed.
Column {
    id: view
    property string line
    // The checkout gave a QR code whose dialog is closed.
    property bool qrAvailable: false
    // The owner offers "取消订单" (asked first); `busy` while a request runs.
    property bool cancelOrderShown: false
    property bool busy: false
    signal cancelPayment()
    signal paid()
    signal showQr()
    signal cancelOrder()

    spacing: 18
    Spinner {
        anchors.horizontalCenter: parent.horizontalCenter
        width: 40; height: 40
        label: "等待支付结果"
    }
    Text {
        textFormat: Text.PlainText
        objectName: "waitLine"
        anchors.horizontalCenter: parent.horizontalCenter
        text: view.line
        font.pixelSize: 15
        color: Theme.primaryText
    }
    PillButton {
        objectName: "showQrButton"
        visible: view.qrAvailable
        anchors.horizontalCenter: parent.horizontalCenter
        text: "显示二维码"
        onClicked: view.showQr()
    }
    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 12
        PillButton {
            objectName: "cancelPaymentButton"
            text: "取消支付"
            enabled: !view.busy
            onClicked: view.cancelPayment()
        }
        PillButton {
            objectName: "paidButton"
            text: "已完成支付"
            filled: true
            enabled: !view.busy
            onClicked: view.paid()
        }
    }
    TextButton {
        objectName: "cancelOrderButton"
        visible: view.cancelOrderShown
        enabled: !view.busy
        anchors.horizontalCenter: parent.horizontalCenter
        text: "取消订单"
        accessibleName: "取消订单"
        font.pixelSize: 14
        color: enabled ? Theme.serviceError : Theme.muted
        onClicked: view.cancelOrder()
    }
}
