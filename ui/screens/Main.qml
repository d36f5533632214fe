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
        anchors.fill: parent
        // Built over several frames: a screen's first showing never holds the
        // window still while its items are made.
        asynchronous: true
        source: root.sourceFor(root.screen)
    }

    AppToast {
        objectName: "appToast"
        text: App.toast.message
        urgent: App.toast.tone === "error"
        bottomOffset: 96
    }
}
