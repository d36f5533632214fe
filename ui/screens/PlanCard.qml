pragma ComponentBehavior: Bound
import QtQuick

// One plan: its name, the price for the chosen period, its description and
// the subscribe button.
Rectangle {
    id: card
    required property var plan
    signal subscribe()

    height: column.implicitHeight + 32
    radius: Theme.cardRadius
    color: Theme.card
    clip: true
    Accessible.role: Accessible.Grouping
    Accessible.name: plan.name

    Rectangle { width: parent.width; height: 6; color: Theme.primary; opacity: 0.85 }
    Column {
        id: column
        x: 16; y: 20
        width: parent.width - 32
        spacing: 12
        Text {
            textFormat: Text.PlainText
            width: parent.width
            text: card.plan.name
            font.pixelSize: 18
            font.bold: true
            color: Theme.primaryText
            wrapMode: Text.Wrap
        }
        Row {
            visible: card.plan.priced
            spacing: 6
            Text { textFormat: Text.PlainText; text: card.plan.monthly; font.pixelSize: 26; font.bold: true; color: Theme.primary }
            Text { textFormat: Text.PlainText; anchors.baseline: parent.children[0].baseline; text: card.plan.unit; font.pixelSize: 13; color: Theme.secondaryText }
            Item { width: 10; height: 1 }
            Text { textFormat: Text.PlainText; anchors.baseline: parent.children[0].baseline; text: card.plan.price; font.pixelSize: 14; color: Theme.primaryText }
            Text { textFormat: Text.PlainText; anchors.baseline: parent.children[0].baseline; text: card.plan.billing; font.pixelSize: 13; color: Theme.secondaryText }
        }
        Column {
            visible: card.plan.intro.length > 0
            width: parent.width
            spacing: 4
            Accessible.role: Accessible.Grouping
            Accessible.name: "套餐介绍"
            Text { textFormat: Text.PlainText; text: "介绍"; font.pixelSize: 13; font.bold: true; color: Theme.secondaryText }
            Repeater {
                model: card.plan.intro
                delegate: Text {
                    textFormat: Text.PlainText
                    required property string modelData
                    width: column.width
                    text: modelData
                    font.pixelSize: 14
                    color: Theme.primaryText
                    wrapMode: Text.Wrap
                }
            }
        }
        PrimaryButton {
            objectName: "subscribeButton-" + card.plan.id
            visible: card.plan.buttonShown
            width: parent.width
            text: card.plan.buttonText
            enabled: card.plan.buttonEnabled
            opacity: enabled ? 1 : 0.45
            onClicked: card.subscribe()
        }
    }
}
