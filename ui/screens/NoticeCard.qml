import QtQuick

// One notice: title and content each on a single line; a line longer than the
// card scrolls sideways without end.
Rectangle {
    id: card
    property string title
    property string content
    height: 16 + titleLine.height + 6 + contentLine.height + 16
    radius: Theme.cardRadius
    gradient: Gradient {
        GradientStop { position: 0.0; color: "#CAF4FF" }
        GradientStop { position: 0.5; color: "white" }
        GradientStop { position: 1.0; color: "white" }
    }
    Accessible.role: Accessible.StaticText
    Accessible.name: title + "，" + content

    Marquee {
        id: titleLine
        x: 16; y: 16
        width: card.width - 32
        text: card.title
        pixelSize: 16
        bold: true
        colour: Theme.primaryText
    }
    Marquee {
        id: contentLine
        x: 16
        anchors.top: titleLine.bottom
        anchors.topMargin: 6
        width: card.width - 32
        text: card.content
        pixelSize: 14
        colour: Theme.secondaryText
    }
}
