pragma ComponentBehavior: Bound
import QtQuick
import Vexil.Models

// "/debug/api-endpoint": how the panel is reached right now.
Rectangle {
    id: page
    color: Theme.pageBackground

    DiagnosticsModel { id: diagnostics }
    Component.onCompleted: header.focusBack()

    PageHeader {
        id: header
        width: parent.width
        title: "API 中转调试"
        backConnected: true
        onBackRequested: diagnostics.back()
    }

    Flickable {
        id: form
        FocusScroller { flick: form }
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentHeight: content.implicitHeight + 40
        clip: true

        Column {
            id: content
            x: 16; y: 16
            width: page.width - 32
            spacing: 16

            Rectangle {
                objectName: "endpointCard"
                width: parent.width
                height: table.implicitHeight + 24
                radius: Theme.radius
                color: Theme.surface
                Accessible.role: Accessible.Grouping
                Accessible.name: "中转配置"
                Column {
                    id: table
                    x: 16; y: 12
                    width: parent.width - 32
                    spacing: 10
                    Repeater {
                        model: diagnostics.rows
                        Row {
                            id: entry
                            required property var modelData
                            width: table.width
                            spacing: 12
                            Text { textFormat: Text.PlainText; width: 80; text: entry.modelData.label; font.pixelSize: 13; color: Theme.secondaryText }
                            Text {
                                textFormat: Text.PlainText
                                visible: !entry.modelData.isList
                                width: parent.width - 92
                                text: entry.modelData.value
                                wrapMode: Text.WrapAnywhere
                                font.pixelSize: 13
                                color: Theme.primaryText
                            }
                            Column {
                                visible: entry.modelData.isList
                                width: parent.width - 92
                                Repeater {
                                    model: entry.modelData.isList ? diagnostics.addresses : []
                                    Text {
                                        textFormat: Text.PlainText
                                        required property var modelData
                                        text: modelData.current ? modelData.address + " ← 目前" : modelData.address
                                        font.pixelSize: 13
                                        font.bold: modelData.current
                                        color: modelData.current ? Theme.accent : Theme.primaryText
                                    }
                                }
                            }
                        }
                    }
                }
            }

            PrimaryButton {
                objectName: "refreshOss"
                width: parent.width
                text: "刷新 OSS"
                busyText: "刷新 OSS"
                busy: diagnostics.refreshing
                onClicked: diagnostics.refreshOss()
            }
        }
    }
}
