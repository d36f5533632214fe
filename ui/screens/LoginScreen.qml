import QtQuick
import Vexil.Models

AuthFrame {
    id: screen
    title: "登录"
    question: "还没有账号？"
    switchText: "创建账号"
    onSwitchRequested: App.router.navigate("/register")
    onBackRequested: App.router.back()
    Component.onCompleted: {
        AuthForm.screenShownLogin()
        email.input.forceActiveFocus()
    }

    Connections {
        target: AuthForm
        function onFocusReleaseRequested() { screen.forceActiveFocus() }
    }

    FormField {
        id: email
        objectName: "loginEmail"
        width: parent.width
        label: "邮箱"
        text: AuthForm.loginEmail
        error: AuthForm.loginEmailError
        inputHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
        onEdited: (value) => AuthForm.setLoginEmail(value)
        onAccepted: password.input.forceActiveFocus()
    }
    FormField {
        id: password
        objectName: "loginPassword"
        width: parent.width
        label: "密码"
        text: AuthForm.loginPassword
        error: AuthForm.loginPasswordError
        password: true
        revealed: AuthForm.loginPasswordVisible
        onRevealToggled: (shown) => AuthForm.setLoginPasswordVisible(shown)
        onEdited: (value) => AuthForm.setLoginPassword(value)
        onAccepted: AuthForm.submitLogin()
    }
    PrimaryButton {
        objectName: "loginSubmit"
        width: parent.width
        text: "下一步"
        busyText: "正在登录"
        busy: AuthForm.loginLoading
        onClicked: AuthForm.submitLogin()
    }
    Row {
        visible: AuthForm.latestDomainHost.length > 0
        spacing: 4
        Text { textFormat: Text.PlainText; text: "最新域名："; font.pixelSize: 13; color: "#6B7280" }
        TextButton {
            text: AuthForm.latestDomainHost
            font.pixelSize: 13
            font.bold: true
            color: "#111111"
            onClicked: AuthForm.openLatestDomain()
        }
    }
}
