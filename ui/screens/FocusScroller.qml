import QtQuick

// Keeps the control that has the keyboard focus inside `flick`'s view, so
// Tab never lands on something scrolled out of sight.
Item {
    id: scroller
    required property Flickable flick
    property real margin: 16
    readonly property Item current: Window.activeFocusItem
    onCurrentChanged: reveal()

    function reveal() {
        const item = current
        if (!item)
            return
        let inside = item.parent
        while (inside && inside !== flick.contentItem)
            inside = inside.parent
        if (!inside)
            return
        const top = item.mapToItem(flick.contentItem, 0, 0).y
        const bottom = top + item.height
        const lowest = Math.max(flick.originY, flick.originY + flick.contentHeight - flick.height)
        if (top - margin < flick.contentY)
            flick.contentY = Math.max(flick.originY, top - margin)
        else if (bottom + margin > flick.contentY + flick.height)
            flick.contentY = Math.min(lowest, bottom + margin - flick.height)
    }
}
