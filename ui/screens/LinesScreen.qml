import QtQuick
import QtQuick.Controls

// The account's lines; picking one switches to it and returns.
Rectangle {
    id: screen
    color: Theme.homeBackground
    focus: true
    Keys.onEscapePressed: lines.close()
    Component.onCompleted: lines.shown()

    PageHeader { id: header; title: "选择线路" }

    BusyIndicator {
        anchors.centerIn: parent
        visible: lines.loading && list.count === 0
        running: visible
    }
    Text {
        anchors.centerIn: parent
        visible: !lines.loading && lines.errorText.length > 0
        text: lines.errorText
        color: Theme.secondaryText
        font.pixelSize: 14
    }

    ListView {
        id: list
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true
        spacing: 10
        topMargin: 8
        bottomMargin: 20
        model: lines.rows
        delegate: Rectangle {
            x: 20
            width: list.width - 40
            height: 72
            radius: Theme.cardRadius
            color: Theme.card
            border.width: modelData.chosen ? 2 : 0
            border.color: Theme.accent
            opacity: modelData.online ? 1 : 0.55
            activeFocusOnTab: true
            Accessible.role: Accessible.Button
            Accessible.name: modelData.accessibleLabel
            Keys.onReturnPressed: lines.choose(index)
            Rectangle {
                id: flag
                x: 14
                anchors.verticalCenter: parent.verticalCenter
                width: 40; height: 40; radius: 20
                color: Theme.chip
                Text { anchors.centerIn: parent; visible: modelData.flag.length > 0; text: modelData.flag; font.pixelSize: 22 }
                Globe { anchors.centerIn: parent; visible: modelData.flag.length === 0; size: 22 }
            }
            Column {
                anchors.left: flag.right
                anchors.leftMargin: 12
                anchors.right: parent.right
                anchors.rightMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                Text { width: parent.width; text: modelData.name; font.pixelSize: 16; font.bold: true; color: Theme.primaryText; elide: Text.ElideRight }
                Text { width: parent.width; text: modelData.detail; font.pixelSize: 12; color: Theme.secondaryText; elide: Text.ElideRight }
            }
            MouseArea { anchors.fill: parent; onClicked: lines.choose(index) }
        }
    }
}
