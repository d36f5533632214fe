import QtQuick

// While the panel has not yet seen the payment: the seconds waited and the
// two ways out.
Column {
    id: view
    property string line
    signal cancelPayment()
    signal paid()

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
    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 12
        PillButton { objectName: "cancelPaymentButton"; text: "取消支付"; onClicked: view.cancelPayment() }
        PillButton { objectName: "paidButton"; text: "已完成支付"; filled: true; onClicked: view.paid() }
    }
}
