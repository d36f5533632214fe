import QtQuick

// A white card of the invitation page; its items stack with even gaps.
Rectangle {
    id: card
    default property alias content: column.data
    height: column.implicitHeight + 32
    radius: Theme.cardRadius
    color: Theme.card
    Column {
        id: column
        x: 16
        y: 16
        width: card.width - 32
        spacing: 10
    }
}
