import QtQuick

// For a popup: the control that had the keys before it opened gets them back
// once it has closed, or `fallback` when the popup's outcome took that control
// away (a payment view that became the waiting view). Without this the keys
// stay with nothing, and Escape no longer reaches the sheet underneath.
Item {
    id: giver
    property Item fallback: null
    property Item opener: null
    visible: false

    function remember() {
        opener = giver.Window.activeFocusItem
    }
    function giveBack() {
        later.restart()
    }

    // On the next turn, once the outcome has shown or hidden what it changes.
    Timer {
        id: later
        interval: 0
        onTriggered: {
            const back = giver.opener && giver.opener.visible ? giver.opener : giver.fallback
            if (back && back.visible)
                back.forceActiveFocus()
            giver.opener = null
        }
    }
}
