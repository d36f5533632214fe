import QtQuick
import QtQuick.Controls

// One line of the line list: flag, name, detail, the check result and the
// selection mark. The roles come from the list's row model.
Rectangle {
    id: row
    required property int index
    required property string lineKey
    required property string name
    required property string flag
    required property string detail
    required property bool chosen
    required property bool ipv6Warning
    required property bool resultSpinner
    required property string resultText
    required property string resultColour
    required property string accessibleLabel
    signal picked()

    height: 72
    color: ListView.isCurrentItem && ListView.view.activeFocus ? "#F2F2F4" : "white"
    // A line that needs IPv6 on a network without it stays choosable, but dimmed.
    opacity: ipv6Warning ? 0.42 : 1

    Accessible.role: Accessible.Button
    Accessible.name: accessibleLabel
    Accessible.onPressAction: row.picked()
    // The list keeps the keyboard focus; the row it points at shows the ring.
    readonly property bool keyboardCurrent: ListView.isCurrentItem && ListView.view.activeFocus
    Accessible.focused: keyboardCurrent
    FocusRing { anchors.margins: 3; cornerRadius: 8; visible: row.keyboardCurrent }

    Rectangle {
        id: flagCircle
        x: 20
        anchors.verticalCenter: parent.verticalCenter
        width: 44; height: 44; radius: 22
        color: "white"
        border.width: 1
        border.color: "#E5E5EA"
        Text {
            textFormat: Text.PlainText
            anchors.centerIn: parent
            visible: row.flag.length > 0
            text: row.flag
            font.pixelSize: 24
        }
        Globe {
            anchors.centerIn: parent
            visible: row.flag.length === 0
            size: 24
            colour: "#8e8e93"
        }
    }

    Column {
        anchors.left: flagCircle.right
        anchors.leftMargin: 12
        anchors.right: slot.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        Text {
            textFormat: Text.PlainText
            width: parent.width
            text: row.name
            font.pixelSize: 16
            font.bold: true
            color: "#262626"
            elide: Text.ElideRight
        }
        Text {
            textFormat: Text.PlainText
            width: parent.width
            text: row.detail
            font.pixelSize: 12
            color: "#8e8e93"
            elide: Text.ElideRight
        }
    }

    Item {
        id: slot
        anchors.right: mark.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        width: Math.max(resultLabel.implicitWidth, row.resultSpinner ? 18 : 0)
        height: 20
        Spinner {
            anchors.centerIn: parent
            visible: row.resultSpinner
            width: 16; height: 16
            colour: "#8e8e93"
        }
        Text {
            id: resultLabel
            textFormat: Text.PlainText
            anchors.verticalCenter: parent.verticalCenter
            anchors.right: parent.right
            visible: !row.resultSpinner && row.resultText.length > 0
            text: row.resultText
            color: row.resultColour.length > 0 ? row.resultColour : "#8e8e93"
            font.pixelSize: 13
        }
    }

    Rectangle {
        id: mark
        anchors.right: parent.right
        anchors.rightMargin: 20
        anchors.verticalCenter: parent.verticalCenter
        width: 22; height: 22; radius: 11
        color: row.chosen ? "#111111" : "transparent"
        border.width: row.chosen ? 0 : 1.5
        border.color: "#C7C7CC"
        Text {
            textFormat: Text.PlainText
            anchors.centerIn: parent
            visible: row.chosen
            text: "✓"
            color: "white"
            font.pixelSize: 13
            font.bold: true
        }
    }

    Rectangle {
        anchors.bottom: parent.bottom
        x: 76
        width: parent.width - 76
        height: 1
        color: "#F0F0F2"
    }

    MouseArea { anchors.fill: parent; onClicked: row.picked() }
}
