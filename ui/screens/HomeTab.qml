pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Vexil.Models

// The "网络" tab: notices, the line and global-mode card, TUN mode, traffic,
// the connect control and the service address.
Flickable {
    id: tab
    FocusScroller { flick: tab }
    required property HomeModel home
    property bool startFocus: false
    // Where a user starts: the line to connect through.
    Component.onCompleted: if (startFocus) lineCard.focusLine()
    objectName: "homeFlick"
    contentHeight: column.implicitHeight + 40
    clip: true
    boundsBehavior: Flickable.DragOverBounds

    // Pull to refresh: a drag down from the top, released at 40 px or more.
    onDragEnded: if (contentY < -40 && !tab.home.refreshing) tab.home.refresh()

    Rectangle {
        id: pullSpinner
        anchors.horizontalCenter: parent.horizontalCenter
        y: Math.min(72, -tab.contentY / 2) - 28
        visible: tab.contentY < 0 || tab.home.refreshing
        width: 28; height: 28; radius: 14
        color: "white"
        Spinner { anchors.fill: parent; anchors.margins: 5 }
    }

    // Keyboard and screen-reader way to refresh, and its status line.
    // In the window, where assistive technology looks, and drawn only while
    // it has the keyboard focus; the page moves down to make room for it then.
    Button {
        id: refreshButton
        x: 20; y: 8
        // A point while not focused, so that it takes no pointer's tap.
        width: activeFocus ? implicitWidth : 1
        height: activeFocus ? implicitHeight : 1
        opacity: activeFocus ? 1 : 0
        text: "刷新首页"
        Accessible.name: "刷新首页"
        onClicked: tab.home.refresh()
        FocusRing { cornerRadius: 4 }
    }
    Text {
        textFormat: Text.PlainText
        font.family: Theme.mainFontFamily
        opacity: 0
        text: tab.home.refreshing ? "正在刷新首页" : ""
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Column {
        id: column
        x: 20
        y: refreshButton.activeFocus ? refreshButton.height + 16 : 20
        width: tab.width - 40
        spacing: 16

        // The demo engine connects directly: said before anything else.
        Text {
            objectName: "engineNotice"
            visible: text.length > 0
            width: column.width
            textFormat: Text.PlainText
            font.family: Theme.mainFontFamily
            text: App.engineNotice
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 14
            font.bold: true
            color: Theme.serviceError
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Repeater {
            model: tab.home.notices
            NoticeCard {
                required property var modelData
                width: column.width
                title: modelData.title
                content: modelData.content
            }
        }

        LineCard { id: lineCard; width: column.width; home: tab.home }

        Rectangle {
            visible: tab.home.tunCardVisible
            width: column.width
            height: tunColumn.implicitHeight + 32
            radius: Theme.cardRadius
            color: Theme.card
            Column {
                id: tunColumn
                x: 16; y: 16
                width: parent.width - 32 - tunSwitch.width
                spacing: 8
                Row {
                    spacing: 8
                    Text { textFormat: Text.PlainText; font.family: Theme.mainFontFamily; text: "终极底层代理"; font.pixelSize: 16; font.bold: true; color: Theme.primaryText }
                    Rectangle {
                        width: tunChip.implicitWidth + 16; height: 22; radius: 11
                        color: Theme.chip
                        Text { id: tunChip; textFormat: Text.PlainText; font.family: Theme.mainFontFamily; anchors.centerIn: parent; text: "TUN模式"; font.pixelSize: 12; color: Theme.secondaryText }
                    }
                }
                Text {
                    textFormat: Text.PlainText
                    font.family: Theme.mainFontFamily
                    width: parent.width
                    text: "当您的软件或游戏使用以上的全局模式也无法代理時，可使用这TUN模式"
                    wrapMode: Text.Wrap
                    font.pixelSize: 13
                    color: Theme.secondaryText
                }
            }
            Switch {
                id: tunSwitch
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                checked: tab.home.tunMode
                enabled: tab.home.switchesEnabled
                Accessible.name: "TUN 模式"
                onToggled: tab.home.setTunMode(checked)
            }
        }

        TrafficCard { width: column.width; home: tab.home }

        ConnectControl { width: column.width; home: tab.home }

        TextButton {
            font.family: Theme.mainFontFamily
            visible: tab.home.latestDomainLabel.length > 0
            anchors.horizontalCenter: parent.horizontalCenter
            text: tab.home.latestDomainLabel
            accessibleName: "打开域名 " + tab.home.latestDomainLabel
            font.pixelSize: 12
            font.bold: true
            color: Theme.secondaryText
            onClicked: tab.home.openLatestDomain()
        }
    }
}
