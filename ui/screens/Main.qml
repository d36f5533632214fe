import QtQuick

// The one root of the UI: draws the screen the router names, nothing before the
// session is restored, and the app-wide toast above everything.
Rectangle {
    id: root
    color: Theme.pageBackground

    readonly property string screen: app.router.screen
    // The plans screen may open above the screen that called it, which stays
    // drawn underneath, inert and hidden from assistive technology.
    readonly property string background: screen === "/plan" && app.router.state.backgroundLocation
                                         ? app.router.state.backgroundLocation : ""

    function componentFor(path) {
        switch (path) {
        case "": return null
        case "/login": return loginScreen
        case "/register": return registerScreen
        case "/": return mainScreen
        case "/lines": return linesScreen
        default: return comingScreen
        }
    }

    Loader {
        id: base
        anchors.fill: parent
        active: root.background.length > 0
        enabled: false
        Accessible.ignored: true
        sourceComponent: root.componentFor(root.background)
    }
    Loader {
        id: page
        anchors.fill: parent
        sourceComponent: root.componentFor(root.screen)
    }

    Component { id: loginScreen; LoginScreen {} }
    Component { id: registerScreen; RegisterScreen {} }
    Component { id: mainScreen; MainScreen {} }
    Component { id: linesScreen; LinesScreen {} }
    Component { id: comingScreen; ComingScreen {} }

    AppToast {
        objectName: "appToast"
        text: app.toast.message
        urgent: app.toast.tone === "error"
        bottomOffset: 96
    }
}
