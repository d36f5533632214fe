pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Vexil.Models

// The "我的" tab: the account, the plan, the way to every account service,
// the version, and sign-out. Its model is made with the tab.
Flickable {
    id: profile
    FocusScroller { flick: profile }
    required property HomeModel home
    // Handed in by the main screen; the account tab leaves the keys where they are.
    property bool startFocus: false
    objectName: "profileFlick"
    contentHeight: column.implicitHeight + 40
    clip: true
    boundsBehavior: Flickable.DragOverBounds

    AccountModel { id: account }

    function refreshAll() {
        account.refresh()
        profile.home.refresh()
    }
    // Pull to refresh, as on the home tab: a drag down released at 40 px or more.
    onDragEnded: if (contentY < -40 && !account.refreshing) profile.refreshAll()

    Rectangle {
        anchors.horizontalCenter: parent.horizontalCenter
        y: Math.min(72, -profile.contentY / 2) - 28
        visible: profile.contentY < 0 || account.refreshing
        width: 28; height: 28; radius: 14
        color: "white"
        Spinner { anchors.fill: parent; anchors.margins: 5; label: account.refreshing ? "正在刷新" : "" }
    }
    // In the window, where assistive technology looks; drawn only while it has
    // the keyboard focus, and a point otherwise, so that it takes no tap.
    Button {
        id: refreshButton
        x: 20; y: 8
        width: activeFocus ? implicitWidth : 1
        height: activeFocus ? implicitHeight : 1
        opacity: activeFocus ? 1 : 0
        FocusRing { cornerRadius: 4 }
        text: "刷新我的页面"
        Accessible.name: "刷新我的页面"
        onClicked: profile.refreshAll()
    }

    Column {
        id: column
        x: 20
        y: refreshButton.activeFocus ? refreshButton.height + 16 : 20
        width: profile.width - 40
        spacing: 16

        // ---- Account card ----------------------------------------------------
        Rectangle {
            objectName: "accountCard"
            width: parent.width
            height: accountColumn.implicitHeight + 32
            radius: Theme.cardRadius
            color: Theme.card
            Accessible.role: Accessible.Grouping
            Accessible.name: "账号信息"

            Column {
                id: accountColumn
                x: 16; y: 16
                width: parent.width - 32
                spacing: 14
                Item {
                    width: parent.width
                    height: 56
                    Rectangle {
                        id: avatar
                        objectName: "avatarButton"
                        width: 56; height: 56; radius: 28
                        color: Theme.chip
                        border.width: activeFocus ? 2 : 0
                        border.color: Theme.accent
                        activeFocusOnTab: true
                        Accessible.role: Accessible.Button
                        Accessible.name: "账号头像 " + account.addressLine
                        Accessible.onPressAction: account.tapAvatar()
                        Keys.onReturnPressed: account.tapAvatar()
                        Keys.onEnterPressed: account.tapAvatar()
                        Keys.onSpacePressed: account.tapAvatar()
                        AccountIcon { anchors.centerIn: parent; size: 34; filled: true; colour: Theme.muted }
                        MouseArea { anchors.fill: parent; onClicked: account.tapAvatar() }
                    }
                    Column {
                        anchors.left: avatar.right
                        anchors.leftMargin: 12
                        anchors.right: manage.visible ? manage.left : parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 4
                        Text {
                            textFormat: Text.PlainText
                            font.family: Theme.mainFontFamily
                            width: parent.width
                            text: account.nameLine
                            elide: Text.ElideRight
                            font.pixelSize: 18
                            font.bold: true
                            color: Theme.primaryText
                        }
                        Text {
                            textFormat: Text.PlainText
                            font.family: Theme.mainFontFamily
                            width: parent.width
                            text: account.addressLine
                            elide: Text.ElideRight
                            font.pixelSize: 13
                            color: Theme.secondaryText
                        }
                    }
                    Rectangle {
                        id: manage
                        objectName: "manageButton"
                        visible: account.hasAddress
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        width: 40; height: 40; radius: 20
                        color: manageArea.pressed ? Theme.chip : "transparent"
                        border.width: activeFocus ? 2 : 0
                        border.color: Theme.accent
                        activeFocusOnTab: true
                        Accessible.role: Accessible.Button
                        Accessible.name: "管理"
                        Accessible.onPressAction: account.open("/account")
                        Keys.onReturnPressed: account.open("/account")
                        Keys.onEnterPressed: account.open("/account")
                        Keys.onSpacePressed: account.open("/account")
                        Text { textFormat: Text.PlainText; font.family: Theme.mainFontFamily; anchors.centerIn: parent; text: "⋯"; font.pixelSize: 22; color: Theme.secondaryText }
                        MouseArea { id: manageArea; anchors.fill: parent; onClicked: account.open("/account") }
                    }
                }
                Row {
                    visible: account.accountLoading
                    spacing: 8
                    Spinner { width: 18; height: 18; label: "正在载入账号" }
                    Text { textFormat: Text.PlainText; font.family: Theme.mainFontFamily; text: "正在载入账号"; font.pixelSize: 13; color: Theme.secondaryText }
                }
                ErrorRow {
                    width: parent.width
                    visible: !account.accountLoading && account.accountError.length > 0
                    text: account.accountError
                    onRetry: profile.refreshAll()
                }
                Row {
                    visible: account.hasAccount
                    spacing: 10
                    Chip {
                        objectName: "balanceChip"
                        title: "余额"
                        value: account.balanceText
                        onClicked: balanceDialog.open()
                    }
                    Chip {
                        title: "佣金"
                        value: account.commissionText
                        onClicked: account.open("/invite")
                    }
                }
            }
        }

        // ---- Subscription card -------------------------------------------------
        Rectangle {
            objectName: "planCard"
            width: parent.width
            height: planColumn.implicitHeight + 32
            radius: Theme.cardRadius
            color: Theme.card
            Accessible.role: Accessible.Grouping
            Accessible.name: "订阅中的套餐"
            Column {
                id: planColumn
                x: 16; y: 16
                width: parent.width - 32
                spacing: 10
                Item {
                    width: parent.width
                    height: 24
                    Text {
                        textFormat: Text.PlainText
                        font.family: Theme.mainFontFamily
                        anchors.verticalCenter: parent.verticalCenter
                        text: "订阅中的套餐"
                        font.pixelSize: 15
                        font.bold: true
                        color: Theme.primaryText
                    }
                    Spinner {
                        visible: account.subscriptionLoading
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        width: 18; height: 18
                        label: "正在载入订阅"
                    }
                    Rectangle {
                        visible: !account.subscriptionLoading
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        width: badge.implicitWidth + 16; height: 22; radius: 11
                        color: account.subscribed ? "#E7F6EC" : Theme.chip
                        Text {
                            id: badge
                            textFormat: Text.PlainText
                            font.family: Theme.mainFontFamily
                            anchors.centerIn: parent
                            text: account.badgeText
                            font.pixelSize: 12
                            color: account.subscribed ? Theme.serviceRunning : Theme.secondaryText
                        }
                    }
                }
                Text {
                    textFormat: Text.PlainText
                    font.family: Theme.mainFontFamily
                    width: parent.width
                    text: account.planName
                    elide: Text.ElideRight
                    font.pixelSize: 22
                    font.bold: true
                    color: Theme.primaryText
                }
                Row {
                    spacing: 8
                    Text { textFormat: Text.PlainText; font.family: Theme.mainFontFamily; text: "到期日"; font.pixelSize: 13; color: Theme.secondaryText }
                    Text {
                        textFormat: Text.PlainText
                        font.family: Theme.mainFontFamily
                        text: account.expiryText
                        font.pixelSize: 13
                        color: account.expired ? Theme.serviceError : Theme.primaryText
                    }
                }
                Row {
                    spacing: 10
                    PillButton {
                        id: planButton
                        objectName: "profile-plan-purchase"
                        text: account.planButtonText
                        onClicked: account.openPlans("profile-plan-purchase", profile.contentY, false)
                    }
                    PillButton {
                        objectName: "profile-plan-renew"
                        visible: account.renewable
                        text: "续费"
                        filled: true
                        onClicked: account.openPlans("profile-plan-renew", profile.contentY, true)
                    }
                }
            }
        }
        ErrorRow {
            width: parent.width
            visible: account.subscriptionError.length > 0
            text: account.subscriptionError
            onRetry: profile.refreshAll()
        }

        // ---- Menu card --------------------------------------------------------
        Rectangle {
            width: parent.width
            height: menu.implicitHeight
            radius: Theme.cardRadius
            color: Theme.card
            Accessible.role: Accessible.Grouping
            Accessible.name: "账号功能"
            Column {
                id: menu
                width: parent.width
                MenuRow { width: parent.width; objectName: "inviteRow"; title: "我的邀请"; icon: "images/menu-invite.svg"; onClicked: account.open("/invite") }
                MenuRow {
                    width: parent.width
                    objectName: "ordersRow"
                    title: "我的订单"
                    icon: "images/menu-orders.svg"
                    count: account.unpaidOrders
                    accessibleLabel: account.ordersLabel
                    onClicked: account.open("/orders")
                }
                MenuRow { width: parent.width; objectName: "trafficRow"; title: "流量明细"; icon: "images/menu-traffic.svg"; onClicked: account.open("/traffic") }
                MenuRow {
                    width: parent.width
                    objectName: "ticketsRow"
                    title: "客服支持（售前和售后）"
                    icon: "images/menu-support.svg"
                    count: account.answeredTickets
                    accessibleLabel: account.ticketsLabel
                    onClicked: account.open("/tickets")
                }
                MenuRow {
                    objectName: "signOutRow"
                    width: parent.width
                    title: "退出"
                    icon: "images/menu-signout.svg"
                    last: true
                    onClicked: account.signOut()
                }
            }
        }

        Text {
            textFormat: Text.PlainText
            font.family: Theme.mainFontFamily
            anchors.horizontalCenter: parent.horizontalCenter
            text: account.versionLine
            font.pixelSize: 13
            color: Theme.secondaryText
        }
    }

    // ---- Dialogs ------------------------------------------------------------------
    Dialog {
        id: balanceDialog
        objectName: "balanceDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(320, profile.width - 40)
        modal: true
        padding: 20
        background: Rectangle { radius: 14; color: "white" }
        title: account.balanceDialogTitle
        Label {
            textFormat: Text.PlainText
            font.family: Theme.mainFontFamily
            width: parent.width
            wrapMode: Text.Wrap
            text: "支付时会自动先扣除余额中的款项，再支付余下部分的金额。 余额不能提现，只能作消费用途。"
        }
        footer: Row {
            layoutDirection: Qt.RightToLeft
            padding: 12
            spacing: 8
            Button { text: "好"; onClicked: balanceDialog.close() }
            Button { text: "返回"; flat: true; onClicked: balanceDialog.close() }
        }
    }
    Dialog {
        id: accessDialog
        objectName: "accessDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(320, profile.width - 40)
        modal: true
        padding: 20
        background: Rectangle { radius: 14; color: "white" }
        title: "输入调试密码"
        onOpened: {
            code.text = ""
            code.forceActiveFocus()
        }
        onRejected: account.closeAccessDialog()
        // The model decides: opened after the administrator check, closed on
        // the right code or the third wrong one.
        Connections {
            target: account
            function onAccessChanged() {
                if (account.accessDialogOpen && !accessDialog.visible)
                    accessDialog.open()
                else if (!account.accessDialogOpen && accessDialog.visible)
                    accessDialog.close()
            }
        }
        TextField {
            id: code
            width: parent.width
            placeholderText: "密码"
            echoMode: TextInput.Password
            Accessible.name: "密码"
            onAccepted: {
                account.confirmAccessCode(text)
                text = ""
            }
        }
        footer: Row {
            layoutDirection: Qt.RightToLeft
            padding: 12
            spacing: 8
            Button {
                text: "确定"
                onClicked: {
                    account.confirmAccessCode(code.text)
                    code.text = ""
                }
            }
            Button { text: "取消"; flat: true; onClicked: accessDialog.reject() }
        }
    }
}
