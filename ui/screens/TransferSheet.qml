import QtQuick
import Vexil.Models

// Moving commission into the account balance. It stays up while a transfer runs.
BottomSheet {
    id: sheet
    required property InviteModel invite

    shown: invite.sheetOpen
    accessibleName: "转入账户余额"
    onDismissRequested: invite.closeTransferSheet()
    initialFocus: amountInput

    Column {
        width: sheet.contentWidth
        spacing: 14
        Text { textFormat: Text.PlainText; text: "转入账户余额"; font.pixelSize: 17; font.bold: true; color: Theme.primaryText }
        Text {
            textFormat: Text.PlainText
            width: parent.width
            wrapMode: Text.Wrap
            text: "将佣金转入账户余额，转入后可用于支付订单。"
            font.pixelSize: 14
            color: Theme.secondaryText
        }
        Rectangle {
            width: parent.width
            height: 44
            radius: 10
            color: Theme.pageBackground
            Text { textFormat: Text.PlainText; x: 14; anchors.verticalCenter: parent.verticalCenter; text: "可转入"; font.pixelSize: 14; color: Theme.secondaryText }
            Text {
                textFormat: Text.PlainText
                objectName: "transferAvailable"
                anchors.right: parent.right
                anchors.rightMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                text: sheet.invite.balanceText
                font.pixelSize: 15
                font.bold: true
                color: Theme.primaryText
            }
        }
        Item {
            width: parent.width
            height: 20
            Text { textFormat: Text.PlainText; anchors.verticalCenter: parent.verticalCenter; text: "转入金额"; font.pixelSize: 14; color: Theme.primaryText }
            TextButton {
                objectName: "transferFillAll"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: "全部转入"
                enabled: sheet.invite.fillAllEnabled
                font.pixelSize: 14
                color: enabled ? Theme.accent : Theme.muted
                onClicked: sheet.invite.fillAll()
            }
        }
        Rectangle {
            width: parent.width
            height: 48
            radius: 10
            color: "white"
            border.width: amountInput.activeFocus ? 2 : 1
            border.color: amountInput.activeFocus ? Theme.focusRing : "#D1D5DB"
            Text {
                id: prefix
                textFormat: Text.PlainText
                x: 14
                anchors.verticalCenter: parent.verticalCenter
                text: "CN¥"
                font.pixelSize: 16
                color: Theme.secondaryText
            }
            TextInput {
                id: amountInput
                objectName: "transferAmountInput"
                anchors.left: prefix.right
                anchors.leftMargin: 8
                anchors.right: parent.right
                anchors.rightMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                font.pixelSize: 18
                clip: true
                focus: true
                activeFocusOnTab: true
                readOnly: sheet.invite.transferring
                inputMethodHints: Qt.ImhFormattedNumbersOnly
                // The model keeps what the filter lets through and hands it back.
                text: sheet.invite.amountText
                onTextEdited: sheet.invite.amountText = text
                onAccepted: sheet.invite.confirmTransfer()
                Accessible.role: Accessible.EditableText
                Accessible.name: "转入金额"
                Text {
                    textFormat: Text.PlainText
                    visible: amountInput.text.length === 0
                    text: "0.00"
                    font.pixelSize: 18
                    color: Theme.muted
                }
            }
        }
        Row {
            width: parent.width
            spacing: 12
            PillButton {
                objectName: "transferCancel"
                width: (parent.width - 12) / 3
                height: 48
                text: "取消"
                enabled: !sheet.invite.transferring
                opacity: enabled ? 1 : 0.5
                onClicked: sheet.invite.closeTransferSheet()
            }
            PrimaryButton {
                objectName: "transferConfirm"
                width: (parent.width - 12) * 2 / 3
                text: "确认转入"
                busyText: "正在确认转入"
                busy: sheet.invite.transferring
                enabled: sheet.invite.confirmEnabled
                opacity: enabled || busy ? 1 : 0.5
                onClicked: sheet.invite.confirmTransfer()
            }
        }
    }
}
