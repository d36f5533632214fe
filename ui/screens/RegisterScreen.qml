import QtQuick
import QtQuick.Controls

AuthFrame {
    id: screen
    title: "创建账号"
    question: "已有账号？"
    switchText: "登录"
    onSwitchRequested: app.router.navigate("/login")
    onBackRequested: app.router.navigate("/login")
    Component.onCompleted: auth.screenShownRegister()

    Connections {
        target: auth
        function onFocusReleaseRequested() { screen.forceActiveFocus() }
    }

    Column {
        width: parent.width
        spacing: 6
        Text { text: "电子邮箱"; font.pixelSize: 14; color: "#1B1F2A" }
        Row {
            width: parent.width
            spacing: 6
            Rectangle {
                width: parent.width - at.width - domainButton.width - 12
                height: 48
                radius: 10
                border.width: local.activeFocus ? 2 : 1
                border.color: auth.registerEmailError.length > 0 ? Theme.fieldError : (local.activeFocus ? "#111111" : "#D1D5DB")
                TextInput {
                    id: local
                    anchors.fill: parent
                    anchors.leftMargin: 14
                    anchors.rightMargin: 8
                    verticalAlignment: TextInput.AlignVCenter
                    font.pixelSize: 16
                    clip: true
                    text: auth.registerEmailLocal
                    inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                    Accessible.name: "电子邮箱"
                    onTextEdited: auth.setRegisterEmailLocal(text)
                    onAccepted: code.input.forceActiveFocus()
                    Keys.onEscapePressed: domainMenu.close()
                    Text { visible: local.text.length === 0; text: "用户名"; font.pixelSize: 16; color: "#9CA3AF"; anchors.verticalCenter: parent.verticalCenter }
                }
            }
            Text { id: at; text: "@"; font.pixelSize: 16; anchors.verticalCenter: parent.verticalCenter }
            Rectangle {
                id: domainButton
                width: Math.max(110, domainText.implicitWidth + 32)
                height: 48
                radius: 10
                border.width: 1
                border.color: "#D1D5DB"
                Accessible.role: Accessible.ButtonMenu
                Accessible.name: "选择邮箱域名，" + auth.registerEmailDomain
                Text { id: domainText; anchors.centerIn: parent; text: auth.registerEmailDomain + " ▾"; font.pixelSize: 14 }
                MouseArea { anchors.fill: parent; onClicked: domainMenu.visible ? domainMenu.close() : domainMenu.open() }
                Popup {
                    id: domainMenu
                    y: parent.height + 4
                    x: parent.width - width
                    width: 200
                    height: Math.min(320, list.contentHeight + 48)
                    padding: 8
                    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
                    Column {
                        anchors.fill: parent
                        Text { text: "选择邮箱域名"; font.pixelSize: 13; color: "#6B7280"; height: 28 }
                        ListView {
                            id: list
                            width: parent.width
                            height: parent.height - 28
                            clip: true
                            model: auth.registerEmailDomains
                            delegate: Rectangle {
                                width: list.width
                                height: 36
                                color: index === auth.registerDomainIndex ? "#F0F2F7" : "white"
                                Accessible.role: Accessible.MenuItem
                                Accessible.name: modelData
                                Text { anchors.verticalCenter: parent.verticalCenter; x: 8; text: modelData; font.pixelSize: 14 }
                                MouseArea {
                                    anchors.fill: parent
                                    onClicked: {
                                        auth.chooseDomain(index)
                                        domainMenu.close()
                                        local.forceActiveFocus()
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            text: auth.registerEmailError.length > 0 ? auth.registerEmailError : "完整地址为用户名 @ 所选域名"
            font.pixelSize: 12
            color: auth.registerEmailError.length > 0 ? Theme.fieldError : "#6B7280"
            Accessible.role: auth.registerEmailError.length > 0 ? Accessible.AlertMessage : Accessible.StaticText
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
            text: auth.registerVerificationCode
            error: auth.registerVerificationCodeError
            inputHints: Qt.ImhDigitsOnly
            onEdited: (value) => auth.setRegisterVerificationCode(value)
            onAccepted: password.input.forceActiveFocus()
        }
        Rectangle {
            id: sendButton
            y: 26
            width: 120
            height: 48
            radius: 10
            color: auth.sendCodeEnabled ? "#111111" : "#9CA3AF"
            Accessible.role: Accessible.Button
            Accessible.name: sendLabel.text
            Row {
                anchors.centerIn: parent
                spacing: 6
                BusyIndicator { visible: auth.registerSendingCode; running: visible; width: 18; height: 18 }
                Text {
                    id: sendLabel
                    anchors.verticalCenter: parent.verticalCenter
                    text: auth.registerSendingCode ? "正在发送验证码"
                        : (auth.secondsLeft > 0 ? "重新发送(" + auth.secondsLeft + "s)" : "发送验证码")
                    font.pixelSize: auth.secondsLeft > 0 || auth.registerSendingCode ? 12 : 14
                    color: "white"
                }
            }
            MouseArea { anchors.fill: parent; enabled: auth.sendCodeEnabled; onClicked: auth.sendCode() }
        }
    }
    FormField {
        id: password
        width: parent.width
        label: "密码"
        text: auth.registerPassword
        error: auth.registerPasswordError
        password: true
        revealed: auth.registerPasswordVisible
        onRevealToggled: (shown) => auth.setRegisterPasswordVisible(shown)
        onEdited: (value) => auth.setRegisterPassword(value)
        onAccepted: confirm.input.forceActiveFocus()
    }
    FormField {
        id: confirm
        width: parent.width
        label: "确认密码"
        text: auth.registerConfirmPassword
        error: auth.registerConfirmPasswordError
        password: true
        revealed: auth.registerConfirmPasswordVisible
        onRevealToggled: (shown) => auth.setRegisterConfirmPasswordVisible(shown)
        onEdited: (value) => auth.setRegisterConfirmPassword(value)
        onAccepted: invite.input.forceActiveFocus()
    }
    FormField {
        id: invite
        width: parent.width
        label: "邀请人（选填）"
        text: auth.registerInviteCode
        onEdited: (value) => auth.setRegisterInviteCode(value)
        onAccepted: auth.submitRegister()
    }
    PrimaryButton {
        width: parent.width
        text: "创建账号"
        busyText: "正在创建账号"
        busy: auth.registerLoading
        onClicked: auth.submitRegister()
    }
}
