import QtQuick

AuthFrame {
    id: screen
    title: "登录"
    question: "还没有账号？"
    switchText: "创建账号"
    onSwitchRequested: app.router.navigate("/register")
    onBackRequested: app.router.back()
    Component.onCompleted: auth.screenShownLogin()

    Connections {
        target: auth
        function onFocusReleaseRequested() { screen.forceActiveFocus() }
    }

    FormField {
        id: email
        objectName: "loginEmail"
        width: parent.width
        label: "邮箱"
        text: auth.loginEmail
        error: auth.loginEmailError
        inputHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
        onEdited: (value) => auth.setLoginEmail(value)
        onAccepted: password.input.forceActiveFocus()
    }
    FormField {
        id: password
        objectName: "loginPassword"
        width: parent.width
        label: "密码"
        text: auth.loginPassword
        error: auth.loginPasswordError
        password: true
        revealed: auth.loginPasswordVisible
        onRevealToggled: (shown) => auth.setLoginPasswordVisible(shown)
        onEdited: (value) => auth.setLoginPassword(value)
        onAccepted: auth.submitLogin()
    }
    PrimaryButton {
        objectName: "loginSubmit"
        width: parent.width
        text: "下一步"
        busyText: "正在登录"
        busy: auth.loginLoading
        onClicked: auth.submitLogin()
    }
    Row {
        visible: auth.latestDomainHost.length > 0
        spacing: 4
        Text { text: "最新域名："; font.pixelSize: 13; color: "#6B7280" }
        Text {
            text: auth.latestDomainHost
            font.pixelSize: 13
            font.bold: true
            color: "#111111"
            Accessible.role: Accessible.Button
            Accessible.name: text
            MouseArea { anchors.fill: parent; onClicked: auth.openLatestDomain() }
        }
    }
}
