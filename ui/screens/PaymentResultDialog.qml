import QtQuick
import QtQuick.Controls

// How a payment ended: a tick or a cross, a title, a line, "完成". Dismissing
// it is "完成" too.
Popup {
    id: dialog
    property bool shown: false
    property bool success: false
    property string subtitle
    // Where the keys go when the control that opened it is gone.
    property alias returnFocus: focusReturn.fallback
    signal done()

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(320, (parent ? parent.width : 360) - 40)
    modal: true
    padding: 24
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onShownChanged: shown ? open() : close()
    Component.onCompleted: if (shown) open()
    onAboutToShow: focusReturn.remember()
    onClosed: {
        focusReturn.giveBack()
        if (dialog.shown) dialog.done()
    }
    // The keys come here while it is open, starting on "完成" (Enter takes it).
    focus: true
    onOpened: doneButton.forceActiveFocus()
    background: Rectangle { radius: 16; color: "white" }

    Column {
        width: parent.width
        FocusReturn { id: focusReturn }
        // A popup is no item: its content speaks for it to assistive technology.
        Accessible.role: Accessible.Dialog
        Accessible.name: dialog.success ? "支付成功" : "支付未完成"
        spacing: 12
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 64; height: 64; radius: 32
            color: dialog.success ? "#E8F5E9" : "#FDECEA"
            Text {
                textFormat: Text.PlainText
                anchors.centerIn: parent
                text: dialog.success ? "✓" : "✕"
                font.pixelSize: 30
                color: dialog.success ? Theme.serviceRunning : Theme.serviceError
            }
        }
        Text {
            textFormat: Text.PlainText
            anchors.horizontalCenter: parent.horizontalCenter
            text: dialog.success ? "支付成功" : "支付未完成"
            font.pixelSize: 18
            font.bold: true
            color: Theme.primaryText
        }
        Text {
            textFormat: Text.PlainText
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: dialog.subtitle
            font.pixelSize: 14
            color: Theme.secondaryText
        }
        PrimaryButton { id: doneButton; objectName: "resultDone"; width: parent.width; text: "完成"; onClicked: dialog.done() }
    }
}
