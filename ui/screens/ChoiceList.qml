pragma ComponentBehavior: Bound
import QtQuick

// One choice among rows (periods, payment methods): arrows move the choice
// (wrapping), Home and End take the ends, and only the chosen row is in the
// Tab order. Rows are objects; the roles name their value, title, subtitle and
// icon members.
Column {
    id: group
    property var rows: []
    property var selected
    property string valueRole: "id"
    property string titleRole: "name"
    property string subtitleRole: ""
    property bool icons: false
    property string accessibleName
    signal chosen(var value)

    spacing: 8
    Accessible.role: Accessible.Grouping
    Accessible.name: accessibleName

    function move(step) {
        const n = rows.length
        if (n === 0) return
        let at = 0
        for (let i = 0; i < n; ++i) if (rows[i][valueRole] === selected) at = i
        const next = step === "first" ? 0 : step === "last" ? n - 1 : (at + step + n) % n
        chosen(rows[next][valueRole])
        repeater.itemAt(next).forceActiveFocus()
    }

    Repeater {
        id: repeater
        model: group.rows
        delegate: Rectangle {
            id: row
            required property var modelData
            readonly property var value: modelData[group.valueRole]
            readonly property bool isChosen: value === group.selected
            width: group.width
            height: 52
            radius: 10
            color: isChosen ? "#EEF2FF" : Theme.pageBackground
            border.width: activeFocus ? 2 : (isChosen ? 1 : 0)
            border.color: Theme.accent
            // Only the chosen one is in the Tab order, and the focused one until the
            // focus leaves it: Qt refuses to take the focused item out, and that
            // refusal would break the binding for good.
            activeFocusOnTab: isChosen || activeFocus
            Accessible.role: Accessible.RadioButton
            Accessible.name: modelData[group.titleRole]
            Accessible.checked: isChosen
            Accessible.onPressAction: group.chosen(value)
            Keys.onRightPressed: group.move(1)
            Keys.onDownPressed: group.move(1)
            Keys.onLeftPressed: group.move(-1)
            Keys.onUpPressed: group.move(-1)
            Keys.onPressed: event => {
                if (event.key === Qt.Key_Home) { group.move("first"); event.accepted = true }
                else if (event.key === Qt.Key_End) { group.move("last"); event.accepted = true }
                else if (event.key === Qt.Key_Space || event.key === Qt.Key_Return) { group.chosen(row.value); event.accepted = true }
            }
            PaymentMethodIcon {
                visible: group.icons
                x: 14
                anchors.verticalCenter: parent.verticalCenter
                kind: group.icons ? row.modelData.iconKind : "neutral"
                url: group.icons ? row.modelData.iconUrl : ""
            }
            Column {
                x: group.icons ? 100 : 14
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Text {
                    textFormat: Text.PlainText
                    text: row.modelData[group.titleRole]
                    font.pixelSize: 15
                    color: Theme.primaryText
                }
                Text {
                    textFormat: Text.PlainText
                    visible: group.subtitleRole.length > 0
                    text: group.subtitleRole.length > 0 ? row.modelData[group.subtitleRole] : ""
                    font.pixelSize: 12
                    color: Theme.secondaryText
                }
            }
            Rectangle {
                anchors.right: parent.right
                anchors.rightMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                width: 20; height: 20; radius: 10
                border.width: 2
                border.color: row.isChosen ? Theme.accent : Theme.muted
                Rectangle { anchors.centerIn: parent; width: 10; height: 10; radius: 5; color: Theme.accent; visible: row.isChosen }
            }
            MouseArea { anchors.fill: parent; onClicked: group.chosen(row.value) }
        }
    }
}
