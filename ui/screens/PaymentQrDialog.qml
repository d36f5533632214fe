import QtQuick
import QtQuick.Controls

// The payment text as a QR code; a spinner stands in while the image is made
// or when it cannot be. Closing only hides it.
Popup {
    id: dialog
    // The image address of the QR code; empty when there is nothing to show.
    property string source
    // Where the keys go when the control that opened it is gone.
    property alias returnFocus: focusReturn.fallback
    signal closeRequested()

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(320, (parent ? parent.width : 360) - 40)
    modal: true
    padding: 20
    readonly property bool shown: source.length > 0
    onShownChanged: shown ? open() : close()
    Component.onCompleted: if (shown) open()
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onAboutToShow: focusReturn.remember()
    // Closed by the user: the owner drops the content.
    onClosed: {
        focusReturn.giveBack()
        if (dialog.shown) dialog.closeRequested()
    }
    // The keys come here while it is open: Escape or "关闭" close it.
    focus: true
    onOpened: closeButton.forceActiveFocus()
    background: Rectangle { radius: 14; color: "white" }

    Column {
        width: parent.width
        FocusReturn { id: focusReturn }
        // A popup is no item: its content speaks for it to assistive technology.
        Accessible.role: Accessible.Dialog
        Accessible.name: "支付二维码"
        spacing: 14
        Item {
            width: parent.width
            height: width
            Image {
                id: code
                objectName: "qrImage"
                anchors.fill: parent
                source: dialog.source
                asynchronous: true
                cache: false
                smooth: false
                fillMode: Image.PreserveAspectFit
                visible: status === Image.Ready
                Accessible.role: Accessible.Graphic
                Accessible.name: "二维码"
            }
            Spinner {
                anchors.centerIn: parent
                width: 56; height: 56
                visible: code.status !== Image.Ready
                label: "二维码加载中"
            }
        }
        PillButton {
            id: closeButton
            anchors.horizontalCenter: parent.horizontalCenter
            text: "关闭"
            onClicked: dialog.closeRequested()
        }
    }
}
