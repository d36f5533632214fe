pragma ComponentBehavior: Bound
import QtQuick
import Vexil.Models

// "/plan": the plans with their period tabs; as an overlay above the calling
// screen or on its own. The purchase sheet and its dialogs lie above.
Rectangle {
    id: screen
    color: Theme.pageBackground
    opacity: plans.closing ? 0 : 1
    Behavior on opacity { enabled: !Theme.reducedMotion; NumberAnimation { duration: 300 } } // the model leaves after 300 ms

    readonly property PlansModel plans: PlansModel {}
    readonly property var flow: plans.purchase

    Keys.onEscapePressed: if (!screen.flow.open && !screen.flow.resetShown) screen.plans.close()
    Component.onCompleted: {
        if (plans.overlay) header.focusBack()
        else forceActiveFocus()
    }

    Spinner {
        anchors.centerIn: parent
        width: 36; height: 36
        visible: screen.plans.firstLoading
        label: "正在加载套餐"
    }

    PageHeader {
        id: header
        visible: !screen.plans.firstLoading
        title: "选择套餐"
        backConnected: true
        onBackRequested: screen.plans.close()
    }

    // Period tabs: arrows move the choice (wrapping), Home and End take the
    // ends; only the chosen tab is in the Tab order.
    Row {
        id: tabs
        objectName: "periodTabs"
        visible: !screen.plans.firstLoading && screen.plans.periodTabs.length > 0
        anchors.top: header.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        height: visible ? 44 : 0
        spacing: 6
        Accessible.role: Accessible.PageTabList
        Accessible.name: "套餐周期"
        function move(step) {
            const list = screen.plans.periodTabs
            const n = list.length
            if (n === 0) return
            let at = 0
            for (let i = 0; i < n; ++i) if (list[i].key === screen.plans.selectedPeriod) at = i
            const next = step === "first" ? 0 : step === "last" ? n - 1 : (at + step + n) % n
            screen.plans.selectPeriod(list[next].key)
            tabRepeater.itemAt(next).forceActiveFocus()
        }
        Repeater {
            id: tabRepeater
            model: screen.plans.periodTabs
            delegate: Rectangle {
                id: tab
                required property var modelData
                readonly property bool chosen: modelData.key === screen.plans.selectedPeriod
                objectName: "periodTab-" + modelData.key
                // With the one-off price a seventh tab: narrower, so the row still fits.
                width: tabText.implicitWidth + (tabRepeater.count > 6 ? 14 : 24)
                height: 34
                radius: 17
                color: chosen ? "#111111" : "white"
                border.width: activeFocus ? 2 : 0
                border.color: Theme.accent
                // Only the chosen one is in the Tab order, and the focused one until the
                // focus leaves it: Qt refuses to take the focused item out, and that
                // refusal would break the binding for good.
                activeFocusOnTab: chosen || activeFocus
                Accessible.role: Accessible.PageTab
                Accessible.name: modelData.label
                Accessible.checked: chosen
                Accessible.onPressAction: screen.plans.selectPeriod(modelData.key)
                Keys.onRightPressed: tabs.move(1)
                Keys.onDownPressed: tabs.move(1)
                Keys.onLeftPressed: tabs.move(-1)
                Keys.onUpPressed: tabs.move(-1)
                Keys.onPressed: event => {
                    if (event.key === Qt.Key_Home) { tabs.move("first"); event.accepted = true }
                    else if (event.key === Qt.Key_End) { tabs.move("last"); event.accepted = true }
                }
                Text {
                    id: tabText
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    text: tab.modelData.label
                    font.pixelSize: 14
                    color: tab.chosen ? "white" : Theme.primaryText
                }
                MouseArea { anchors.fill: parent; onClicked: screen.plans.selectPeriod(tab.modelData.key) }
            }
        }
    }

    Flickable {
        id: list
        FocusScroller { flick: list }
        objectName: "plansList"
        visible: !screen.plans.firstLoading
        anchors.top: tabs.bottom
        anchors.topMargin: 8
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: content.implicitHeight + 32
        clip: true
        // Pull to refresh: from the top, half the finger's travel, 80 px at most.
        // Dragged past the top, the list already moves by half the finger's travel.
        readonly property real pull: Math.min(80, Math.max(0, -contentY))
        onDragEnded: if (pull >= 40) screen.plans.refresh()

        Spinner {
            anchors.horizontalCenter: parent.horizontalCenter
            y: list.contentY + list.pull / 2 - 4
            width: 24; height: 24
            visible: list.pull > 0 || screen.plans.refreshing
            label: "正在刷新套餐"
        }

        Column {
            id: content
            x: 16
            width: parent.width - 32
            spacing: 14
            ErrorRow {
                visible: screen.plans.loadError.length > 0
                width: parent.width
                text: screen.plans.loadError
                onRetry: screen.plans.retry()
            }
            Text {
                textFormat: Text.PlainText
                visible: screen.plans.empty && screen.plans.loadError.length === 0
                anchors.horizontalCenter: parent.horizontalCenter
                text: "暂无可选套餐"
                font.pixelSize: 15
                color: Theme.secondaryText
            }
            Repeater {
                model: screen.plans.cards
                delegate: PlanCard {
                    required property var modelData
                    plan: modelData
                    width: content.width
                    onSubscribe: screen.plans.subscribe(modelData.id)
                }
            }
            Text {
                textFormat: Text.PlainText
                visible: screen.plans.cards.length > 0
                anchors.horizontalCenter: parent.horizontalCenter
                text: "实际价格与权益以结账页为准"
                font.pixelSize: 12
                color: Theme.muted
            }
        }
    }

    PurchaseSheet {
        id: purchaseSheet
        plans: screen.plans
    }

    PaymentQrDialog {
        objectName: "qrDialog"
        returnFocus: purchaseSheet
        source: screen.flow.payment.qrImage
        onCloseRequested: screen.flow.payment.closeQr()
    }
    ConfirmDialog {
        objectName: "changeDialog"
        shown: screen.flow.changeShown
        title: "注意"
        text: "请注意，变更订阅会导致当前的订阅被覆盖。"
        onAccepted: screen.flow.acceptChange()
        onRejected: screen.flow.dismissChange()
    }
    ConfirmDialog {
        objectName: "pendingDialog"
        shown: screen.flow.pendingShown
        title: "待支付订单"
        text: screen.flow.pendingText
        rejectText: "返回"
        acceptText: "取消待支付订单"
        busyText: "正在取消待支付订单"
        busy: screen.flow.pendingCanceling
        onAccepted: screen.flow.cancelPending()
        onRejected: screen.flow.leavePending()
    }
    ConfirmDialog {
        objectName: "cancelOrderDialog"
        shown: screen.flow.cancelOrderAsked
        title: "取消订单"
        text: "已经付款的订单请勿取消：取消后这笔付款不会开通套餐。"
        rejectText: "返回"
        acceptText: "取消订单"
        busyText: "正在取消订单"
        busy: screen.flow.cancelling
        onAccepted: screen.flow.cancelOrder()
        onRejected: screen.flow.keepOrder()
    }
    ConfirmDialog {
        objectName: "resetDialog"
        shown: screen.flow.resetShown
        title: "重置本周期流量？"
        text: "将清除目前计费周期内的已用流量统计（上行、下行与扣费总计），剩余的流量不能带到下一个周期。"
        acceptText: "确认重置"
        busyText: "正在确认重置"
        busy: screen.flow.submitting
        onAccepted: screen.flow.confirmReset()
        onRejected: screen.flow.keepTraffic()
    }
}
