import QtQuick
import Vexil.Models

// "新增聊天": a title and the question; both checked before anything is sent.
BottomSheet {
    id: sheet
    required property TicketsModel tickets

    objectName: "ticketCreateSheet"
    shown: tickets.createOpen && tickets.detail === null
    accessibleName: "新增聊天"
    initialFocus: title.input
    onDismissRequested: tickets.cancelCreate()
    onShownChanged: {
        if (shown) {
            title.text = ""
            question.text = ""
        }
    }

    function submit() {
        const field = tickets.submitCreate(title.text, question.text)
        // On the next frame, once the error lines are laid out.
        if (field === "title" || field === "content") {
            focusLater.target = field === "title" ? title.input : question
            focusLater.restart()
        }
    }
    Timer {
        id: focusLater
        property Item target
        interval: 0
        onTriggered: if (target) target.forceActiveFocus()
    }

    Column {
        width: sheet.contentWidth
        spacing: 14
        Text { textFormat: Text.PlainText; text: "新增聊天"; font.pixelSize: 17; font.bold: true; color: Theme.primaryText }
        Text {
            textFormat: Text.PlainText
            width: parent.width
            wrapMode: Text.Wrap
            text: "请填写标题与查询内容，客服将尽快回复。"
            font.pixelSize: 13
            color: Theme.secondaryText
        }
        FormField {
            id: title
            objectName: "ticketTitle"
            width: parent.width
            label: "标题"
            placeholder: "简述您的问题"
            error: sheet.tickets.titleError
            onEdited: sheet.tickets.clearTitleError()
        }
        Column {
            width: parent.width
            spacing: 6
            Text { textFormat: Text.PlainText; text: "查询内容"; font.pixelSize: 14; color: "#1B1F2A" }
            Rectangle {
                width: parent.width
                height: 120
                radius: 10
                color: "white"
                border.width: question.activeFocus ? 2 : 1
                border.color: sheet.tickets.contentError.length > 0 ? Theme.fieldError
                                                                    : (question.activeFocus ? Theme.focusRing : "#D1D5DB")
                Flickable {
                    id: questionFlick
                    anchors.fill: parent
                    anchors.margins: 12
                    contentHeight: question.implicitHeight
                    clip: true
                    TextEdit {
                        id: question
                        textFormat: TextEdit.PlainText
                        objectName: "ticketQuestion"
                        width: questionFlick.width
                        wrapMode: TextEdit.Wrap
                        font.pixelSize: 15
                        Accessible.role: Accessible.EditableText
                        Accessible.name: "查询内容"
                        Accessible.multiLine: true
                        // Several lines, but Tab still moves on: the text never needs a tab.
                        activeFocusOnTab: true
                        Keys.onTabPressed: nextItemInFocusChain(true).forceActiveFocus()
                        Keys.onBacktabPressed: nextItemInFocusChain(false).forceActiveFocus()
                        onTextChanged: if (activeFocus) sheet.tickets.clearContentError()
                        onCursorRectangleChanged: {
                            if (cursorRectangle.y + cursorRectangle.height > questionFlick.contentY + questionFlick.height)
                                questionFlick.contentY = cursorRectangle.y + cursorRectangle.height - questionFlick.height
                        }
                        Text {
                            textFormat: Text.PlainText
                            visible: question.text.length === 0
                            width: parent.width
                            wrapMode: Text.Wrap
                            text: "请详细描述问题、使用的客户端版本与出现时间等"
                            font.pixelSize: 15
                            color: "#9CA3AF"
                        }
                    }
                }
            }
            Text {
                textFormat: Text.PlainText
                visible: sheet.tickets.contentError.length > 0
                text: sheet.tickets.contentError
                font.pixelSize: 12
                color: Theme.fieldError
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
        }
        Row {
            width: parent.width
            spacing: 12
            PillButton {
                width: (parent.width - 12) / 3
                text: "取消"
                enabled: !sheet.tickets.creating
                opacity: enabled ? 1 : 0.5
                onClicked: sheet.tickets.cancelCreate()
            }
            PrimaryButton {
                objectName: "ticketSubmit"
                width: (parent.width - 12) * 2 / 3
                text: "提交"
                busyText: "正在提交"
                busy: sheet.tickets.creating
                onClicked: sheet.submit()
            }
        }
    }
}
