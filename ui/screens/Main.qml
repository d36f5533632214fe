import QtQuick

// The one root of the UI: draws the screen the router names, nothing before the
// session is restored, and the app-wide toast above everything.
Rectangle {
    id: root
    color: Theme.pageBackground

    readonly property string screen: app.router.screen

    Loader {
        id: page
        anchors.fill: parent
        sourceComponent: {
            switch (root.screen) {
            case "": return null
            case "/login": return loginScreen
            case "/register": return registerScreen
            case "/": return mainScreen
            case "/lines": return linesScreen
            default: return comingScreen
            }
        }
    }

    Component { id: loginScreen; LoginScreen {} }
    Component { id: registerScreen; RegisterScreen {} }
    Component { id: mainScreen; MainScreen {} }
    Component { id: linesScreen; LinesScreen {} }
    Component { id: comingScreen; ComingScreen {} }

    AppToast {
        text: app.toast.message
        urgent: app.toast.tone === "error"
        bottomOffset: 96
    }
}
