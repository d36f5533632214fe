import QtQuick
import Vexil.Models

// "/account": the signed-in address and the password change.
Rectangle {
    id: page
    color: Theme.pageBackground

    AccountSettingsModel { id: settings }
    // The user came to change the password: the keys start in its first field.
    Component.onCompleted: current.input.forceActiveFocus()

    PageHeader {
        id: header
        width: parent.width
        title: "账号设置"
        backConnected: true
        onBackRequested: settings.back()
        Accessible.name: "账号设置"
    }

    Flickable {
        id: scroll
        FocusScroller { flick: scroll }
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentHeight: content.implicitHeight + 40
        clip: true

        Column {
            id: content
            x: 16; y: 16
            width: page.width - 32
            spacing: 16

            // ---- Account card --------------------------------------------------
            Rectangle {
                width: parent.width
                height: 96
                radius: Theme.radius
                color: Theme.surface
                Accessible.role: Accessible.Grouping
                Accessible.name: "登录账号"
                Spinner {
                    visible: settings.loading
                    anchors.centerIn: parent
                    width: 28; height: 28
                    colour: "#3366FF"
                    label: "正在载入账号"
                }
                Row {
                    visible: !settings.loading
                    x: 16
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 14
                    Rectangle {
                        width: 56; height: 56; radius: 28
                        color: "#3366FF"
                        Accessible.role: Accessible.Graphic
                        Accessible.name: "账号头像 " + settings.avatarText
                        Text { textFormat: Text.PlainText; anchors.centerIn: parent; text: settings.avatarText; color: "white"; font.pixelSize: 24; font.bold: true }
                    }
                    Column {
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 3
                        Text { textFormat: Text.PlainText; text: settings.nameLine; font.pixelSize: 17; font.bold: true; color: Theme.primaryText }
                        Text { textFormat: Text.PlainText; text: "登录账号"; font.pixelSize: 12; color: Theme.secondaryText }
                        Text { textFormat: Text.PlainText; text: "✉ " + settings.addressLine; font.pixelSize: 13; color: Theme.primaryText }
                    }
                }
            }

            // ---- Password card -------------------------------------------------
            Rectangle {
                width: parent.width
                height: form.implicitHeight + 32
                radius: Theme.radius
                color: Theme.surface
                Column {
                    id: form
                    x: 16; y: 16
                    width: parent.width - 32
                    spacing: 14
                    Text { textFormat: Text.PlainText; text: "修改密码"; font.pixelSize: 17; font.bold: true; color: Theme.primaryText }
                    Text {
                        textFormat: Text.PlainText
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: "请输入目前密码以验证身份，再设置新密码。"
                        font.pixelSize: 13
                        color: Theme.secondaryText
                    }
                    FormField {
                        id: current
                        objectName: "currentPassword"
                        width: parent.width
                        label: "目前密码"
                        placeholder: "输入目前密码"
                        password: true
                        revealed: PasswordForm.currentPasswordVisible
                        text: PasswordForm.currentPassword
                        error: PasswordForm.currentPasswordError
                        onEdited: (value) => PasswordForm.currentPassword = value
                        onRevealToggled: (shown) => PasswordForm.currentPasswordVisible = shown
                        onAccepted: fresh.input.forceActiveFocus()
                    }
                    FormField {
                        id: fresh
                        objectName: "newPassword"
                        width: parent.width
                        label: "新密码"
                        placeholder: "至少 8 个字符"
                        password: true
                        revealed: PasswordForm.newPasswordVisible
                        text: PasswordForm.newPassword
                        error: PasswordForm.newPasswordError
                        onEdited: (value) => PasswordForm.newPassword = value
                        onRevealToggled: (shown) => PasswordForm.newPasswordVisible = shown
                        onAccepted: confirmation.input.forceActiveFocus()
                    }
                    FormField {
                        id: confirmation
                        objectName: "confirmPassword"
                        width: parent.width
                        label: "确认新密码"
                        placeholder: "再次输入新密码"
                        password: true
                        revealed: PasswordForm.confirmPasswordVisible
                        text: PasswordForm.confirmPassword
                        error: PasswordForm.confirmPasswordError
                        onEdited: (value) => PasswordForm.confirmPassword = value
                        onRevealToggled: (shown) => PasswordForm.confirmPasswordVisible = shown
                        onAccepted: PasswordForm.submit()
                    }
                    PrimaryButton {
                        objectName: "changePassword"
                        width: parent.width
                        text: "更新密码"
                        busyText: "正在更新密码"
                        busy: PasswordForm.isSubmitting
                        onClicked: PasswordForm.submit()
                    }
                }
            }
        }
    }
}
