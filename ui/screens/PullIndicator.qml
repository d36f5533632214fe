import QtQuick

// Pull to refresh for a Flickable: the list already moves by half the
// finger's travel past its top, so `factor` turns that overshoot into the
// indicator's own travel. It sits inside the Flickable's content, or over the
// Flickable's top edge when `overlay` is set.
Item {
    id: pull
    required property Flickable flick
    property real factor: 1
    // The content position at rest at the top.
    property real restY: 0
    property bool overlay: false
    property real maxPull: 80
    property real threshold: 80
    property bool refreshing: false
    property string label: "正在刷新"
    // For assistive technology while refreshing.
    property string announcement: ""
    signal refreshRequested()

    readonly property real distance: Math.min(maxPull, Math.max(0, (restY - flick.contentY) * factor))

    Connections {
        target: pull.flick
        function onDragEnded() {
            if (pull.distance >= pull.threshold && !pull.refreshing)
                pull.refreshRequested()
        }
    }

    anchors.horizontalCenter: parent.horizontalCenter
    y: (overlay ? 0 : pull.flick.contentY) + pull.distance / 2 - 8
    width: 28; height: 28
    visible: distance > 0 || refreshing
    Text {
        textFormat: Text.PlainText
        anchors.centerIn: parent
        visible: !pull.refreshing
        text: "↓"
        font.pixelSize: 20
        color: Theme.secondaryText
        rotation: 180 * Math.min(1, pull.distance / pull.threshold)
        Accessible.ignored: true
    }
    Spinner {
        anchors.fill: parent
        visible: pull.refreshing
        label: pull.label
    }
    // Not drawn, yet shown to assistive technology, which skips hidden items.
    Text {
        textFormat: Text.PlainText
        opacity: 0
        text: pull.refreshing ? pull.announcement : ""
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
        Accessible.ignored: !pull.refreshing || pull.announcement.length === 0
    }
}
