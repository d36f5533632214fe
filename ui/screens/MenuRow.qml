import QtQuick

// One row of the account menu: an icon, a title, a count badge above 0, a chevron.
Rectangle {
    id: row
    property string title
    property url icon
    property int count: 0
    property string accessibleLabel: title
    property bool last: false
    signal clicked()

    height: 56
    color: area.pressed || activeFocus ? Theme.chip : "transparent"
    radius: Theme.cardRadius
    activeFocusOnTab: true
    // Inside the edge: the card around the rows clips what lies outside.
    FocusRing { anchors.margins: 2; cornerRadius: Theme.cardRadius - 2 }
    Accessible.role: Accessible.Button
    Accessible.name: accessibleLabel
    Accessible.onPressAction: clicked()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    Keys.onSpacePressed: clicked()

    Image {
        id: iconImage
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        width: 22
        height: 22
        sourceSize.width: 44
        sourceSize.height: 44
        source: row.icon
        Accessible.ignored: true
    }
    Text {
        textFormat: Text.PlainText
        font.family: Theme.mainFontFamily
        anchors.left: iconImage.right
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        text: row.title
        font.pixelSize: 15
        color: row.last ? Theme.serviceError : Theme.primaryText
    }
    Rectangle {
        visible: row.count > 0
        anchors.right: chevron.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        width: Math.max(20, countText.implicitWidth + 10); height: 20; radius: 10
        color: Theme.serviceError
        Text { id: countText; textFormat: Text.PlainText; font.family: Theme.mainFontFamily; anchors.centerIn: parent; text: row.count; font.pixelSize: 11; color: "white" }
    }
    Text {
        id: chevron
        textFormat: Text.PlainText
        font.family: Theme.mainFontFamily
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        text: "›"
        font.pixelSize: 22
        color: Theme.muted
    }
    Rectangle {
        visible: !row.last
        anchors.bottom: parent.bottom
        x: 50
        width: parent.width - 66
        height: 1
        color: Theme.divider
    }
    MouseArea { id: area; anchors.fill: parent; onClicked: row.clicked() }
}
