import QtQuick
import Vexil.Models

// The account tab; for now the account's e-mail place and the way out.
Item {
    id: profile
    required property HomeModel home
    Column {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 16
        Text {
            text: "我的"
            font.pixelSize: 22
            font.bold: true
            color: Theme.primaryText
        }
        Rectangle {
            width: parent.width
            height: 56
            radius: Theme.cardRadius
            color: Theme.card
            Accessible.role: Accessible.Button
            Accessible.name: "退出登录"
            Text {
                anchors.centerIn: parent
                text: "退出登录"
                font.pixelSize: 16
                color: Theme.serviceError
            }
            MouseArea { anchors.fill: parent; onClicked: profile.home.signOut() }
        }
        Text {
            text: "V" + App.version
            font.pixelSize: 13
            color: Theme.secondaryText
        }
    }
}
