pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Vexil.Models

// "/traffic": this billing cycle's traffic, day by day, and buying a reset.
Rectangle {
    id: screen
    color: Theme.pageBackground

    readonly property TrafficModel traffic: TrafficModel {}
    readonly property var reset: traffic.reset
    readonly property var sheet: traffic.reset.paymentSheet
    readonly property var payment: traffic.reset.paymentSheet.payment

    // The keys start on the first control, where a screen reader starts reading.
    Component.onCompleted: header.focusBack()

    PageHeader {
        id: header
        title: "流量明细"
        backConnected: true
        onBackRequested: screen.traffic.back()
        // The keyboard's and the screen reader's way to refresh (the pointer
        // pulls the page down): drawn only while it has the focus, a point
        // otherwise, so it takes no tap and a sighted keyboard user sees where
        // the keys are.
        Button {
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            width: activeFocus ? implicitWidth : 1
            height: activeFocus ? implicitHeight : 1
            opacity: activeFocus ? 1 : 0
            text: "刷新流量明细"
            Accessible.name: "刷新流量明细"
            onClicked: screen.traffic.load()
            FocusRing { cornerRadius: 4 }
        }
        // Not drawn, yet shown to assistive technology, which skips hidden items.
        Text {
            textFormat: Text.PlainText
            opacity: 0
            text: screen.traffic.statusLine
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    Spinner {
        anchors.centerIn: parent
        visible: screen.traffic.loading && screen.traffic.rowCount === 0 && !screen.traffic.refreshing
        width: 32; height: 32
        label: "载入中"
    }
    ErrorRow {
        objectName: "trafficError"
        visible: screen.traffic.error.length > 0 && !screen.traffic.loading
        anchors.top: header.bottom
        anchors.topMargin: 16
        x: 16
        width: parent.width - 32
        text: screen.traffic.error
        onRetry: screen.traffic.retry()
    }

    Flickable {
        id: page
        FocusScroller { flick: page }
        objectName: "trafficPage"
        visible: screen.traffic.error.length === 0 && !(screen.traffic.loading && screen.traffic.rowCount === 0 && !screen.traffic.refreshing)
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: content.implicitHeight + 32
        clip: true

        // 0.45 of the finger's travel, 44 px at most; released at 36 it reloads.
        PullIndicator {
            flick: page
            factor: 0.9
            maxPull: 44
            threshold: 36
            refreshing: screen.traffic.refreshing
            onRefreshRequested: screen.traffic.refresh()
        }

        Column {
            id: content
            x: 16
            y: 8
            width: parent.width - 32
            spacing: 14
            TrafficSummaryCard {
                objectName: "trafficSummary"
                width: parent.width
                traffic: screen.traffic
            }
            Text {
                textFormat: Text.PlainText
                width: parent.width
                wrapMode: Text.Wrap
                text: screen.traffic.note
                font.pixelSize: 12
                lineHeight: 1.3
                color: Theme.secondaryText
            }
            Item {
                width: parent.width
                height: 24
                Text { textFormat: Text.PlainText; anchors.verticalCenter: parent.verticalCenter; text: "每日记录"; font.pixelSize: 16; font.bold: true; color: Theme.primaryText }
                Text {
                    textFormat: Text.PlainText
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: "共 " + screen.traffic.rowCount + " 笔"
                    font.pixelSize: 13
                    color: Theme.secondaryText
                }
            }
            Text {
                textFormat: Text.PlainText
                visible: screen.traffic.rows.length === 0
                anchors.horizontalCenter: parent.horizontalCenter
                text: "暂无流量记录"
                font.pixelSize: 14
                color: Theme.secondaryText
            }
            TrafficTable {
                objectName: "trafficTable"
                visible: screen.traffic.rows.length > 0
                width: parent.width
                rows: screen.traffic.rows
            }
            PillButton {
                objectName: "trafficLoadMore"
                visible: screen.traffic.moreRows
                anchors.horizontalCenter: parent.horizontalCenter
                text: "载入更多记录"
                onClicked: screen.traffic.loadMore()
            }
        }
    }

    // ---- Buying a reset ----
    BottomSheet {
        objectName: "resetSheet"
        shown: screen.reset.sheetShown
        accessibleName: "重置本周期流量？"
        onDismissRequested: screen.reset.dismissSheet()
        Column {
            width: parent.width
            spacing: 14
            Text { textFormat: Text.PlainText; text: "重置本周期流量？"; font.pixelSize: 17; font.bold: true; color: Theme.primaryText }
            Text {
                textFormat: Text.PlainText
                width: parent.width
                wrapMode: Text.Wrap
                text: "将清除目前计费周期内的已用流量统计（上行、下行与扣费总计），剩余的流量不能带到下一个周期。"
                font.pixelSize: 14
                color: Theme.secondaryText
            }
            Row {
                width: parent.width
                spacing: 12
                PillButton {
                    width: (parent.width - 12) / 3
                    text: "取消"
                    enabled: !screen.reset.creating
                    opacity: enabled ? 1 : 0.5
                    onClicked: screen.reset.dismissSheet()
                }
                PrimaryButton {
                    objectName: "confirmReset"
                    width: (parent.width - 12) * 2 / 3
                    text: "确认重置"
                    busyText: "确认重置"
                    busy: screen.reset.creating
                    onClicked: screen.reset.confirm()
                }
            }
        }
    }
    ConfirmDialog {
        objectName: "resetPendingDialog"
        shown: screen.reset.pendingShown
        title: "待支付订单"
        text: screen.reset.pendingText
        rejectText: "返回"
        acceptText: "取消待支付订单"
        busyText: "取消待支付订单"
        busy: screen.reset.pendingCanceling
        onAccepted: screen.reset.cancelPending()
        onRejected: screen.reset.pendingBack()
    }
    OrderPaymentSheet {
        objectName: "resetPaymentSheet"
        sheet: screen.sheet
    }
    PaymentQrDialog {
        objectName: "resetQrDialog"
        source: screen.payment.qrImage
        onCloseRequested: screen.payment.closeQr()
    }
    PaymentResultDialog {
        objectName: "resetResultDialog"
        shown: screen.reset.resultShown
        success: screen.reset.resultSuccess
        subtitle: screen.reset.resultText
        onDone: screen.reset.resultDone()
    }

    AppToast {
        objectName: "trafficToast"
        text: screen.traffic.toast.message
        urgent: screen.traffic.toast.tone === "error"
        bottomOffset: 40
    }
}
