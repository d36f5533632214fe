import QtQuick
import QtQuick.Controls
import Vexil.Models

// The main screen: the "网络" tab, the "我的" tab, and what stays at the bottom
// on both (update bar, bottom bar, the screen's own toast).
Rectangle {
    id: screen
    color: Theme.homeBackground

    readonly property int bottomBarHeight: 78
    readonly property int bottomRoom: screen.homeModel.updateVisible ? 126 : 78

    // Made with the screen and gone with it: no account's figures outlive it.
    readonly property HomeModel homeModel: HomeModel {}

    // One tab at a time, each made afresh with the screen's model.
    Loader {
        id: tabs
        anchors.fill: parent
        anchors.bottomMargin: screen.bottomRoom
        readonly property int tab: screen.homeModel.tab
        // Only the screen's first tab takes the keys; a tab switched to later
        // leaves them on the bottom bar that switched it.
        property bool shown: false
        function show() {
            setSource(tab === 0 ? "HomeTab.qml" : "ProfileTab.qml", { "home": screen.homeModel, "startFocus": !shown })
            // Back from a page of the account tab: the keys start on its tab button.
            if (!shown && tab === 1)
                profileTab.forceActiveFocus()
            shown = true
        }
        onTabChanged: show()
        Component.onCompleted: show()
    }

    // Update bar, directly above the bottom bar.
    Rectangle {
        id: updateBar
        visible: screen.homeModel.updateVisible
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: bottomBar.top
        height: Math.max(48, updateText.implicitHeight + 16)
        color: Theme.accent
        border.width: activeFocus ? 2 : 0
        border.color: Theme.primaryText
        activeFocusOnTab: true
        Accessible.role: Accessible.Button
        Accessible.name: updateText.text + "，去下载"
        Accessible.onPressAction: screen.homeModel.openUpdate()
        Keys.onReturnPressed: screen.homeModel.openUpdate()
        Keys.onEnterPressed: screen.homeModel.openUpdate()
        Keys.onSpacePressed: screen.homeModel.openUpdate()
        Text {
            id: updateText
            textFormat: Text.PlainText
            font.family: Theme.mainFontFamily
            anchors.left: parent.left
            anchors.leftMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            text: "请立即下载最新版本 V" + screen.homeModel.updateVersion
            color: "white"
            font.pixelSize: 14
        }
        Text {
            textFormat: Text.PlainText
            font.family: Theme.mainFontFamily
            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            text: "去下载"
            color: "white"
            font.pixelSize: 14
            font.bold: true
        }
        MouseArea { anchors.fill: parent; onClicked: screen.homeModel.openUpdate() }
    }

    // Bottom bar: two equal buttons.
    Rectangle {
        id: bottomBar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: screen.bottomBarHeight
        color: "white"
        Rectangle { anchors.top: parent.top; width: parent.width; height: 1; color: Theme.divider }

        Row {
            anchors.fill: parent
            Item {
                width: parent.width / 2
                height: parent.height
                objectName: "homeTabButton"
                activeFocusOnTab: true
                Accessible.role: Accessible.PageTab
                Accessible.name: "网络"
                Accessible.checked: screen.homeModel.tab === 0
                Accessible.onPressAction: screen.homeModel.selectTab(0)
                Keys.onReturnPressed: screen.homeModel.selectTab(0)
                Keys.onEnterPressed: screen.homeModel.selectTab(0)
                Keys.onSpacePressed: screen.homeModel.selectTab(0)
                // The focus shows as a ring around the whole half of the bar.
                Rectangle {
                    anchors.fill: parent
                    anchors.margins: 4
                    radius: 12
                    color: "transparent"
                    border.width: parent.activeFocus ? 2 : 0
                    border.color: Theme.accent
                }
                Rectangle {
                    anchors.centerIn: parent
                    width: 47; height: 47; radius: 23.5
                    color: "white"
                    border.width: screen.homeModel.tab === 0 ? 1 : 1.5
                    border.color: screen.homeModel.tab === 0 ? "#111111" : Theme.divider
                    Image {
                        anchors.centerIn: parent
                        width: 41; height: 41
                        source: screen.homeModel.tab === 0 ? "images/orba-logo.png" : "images/orba-logo-muted.png"
                        smooth: true
                    }
                }
                MouseArea { anchors.fill: parent; onClicked: screen.homeModel.selectTab(0) }
            }
            Item {
                id: profileTab
                width: parent.width / 2
                height: parent.height
                objectName: "profileTabButton"
                activeFocusOnTab: true
                Accessible.role: Accessible.PageTab
                Accessible.name: "我的"
                Accessible.checked: screen.homeModel.tab === 1
                Accessible.onPressAction: screen.homeModel.selectTab(1)
                Keys.onReturnPressed: screen.homeModel.selectTab(1)
                Keys.onEnterPressed: screen.homeModel.selectTab(1)
                Keys.onSpacePressed: screen.homeModel.selectTab(1)
                // The focus shows as a ring around the whole half of the bar.
                Rectangle {
                    anchors.fill: parent
                    anchors.margins: 4
                    radius: 12
                    color: "transparent"
                    border.width: parent.activeFocus ? 2 : 0
                    border.color: Theme.accent
                }
                AccountIcon {
                    anchors.centerIn: parent
                    size: 30
                    filled: screen.homeModel.tab === 1
                    colour: screen.homeModel.tab === 1 ? Theme.navSelected : Theme.muted
                }
                MouseArea { anchors.fill: parent; onClicked: screen.homeModel.selectTab(1) }
            }
        }
    }

    AppToast {
        objectName: "homeToast"
        text: screen.homeModel.toastText
        bottomOffset: 80
        fontFamily: Theme.mainFontFamily
    }
}
