import QtQuick

// Stands in for the screens until they exist: the brand on the app's background.
Rectangle {
    id: root
    color: "#f5f7fb"

    Column {
        anchors.centerIn: parent
        spacing: 12

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Orba加速"
            font.pixelSize: 32
            font.weight: Font.DemiBold
            color: "#1f2a44"
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "正在启动…"
            font.pixelSize: 15
            color: "#6b7280"
        }
    }
}
