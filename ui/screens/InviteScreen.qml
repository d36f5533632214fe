pragma ComponentBehavior: Bound
import QtQuick
import Vexil.Models

// "/invite": the commission that can go into the account balance, the user's
// invitation code, the programme's figures and the commission entries.
Rectangle {
    id: screen
    color: Theme.pageBackground

    readonly property InviteModel invite: InviteModel {}
    property bool reduceMotion: Theme.reducedMotion

    // The keys start on the first control, where a screen reader starts reading.
    Component.onCompleted: header.focusBack()

    // The balance counts up from 0 whenever it changes.
    property real shownBalance: 0
    readonly property real balance: invite.balance
    onBalanceChanged: {
        countUp.stop()
        if (reduceMotion) {
            shownBalance = balance
            return
        }
        countUp.from = 0
        countUp.to = balance
        countUp.start()
    }
    NumberAnimation {
        id: countUp
        target: screen
        property: "shownBalance"
        duration: 600
        easing.type: Easing.Bezier
        easing.bezierCurve: [0.4, 0, 0.2, 1, 1, 1]
    }

    PageHeader {
        id: header
        title: "我的邀请"
        backConnected: true
        onBackRequested: screen.invite.back()
    }

    Spinner {
        anchors.centerIn: parent
        width: 36; height: 36
        visible: screen.invite.firstLoading
        colour: "#3366FF"
        label: "正在载入邀请信息"
    }

    Flickable {
        id: page
        FocusScroller { flick: page }
        objectName: "inviteFlick"
        visible: !screen.invite.firstLoading
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: content.implicitHeight + 32
        clip: true

        Column {
            id: content
            x: 16
            y: 4
            width: parent.width - 32
            spacing: 12

            // ---- Commission balance ----
            InviteCard {
                width: parent.width
                Item {
                    width: parent.width
                    height: balanceColumn.implicitHeight
                    Column {
                        id: balanceColumn
                        anchors.left: parent.left
                        anchors.right: transferButton.left
                        anchors.rightMargin: 12
                        spacing: 6
                        Text { textFormat: Text.PlainText; text: "当前剩余佣金"; font.pixelSize: 14; color: Theme.secondaryText }
                        Text {
                            textFormat: Text.PlainText
                            objectName: "inviteBalance"
                            text: "CN¥ " + screen.shownBalance.toFixed(2)
                            font.pixelSize: 30
                            font.bold: true
                            color: Theme.primaryText
                            Accessible.role: Accessible.StaticText
                            Accessible.name: "当前剩余佣金 " + screen.invite.balanceText
                        }
                    }
                    PillButton {
                        id: transferButton
                        objectName: "transferButton"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        text: "转入"
                        filled: true
                        enabled: screen.invite.transferEnabled
                        opacity: enabled ? 1 : 0.4
                        Accessible.name: screen.invite.transferAccessibleName
                        onClicked: screen.invite.openTransferSheet()
                    }
                }
                Text {
                    textFormat: Text.PlainText
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: "可于结算后转入账户余额，或用于抵扣订单。"
                    font.pixelSize: 12
                    color: Theme.muted
                }
            }

            // ---- The invitation code ----
            InviteCard {
                width: parent.width
                Text { textFormat: Text.PlainText; text: "我的邀请码"; font.pixelSize: 16; font.bold: true; color: Theme.primaryText }
                Text {
                    textFormat: Text.PlainText
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: "分享邀请码给好友注册并完成首笔订单，即可获得佣金。"
                    font.pixelSize: 13
                    color: Theme.secondaryText
                }
                Rectangle {
                    visible: screen.invite.inviteCode.length > 0
                    width: parent.width
                    height: 52
                    radius: 10
                    color: Theme.pageBackground
                    Text {
                        id: codeLabel
                        textFormat: Text.PlainText
                        x: 14
                        anchors.verticalCenter: parent.verticalCenter
                        text: "邀请码"
                        font.pixelSize: 13
                        color: Theme.secondaryText
                    }
                    Text {
                        textFormat: Text.PlainText
                        objectName: "inviteCode"
                        anchors.left: codeLabel.right
                        anchors.leftMargin: 12
                        anchors.right: copyButton.left
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        elide: Text.ElideRight
                        text: screen.invite.inviteCode
                        font.pixelSize: 18
                        font.bold: true
                        font.letterSpacing: 1
                        color: Theme.primaryText
                        Accessible.role: Accessible.StaticText
                        Accessible.name: "邀请码 " + text
                    }
                    PillButton {
                        id: copyButton
                        objectName: "copyCodeButton"
                        anchors.right: parent.right
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        text: "复制"
                        Accessible.name: "复制邀请码"
                        onClicked: screen.invite.copyCode()
                    }
                }
                PrimaryButton {
                    objectName: "obtainCodeButton"
                    visible: screen.invite.inviteCode.length === 0
                    width: parent.width
                    text: "⭐️ 获取我的邀请码"
                    busyText: "正在生成邀请码"
                    busy: screen.invite.obtainingLink
                    Accessible.name: busy ? busyText : "获取我的邀请码"
                    Accessible.onPressAction: if (!busy) screen.invite.obtainInviteLink()
                    onClicked: screen.invite.obtainInviteLink()
                }
            }

            // ---- Figures ----
            InviteCard {
                width: parent.width
                Text { textFormat: Text.PlainText; text: "推广业绩"; font.pixelSize: 16; font.bold: true; color: Theme.primaryText }
                Text { textFormat: Text.PlainText; text: "“分享美好，共赢收益”"; font.pixelSize: 13; color: Theme.secondaryText }
                Grid {
                    width: parent.width
                    columns: 2
                    rowSpacing: 10
                    columnSpacing: 10
                    Repeater {
                        model: [
                            { name: "已注册用户数", value: screen.invite.registered, unit: "人", key: "registered" },
                            { name: "佣金比例", value: screen.invite.commissionRate, unit: "%", key: "rate" },
                            { name: "确认中的佣金", value: screen.invite.pendingCommission, unit: "元", key: "pending" },
                            { name: "累计获得佣金", value: screen.invite.totalCommission, unit: "元", key: "total" }
                        ]
                        delegate: Rectangle {
                            id: cell
                            required property var modelData
                            objectName: "figure-" + modelData.key
                            width: (content.width - 32 - 10) / 2
                            height: 68
                            radius: 10
                            color: Theme.pageBackground
                            Accessible.role: Accessible.StaticText
                            Accessible.name: modelData.name + " " + modelData.value + modelData.unit
                            Column {
                                x: 12
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 4
                                Text { textFormat: Text.PlainText; text: cell.modelData.name; font.pixelSize: 12; color: Theme.secondaryText }
                                Row {
                                    spacing: 3
                                    Text { id: figure; textFormat: Text.PlainText; text: cell.modelData.value; font.pixelSize: 18; font.bold: true; color: Theme.primaryText }
                                    Text {
                                        textFormat: Text.PlainText
                                        anchors.baseline: figure.baseline
                                        text: cell.modelData.unit
                                        font.pixelSize: 12
                                        color: Theme.secondaryText
                                    }
                                }
                            }
                        }
                    }
                }
            }

            // ---- Commission entries ----
            InviteCard {
                width: parent.width
                Item {
                    width: parent.width
                    height: 24
                    Text { textFormat: Text.PlainText; anchors.verticalCenter: parent.verticalCenter; text: "佣金记录"; font.pixelSize: 16; font.bold: true; color: Theme.primaryText }
                    Text {
                        textFormat: Text.PlainText
                        objectName: "entriesTotal"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        text: screen.invite.totalLine
                        font.pixelSize: 13
                        color: Theme.secondaryText
                    }
                }
                Text {
                    textFormat: Text.PlainText
                    visible: screen.invite.entries.length === 0
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    topPadding: 12
                    bottomPadding: 12
                    text: "暂无佣金记录"
                    font.pixelSize: 14
                    color: Theme.muted
                }
                Column {
                    objectName: "entryList"
                    width: parent.width
                    Repeater {
                        model: screen.invite.entries
                        delegate: CommissionRow {
                            required property var modelData
                            required property int index
                            width: parent ? parent.width : 0
                            entry: modelData
                            divided: index > 0
                        }
                    }
                }
                Rectangle {
                    id: moreButton
                    readonly property var button: screen.invite.loadMore
                    objectName: "loadMoreButton"
                    visible: button.shown
                    width: parent.width
                    height: 40
                    radius: 10
                    color: moreArea.pressed ? Theme.chip : Theme.pageBackground
                    border.width: activeFocus ? 2 : 0
                    border.color: Theme.accent
                    enabled: button.enabled
                    activeFocusOnTab: true
                    Accessible.role: Accessible.Button
                    Accessible.name: button.accessibleName
                    Accessible.onPressAction: screen.invite.loadMoreCommissionLogs()
                    Keys.onReturnPressed: screen.invite.loadMoreCommissionLogs()
                    Keys.onEnterPressed: screen.invite.loadMoreCommissionLogs()
                    Keys.onSpacePressed: screen.invite.loadMoreCommissionLogs()
                    Row {
                        anchors.centerIn: parent
                        spacing: 8
                        Spinner { visible: moreButton.button.busy; width: 16; height: 16; anchors.verticalCenter: parent.verticalCenter }
                        Text {
                            textFormat: Text.PlainText
                            anchors.verticalCenter: parent.verticalCenter
                            text: moreButton.button.text
                            font.pixelSize: 14
                            color: moreButton.button.busy ? Theme.muted : Theme.accent
                        }
                    }
                    MouseArea { id: moreArea; anchors.fill: parent; onClicked: screen.invite.loadMoreCommissionLogs() }
                }
            }

            Text {
                textFormat: Text.PlainText
                width: parent.width
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                text: "确认中的佣金将于被邀请用户订单完成后 7 日内结算入账"
                font.pixelSize: 12
                color: Theme.muted
            }
        }
    }

    TransferSheet {
        objectName: "transferSheet"
        invite: screen.invite
    }

    // Above the sheet; a click elsewhere leaves it up for its whole time.
    AppToast {
        objectName: "inviteSnackbar"
        text: screen.invite.snackbarText
        bottomOffset: 96
    }
}
