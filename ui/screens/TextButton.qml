import QtQuick

// A text that acts as a button: reached with Tab, pressed with Enter or Space,
// underlined while it has the focus.
Text {
    id: button
    textFormat: Text.PlainText
    signal clicked()
    property string accessibleName: text

    activeFocusOnTab: true
    font.underline: activeFocus
    FocusRing { cornerRadius: 4 }
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.onPressAction: clicked()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    Keys.onSpacePressed: clicked()
    MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: button.clicked() }
}
