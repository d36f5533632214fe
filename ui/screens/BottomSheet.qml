import QtQuick

// A sheet that rises from the bottom edge over a dimmed screen. Tapping the
// dim, dragging the sheet down by 96 px or Escape ask to dismiss it; the owner
// decides (a payment in progress keeps it up).
FocusScope {
    id: sheet
    property bool shown: false
    property string accessibleName
    // When set, the grip is a control of its own: Tab reaches it, Enter or
    // Space closes the sheet as a drag would.
    property string handleLabel
    default property alias content: body.data
    readonly property real contentWidth: panel.width - 40
    // Where the keyboard starts when the sheet opens; else its first control.
    property Item initialFocus: null
    signal dismissRequested()

    anchors.fill: parent
    visible: shown || slide.running
    z: 500
    Keys.onEscapePressed: sheet.dismissRequested()
    // The control that opened the sheet gets the keys back when it closes;
    // `fallbackFocus` does when the sheet's outcome took that control away.
    property Item opener: null
    property Item fallbackFocus: null
    onShownChanged: {
        if (shown) {
            panel.dragOffset = 0
            opener = sheet.Window.activeFocusItem
            forceActiveFocus()
            // Once its controls are shown: hidden ones cannot take the focus.
            focusLater.restart()
        } else {
            focusBack.restart()
        }
    }
    // On the next turn, once the outcome has shown or hidden what it changes.
    Timer {
        id: focusBack
        interval: 0
        onTriggered: {
            const now = sheet.Window.activeFocusItem
            if (!sheet.shown && (!now || sheet.holds(now))) {
                const back = sheet.opener && sheet.opener.visible ? sheet.opener : sheet.fallbackFocus
                if (back && back.visible)
                    back.forceActiveFocus()
            }
            sheet.opener = null
        }
    }
    Timer { id: focusLater; interval: 0; onTriggered: sheet.focusStart() }
    function holds(item) {
        for (let p = item; p; p = p.parent) {
            if (p === sheet)
                return true
        }
        return false
    }
    function focusStart() {
        if (!shown)
            return
        if (initialFocus && initialFocus.visible && initialFocus.enabled)
            initialFocus.forceActiveFocus()
        else
            focusFirst()
    }
    function focusFirst() {
        const first = startGuard.nextItemInFocusChain(true)
        if (first && first !== endGuard && sheet.holds(first))
            first.forceActiveFocus()
    }
    function focusLast() {
        const last = endGuard.nextItemInFocusChain(false)
        if (last && last !== startGuard && sheet.holds(last))
            last.forceActiveFocus()
    }

    // Tab and Shift+Tab stay inside: passing either end comes round to the other.
    Item {
        id: startGuard
        activeFocusOnTab: sheet.shown
        Accessible.ignored: true
        onActiveFocusChanged: if (activeFocus) sheet.focusLast()
    }

    Rectangle {
        anchors.fill: parent
        color: "black"
        opacity: sheet.shown ? 0.4 : 0
        Behavior on opacity { enabled: !Theme.reducedMotion; NumberAnimation { duration: 200 } }
        MouseArea { anchors.fill: parent; onClicked: sheet.dismissRequested() }
    }
    Rectangle {
        id: panel
        property real dragOffset: 0
        width: parent.width
        height: Math.min(body.childrenRect.height + 48, sheet.height * 0.9)
        radius: 18
        color: "white"
        y: (sheet.shown ? sheet.height - height : sheet.height) + dragOffset
        Behavior on y { enabled: !drag.active && !Theme.reducedMotion; NumberAnimation { id: slide; duration: 220; easing.type: Easing.OutCubic } }
        Accessible.role: Accessible.Dialog
        Accessible.name: sheet.accessibleName
        MouseArea { anchors.fill: parent } // taps on the sheet stay on it
        Rectangle {
            objectName: "sheetHandle"
            anchors.horizontalCenter: parent.horizontalCenter
            y: 4
            width: 56; height: 14; radius: 7
            color: activeFocus ? "#EEF2FF" : "transparent"
            activeFocusOnTab: sheet.handleLabel.length > 0
            Accessible.role: Accessible.Button
            Accessible.name: sheet.handleLabel
            Accessible.ignored: sheet.handleLabel.length === 0
            Accessible.onPressAction: sheet.dismissRequested()
            Keys.onReturnPressed: sheet.dismissRequested()
            Keys.onEnterPressed: sheet.dismissRequested()
            Keys.onSpacePressed: sheet.dismissRequested()
            FocusRing { cornerRadius: 7 }
            Rectangle {
                anchors.centerIn: parent
                width: 40; height: 4; radius: 2
                color: Theme.divider
            }
        }
        DragHandler {
            id: drag
            target: null
            xAxis.enabled: false
            onTranslationChanged: panel.dragOffset = Math.max(0, translation.y)
            onActiveChanged: {
                if (!active) {
                    const far = panel.dragOffset >= 96
                    panel.dragOffset = 0
                    if (far) sheet.dismissRequested()
                }
            }
        }
        Flickable {
            id: sheetFlick
            FocusScroller { flick: sheetFlick }
            anchors.fill: parent
            anchors.topMargin: 24
            anchors.bottomMargin: 24
            contentHeight: body.childrenRect.height
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            Item {
                id: body
                x: 20
                width: panel.width - 40
                height: childrenRect.height
            }
        }
    }
    Item {
        id: endGuard
        activeFocusOnTab: sheet.shown
        Accessible.ignored: true
        onActiveFocusChanged: if (activeFocus) sheet.focusFirst()
    }
}
