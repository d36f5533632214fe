import QtQuick

// A rounded figure that opens something: a title and its amount.
Rectangle {
    id: chip
    property string title
    property string value
    signal clicked()

    width: label.implicitWidth + 24
    height: 32
    radius: 16
    color: area.pressed ? Theme.divider : Theme.chip
    border.width: activeFocus ? 2 : 0
    border.color: Theme.accent
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: title + " " + value
    Accessible.onPressAction: clicked()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    Keys.onSpacePressed: clicked()
    Text {
        id: label
        textFormat: Text.PlainText
        font.family: Theme.mainFontFamily
        anchors.centerIn: parent
        text: chip.title + "  " + chip.value
        font.pixelSize: 13
        color: Theme.primaryText
    }
    MouseArea { id: area; anchors.fill: parent; onClicked: chip.clicked() }
}
