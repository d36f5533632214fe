import QtQuick
import Vexil.Models

// The one root of the UI: draws the screen the router names, nothing before the
// session is restored, and the app-wide toast above everything.
Rectangle {
    id: root
    color: Theme.pageBackground

    readonly property string screen: App.router.screen
    // The plans screen may open above the screen that called it, which stays
    // drawn underneath, inert and hidden from assistive technology.
    readonly property string background: screen === "/plan" && App.router.backgroundLocation
                                         ? App.router.backgroundLocation : ""

    // By file, not by inline component: a screen's types (and the controls
    // they import) are compiled when it is first shown, not before the
    // window's first frame.
    function sourceFor(path) {
        switch (path) {
        case "": return ""
        case "/login": return "LoginScreen.qml"
        case "/register": return "RegisterScreen.qml"
        case "/": return "MainScreen.qml"
        case "/lines": return "LinesScreen.qml"
        case "/debug/api-endpoint": return "DiagnosticsScreen.qml"
        case "/account": return "AccountScreen.qml"
        case "/plan": return "PlansScreen.qml"
        case "/orders": return "OrdersScreen.qml"
        case "/tickets": return "TicketsScreen.qml"
        case "/traffic": return "TrafficScreen.qml"
        case "/invite": return "InviteScreen.qml"
        default: return "ComingScreen.qml"
        }
    }

    Loader {
        id: base
        anchors.fill: parent
        active: root.background.length > 0
        enabled: false
        Accessible.ignored: true
        source: root.sourceFor(root.background)
    }
    Loader {
        id: page
        // Found by the program's launch log, which marks the first frame that shows a screen.
        objectName: "screenLoader"
        anchors.fill: parent
        // Built over several frames: a screen's first showing never holds the
        // window still while its items are made. The screen of the launch is
        // made at once: the empty window has nothing to answer meanwhile, and
        // each frame drawn between the pieces only puts the screen off.
        asynchronous: root.launchScreenLoaded
        source: root.sourceFor(root.screen)
        onLoaded: root.launchScreenLoaded = true
    }
    property bool launchScreenLoaded: false

    // What the plans overlay asked to get back when it closes: the control
    // that opened it takes the focus again, its page scrolled where it was.
    property string returnFocusId: ""
    property real returnScrollY: 0
    Connections {
        target: App.router
        function onStateChanged() {
            // From the router itself: the bindings above may not have caught up yet.
            if (App.router.screen === "/plan" && App.router.backgroundLocation.length > 0) {
                const state = App.router.state
                root.returnFocusId = state.returnFocusId || ""
                root.returnScrollY = state.backgroundScrollY || 0
            } else if (root.returnFocusId.length > 0) {
                focusReturn.attempts = 0
                focusReturn.start()
            }
        }
    }
    function findNamed(item, name) {
        if (!item) return null
        if (item.objectName === name) return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = root.findNamed(item.children[i], name)
            if (found) return found
        }
        return null
    }
    // The screen underneath is made anew, over a few frames: look for the
    // control until it is there (two seconds at most).
    Timer {
        id: focusReturn
        property int attempts: 0
        interval: 50
        repeat: true
        onTriggered: {
            const target = root.findNamed(page.item, root.returnFocusId)
            if (target && target.visible) {
                for (let p = target.parent; p; p = p.parent) {
                    if (p instanceof Flickable) {
                        p.contentY = Math.max(0, Math.min(root.returnScrollY, p.contentHeight - p.height))
                        break
                    }
                }
                target.forceActiveFocus()
            }
            if (target || ++attempts >= 40) {
                stop()
                root.returnFocusId = ""
            }
        }
    }

    AppToast {
        objectName: "appToast"
        text: App.toast.message
        urgent: App.toast.tone === "error"
        bottomOffset: 96
    }
}
