pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Vexil.Models

AuthFrame {
    id: screen
    title: "创建账号"
    question: "已有账号？"
    switchText: "登录"
    onSwitchRequested: App.router.navigate("/login")
    onBackRequested: App.router.navigate("/login")
    Component.onCompleted: {
        AuthForm.screenShownRegister()
        // Where a new user starts: the part of the address before the "@".
        local.forceActiveFocus()
    }

    Connections {
        target: AuthForm
        function onFocusReleaseRequested() { screen.forceActiveFocus() }
    }

    Column {
        width: parent.width
        spacing: 6
        Text { textFormat: Text.PlainText; text: "电子邮箱"; font.pixelSize: 14; color: "#1B1F2A" }
        Row {
            id: emailRow
            width: parent.width
            spacing: 6
            Rectangle {
                width: parent.width - at.width - domainButton.width - 12
                height: 48
                radius: 10
                border.width: local.activeFocus ? 2 : 1
                border.color: AuthForm.registerEmailError.length > 0 ? Theme.fieldError : (local.activeFocus ? Theme.focusRing : "#D1D5DB")
                TextInput {
                    id: local
                    anchors.fill: parent
                    anchors.leftMargin: 14
                    anchors.rightMargin: 8
                    verticalAlignment: TextInput.AlignVCenter
                    font.pixelSize: 16
                    clip: true
                    text: AuthForm.registerEmailLocal
                    inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                    activeFocusOnTab: true
                    Accessible.role: Accessible.EditableText
                    Accessible.name: "电子邮箱"
                    onTextEdited: AuthForm.setRegisterEmailLocal(text)
                    onAccepted: code.input.forceActiveFocus()
                    Keys.onEscapePressed: domainMenu.close()
                    Text { textFormat: Text.PlainText; visible: local.text.length === 0; text: "用户名"; font.pixelSize: 16; color: "#9CA3AF"; anchors.verticalCenter: parent.verticalCenter }
                }
            }
            Text { id: at; textFormat: Text.PlainText; text: "@"; font.pixelSize: 16; anchors.verticalCenter: parent.verticalCenter }
            Rectangle {
                id: domainButton
                width: Math.max(110, domainText.implicitWidth + 32)
                height: 48
                radius: 10
                Accessible.role: Accessible.ButtonMenu
                Accessible.name: "选择邮箱域名，" + AuthForm.registerEmailDomain
                border.width: activeFocus ? 2 : 1
                border.color: activeFocus ? Theme.focusRing : "#D1D5DB"
                activeFocusOnTab: true
                Accessible.onPressAction: toggle()
                function toggle() { domainMenu.visible ? domainMenu.close() : domainMenu.open() }
                Keys.onReturnPressed: toggle()
                Keys.onEnterPressed: toggle()
                Keys.onSpacePressed: toggle()
                Text { id: domainText; textFormat: Text.PlainText; anchors.centerIn: parent; text: AuthForm.registerEmailDomain + " ▾"; font.pixelSize: 14 }
                MouseArea { anchors.fill: parent; onClicked: domainButton.toggle() }
                Popup {
                    id: domainMenu
                    // Hung on the whole e-mail field: a press anywhere in it (the
                    // button's own toggle included) is not a press outside.
                    parent: emailRow
                    y: emailRow.height + 4
                    x: emailRow.width - width
                    width: 200
                    height: Math.min(320, list.contentHeight + 48)
                    padding: 8
                    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
                    // The keys go to the list while it is open, from the chosen domain.
                    focus: true
                    onOpened: {
                        list.currentIndex = AuthForm.registerDomainIndex
                        if (list.currentItem)
                            list.currentItem.forceActiveFocus()
                    }
                    onClosed: if (!local.activeFocus) domainButton.forceActiveFocus()
                    Column {
                        anchors.fill: parent
                        Text { textFormat: Text.PlainText; text: "选择邮箱域名"; font.pixelSize: 13; color: "#6B7280"; height: 28 }
                        ListView {
                            id: list
                            width: parent.width
                            height: parent.height - 28
                            clip: true
                            model: AuthForm.registerEmailDomains
                            keyNavigationEnabled: true
                            delegate: Rectangle {
                                id: domainRow
                                required property int index
                                required property string modelData
                                width: ListView.view.width
                                height: 36
                                color: index === AuthForm.registerDomainIndex || activeFocus ? "#F0F2F7" : "white"
                                activeFocusOnTab: true
                                Accessible.role: Accessible.MenuItem
                                Accessible.name: modelData
                                Accessible.onPressAction: choose()
                                FocusRing { anchors.margins: 1; cornerRadius: 0 }
                                function choose() {
                                    AuthForm.chooseDomain(index)
                                    domainMenu.close()
                                    local.forceActiveFocus()
                                }
                                Keys.onReturnPressed: choose()
                                Keys.onEnterPressed: choose()
                                Keys.onSpacePressed: choose()
                                Text { textFormat: Text.PlainText; anchors.verticalCenter: parent.verticalCenter; x: 8; text: domainRow.modelData; font.pixelSize: 14 }
                                MouseArea { anchors.fill: parent; onClicked: domainRow.choose() }
                            }
                        }
                    }
                }
            }
        }
        Text {
            textFormat: Text.PlainText
            width: parent.width
            wrapMode: Text.Wrap
            text: AuthForm.registerEmailError.length > 0 ? AuthForm.registerEmailError : "完整地址为用户名 @ 所选域名"
            font.pixelSize: 12
            color: AuthForm.registerEmailError.length > 0 ? Theme.fieldError : "#6B7280"
            Accessible.role: AuthForm.registerEmailError.length > 0 ? Accessible.AlertMessage : Accessible.StaticText
            Accessible.name: text
        }
    }

    Row {
        width: parent.width
        spacing: 8
        FormField {
            id: code
            width: parent.width - sendButton.width - 8
            label: "邮箱验证码"
            text: AuthForm.registerVerificationCode
            error: AuthForm.registerVerificationCodeError
            inputHints: Qt.ImhDigitsOnly
            onEdited: (value) => AuthForm.setRegisterVerificationCode(value)
            onAccepted: password.input.forceActiveFocus()
        }
        Rectangle {
            id: sendButton
            y: 26
            width: 120
            height: 48
            radius: 10
            color: AuthForm.sendCodeEnabled ? "#111111" : "#9CA3AF"
            border.width: activeFocus ? 2 : 0
            border.color: Theme.focusRing
            activeFocusOnTab: true
            Accessible.role: Accessible.Button
            Accessible.name: sendLabel.text
            Accessible.onPressAction: if (AuthForm.sendCodeEnabled) AuthForm.sendCode()
            Keys.onReturnPressed: if (AuthForm.sendCodeEnabled) AuthForm.sendCode()
            Keys.onEnterPressed: if (AuthForm.sendCodeEnabled) AuthForm.sendCode()
            Keys.onSpacePressed: if (AuthForm.sendCodeEnabled) AuthForm.sendCode()
            Row {
                anchors.centerIn: parent
                spacing: 6
                Spinner { visible: AuthForm.registerSendingCode; width: 16; height: 16; colour: "white"; anchors.verticalCenter: parent.verticalCenter }
                Text {
                    id: sendLabel
                    textFormat: Text.PlainText
                    anchors.verticalCenter: parent.verticalCenter
                    text: AuthForm.sendCodeLabel
                    font.pixelSize: AuthForm.sendCodeLabelSmall ? 12 : 14
                    color: "white"
                }
            }
            MouseArea { anchors.fill: parent; enabled: AuthForm.sendCodeEnabled; onClicked: AuthForm.sendCode() }
        }
    }
    FormField {
        id: password
        width: parent.width
        label: "密码"
        text: AuthForm.registerPassword
        error: AuthForm.registerPasswordError
        password: true
        revealed: AuthForm.registerPasswordVisible
        onRevealToggled: (shown) => AuthForm.setRegisterPasswordVisible(shown)
        onEdited: (value) => AuthForm.setRegisterPassword(value)
        onAccepted: confirm.input.forceActiveFocus()
    }
    FormField {
        id: confirm
        width: parent.width
        label: "确认密码"
        text: AuthForm.registerConfirmPassword
        error: AuthForm.registerConfirmPasswordError
        password: true
        revealed: AuthForm.registerConfirmPasswordVisible
        onRevealToggled: (shown) => AuthForm.setRegisterConfirmPasswordVisible(shown)
        onEdited: (value) => AuthForm.setRegisterConfirmPassword(value)
        onAccepted: invite.input.forceActiveFocus()
    }
    FormField {
        id: invite
        width: parent.width
        label: "邀请人（选填）"
        text: AuthForm.registerInviteCode
        onEdited: (value) => AuthForm.setRegisterInviteCode(value)
        onAccepted: AuthForm.submitRegister()
    }
    PrimaryButton {
        width: parent.width
        text: "创建账号"
        busyText: "正在创建账号"
        busy: AuthForm.registerLoading
        onClicked: AuthForm.submitRegister()
    }
}
