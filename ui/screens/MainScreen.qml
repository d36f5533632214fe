import QtQuick
import QtQuick.Controls

// The main screen: the "网络" tab, the "我的" tab, and what stays at the bottom
// on both (update bar, bottom bar, the screen's own toast).
Rectangle {
    id: screen
    color: Theme.homeBackground

    readonly property int bottomBarHeight: 78
    readonly property int bottomRoom: home.updateVisible ? 126 : 78

    Component.onCompleted: home.shown(app.router.state)
    Component.onDestruction: home.hidden()

    Loader {
        anchors.fill: parent
        anchors.bottomMargin: screen.bottomRoom
        sourceComponent: home.tab === 0 ? homeTab : profileTab
    }
    Component { id: homeTab; HomeTab {} }
    Component { id: profileTab; ProfileTab {} }

    // Update bar, directly above the bottom bar.
    Rectangle {
        id: updateBar
        visible: home.updateVisible
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: bottomBar.top
        height: Math.max(48, updateText.implicitHeight + 16)
        color: Theme.accent
        Accessible.role: Accessible.Button
        Accessible.name: updateText.text + "，去下载"
        Text {
            id: updateText
            anchors.left: parent.left
            anchors.leftMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            text: "请立即下载最新版本 V" + home.updateVersion
            color: "white"
            font.pixelSize: 14
        }
        Text {
            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            text: "去下载"
            color: "white"
            font.pixelSize: 14
            font.bold: true
        }
        MouseArea { anchors.fill: parent; onClicked: home.openUpdate() }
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
                Accessible.role: Accessible.PageTab
                Accessible.name: "网络"
                Accessible.checked: home.tab === 0
                Rectangle {
                    anchors.centerIn: parent
                    width: 47; height: 47; radius: 23.5
                    color: "white"
                    border.width: home.tab === 0 ? 1 : 1.5
                    border.color: home.tab === 0 ? "#111111" : Theme.divider
                    Image {
                        anchors.centerIn: parent
                        width: 41; height: 41
                        source: home.tab === 0 ? "images/orba-logo.png" : "images/orba-logo-muted.png"
                        smooth: true
                    }
                }
                MouseArea { anchors.fill: parent; onClicked: home.selectTab(0) }
            }
            Item {
                width: parent.width / 2
                height: parent.height
                Accessible.role: Accessible.PageTab
                Accessible.name: "我的"
                Accessible.checked: home.tab === 1
                AccountIcon {
                    anchors.centerIn: parent
                    size: 30
                    filled: home.tab === 1
                    colour: home.tab === 1 ? Theme.navSelected : Theme.muted
                }
                MouseArea { anchors.fill: parent; onClicked: home.selectTab(1) }
            }
        }
    }

    AppToast {
        objectName: "homeToast"
        text: home.toastText
        bottomOffset: 80
    }
}
