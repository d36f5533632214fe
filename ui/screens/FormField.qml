import QtQuick

// A labelled, outlined input with an optional eye button, and under it the
// field's error (announced) or a helper text.
Column {
    id: field
    property string label
    property alias text: input.text
    property alias input: input
    property string error: ""
    property string helper: ""
    property bool password: false
    property bool revealed: false
    property string placeholder: ""
    property int inputHints: Qt.ImhNone
    property Item trailing: null
    signal edited(string value)
    signal accepted()
    signal revealToggled(bool shown)

    spacing: 6

    Text { textFormat: Text.PlainText; text: field.label; font.pixelSize: 14; color: "#1B1F2A" }
    Rectangle {
        width: parent.width
        height: 48
        radius: 10
        color: "white"
        border.width: input.activeFocus ? 2 : 1
        border.color: field.error.length > 0 ? Theme.fieldError : (input.activeFocus ? Theme.focusRing : "#D1D5DB")
        TextInput {
            id: input
            objectName: field.objectName + "Input"
            anchors.left: parent.left
            anchors.leftMargin: 14
            anchors.right: eye.visible ? eye.left : parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            font.pixelSize: 16
            clip: true
            echoMode: field.password && !field.revealed ? TextInput.Password : TextInput.Normal
            inputMethodHints: field.inputHints
            activeFocusOnTab: true
            Accessible.role: Accessible.EditableText
            Accessible.name: field.label
            onTextEdited: field.edited(text)
            onAccepted: field.accepted()
            Text {
                textFormat: Text.PlainText
                visible: input.text.length === 0 && field.placeholder.length > 0
                text: field.placeholder
                font.pixelSize: 16
                color: "#9CA3AF"
            }
        }
        Rectangle {
            id: eye
            visible: field.password
            anchors.right: parent.right
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            width: 36; height: 36; radius: 18
            color: eyeArea.pressed ? "#14000000" : "transparent"
            border.width: activeFocus ? 2 : 0
            border.color: Theme.focusRing
            // Only a password has one: the other fields leave it out of the
            // tab order and out of what assistive technology is shown.
            activeFocusOnTab: field.password
            Accessible.ignored: !field.password
            Accessible.role: Accessible.Button
            Accessible.name: field.revealed ? "隐藏密码" : "显示密码"
            Accessible.onPressAction: field.revealToggled(!field.revealed)
            Keys.onReturnPressed: field.revealToggled(!field.revealed)
            Keys.onEnterPressed: field.revealToggled(!field.revealed)
            Keys.onSpacePressed: field.revealToggled(!field.revealed)
            Text { textFormat: Text.PlainText; anchors.centerIn: parent; text: field.revealed ? "◉" : "◎"; font.pixelSize: 18; color: "#6B7280" }
            MouseArea { id: eyeArea; anchors.fill: parent; onClicked: field.revealToggled(!field.revealed) }
        }
    }
    Text {
        textFormat: Text.PlainText
        visible: field.error.length > 0 || field.helper.length > 0
        width: parent.width
        wrapMode: Text.Wrap
        text: field.error.length > 0 ? field.error : field.helper
        font.pixelSize: 12
        color: field.error.length > 0 ? Theme.fieldError : "#6B7280"
        Accessible.role: field.error.length > 0 ? Accessible.AlertMessage : Accessible.StaticText
        Accessible.name: text
    }
}
