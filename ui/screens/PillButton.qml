import QtQuick

// A small rounded action: outlined, or black when it is the main one.
Rectangle {
    id: pill
    property string text
    property bool filled: false
    signal clicked()

    width: label.implicitWidth + 32
    height: 36
    radius: 18
    color: filled ? (area.pressed ? "#333333" : "#111111") : (area.pressed ? Theme.chip : "white")
    border.width: activeFocus ? 2 : 1
    border.color: activeFocus ? Theme.accent : (filled ? "#111111" : Theme.divider)
    activeFocusOnTab: true
    FocusRing { cornerRadius: pill.radius }
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: clicked()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    Keys.onSpacePressed: clicked()
    Text {
        id: label
        textFormat: Text.PlainText
        font.family: Theme.mainFontFamily
        anchors.centerIn: parent
        text: pill.text
        font.pixelSize: 14
        font.bold: pill.filled
        color: pill.filled ? "white" : Theme.primaryText
    }
    MouseArea { id: area; anchors.fill: parent; onClicked: pill.clicked() }
}
