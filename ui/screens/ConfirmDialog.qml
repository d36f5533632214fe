import QtQuick
import QtQuick.Controls

// A modal question with two answers, open while `shown` (the owner's state).
// Escape or a tap outside answers with the first one; while busy nothing does.
Popup {
    id: dialog
    property bool shown: false
    property string title
    property string text
    property string rejectText: "取消"
    property string acceptText: "好"
    property string busyText
    property bool busy: false
    signal accepted()
    signal rejected()

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(320, (parent ? parent.width : 360) - 40)
    modal: true
    padding: 20
    closePolicy: busy ? Popup.NoAutoClose : (Popup.CloseOnEscape | Popup.CloseOnPressOutside)
    onShownChanged: shown ? open() : close()
    Component.onCompleted: if (shown) open()
    // The keys come here while it is open (Escape, Tab between the answers),
    // never to the control behind the dim; they go back to that control after.
    focus: true
    property Item opener: null
    // Takes the keys when the answer took the opener away.
    property Item fallbackFocus: null
    onAboutToShow: opener = content.Window.activeFocusItem
    onOpened: acceptButton.forceActiveFocus()
    onClosed: {
        focusBack.restart()
        // Closed by the user, not by the owner's state.
        if (dialog.shown)
            dialog.rejected()
    }
    // On the next turn, once the answer has shown or hidden what it changes.
    Timer {
        id: focusBack
        interval: 0
        onTriggered: {
            const back = dialog.opener && dialog.opener.visible ? dialog.opener : dialog.fallbackFocus
            if (back && back.visible)
                back.forceActiveFocus()
            dialog.opener = null
        }
    }
    background: Rectangle { radius: 14; color: "white" }

    Column {
        id: content
        width: parent.width
        // A popup is no item: its content speaks for it to assistive technology.
        Accessible.role: Accessible.Dialog
        Accessible.name: dialog.title
        spacing: 14
        Text {
            textFormat: Text.PlainText
            width: parent.width
            text: dialog.title
            font.pixelSize: 17
            font.bold: true
            color: Theme.primaryText
            wrapMode: Text.Wrap
        }
        Text {
            textFormat: Text.PlainText
            width: parent.width
            text: dialog.text
            font.pixelSize: 14
            color: Theme.secondaryText
            wrapMode: Text.Wrap
        }
        Row {
            anchors.right: parent.right
            spacing: 10
            PillButton {
                text: dialog.rejectText
                enabled: !dialog.busy
                opacity: enabled ? 1 : 0.5
                onClicked: dialog.rejected()
            }
            PillButton {
                id: acceptButton
                objectName: "confirmAccept"
                text: dialog.busy && dialog.busyText.length > 0 ? dialog.busyText : dialog.acceptText
                filled: true
                enabled: !dialog.busy
                onClicked: dialog.accepted()
            }
        }
    }
}
