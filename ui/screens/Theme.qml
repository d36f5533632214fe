pragma Singleton
import QtQuick
import Vexil.Models

// The app's colours and type; the home screen has a set of its own.
QtObject {
    readonly property color primary: "#D81B60"
    readonly property color primaryDark: "#A00037"
    readonly property color primaryLight: "#FF5C8D"
    readonly property color serviceRunning: "#4CAF50"
    readonly property color serviceError: "#F44336"
    readonly property color pageBackground: "#F5F7FA"
    readonly property color surface: "#FFFFFF"
    readonly property int radius: 12
    // Text that names no family takes the program's stack (the default font).
    readonly property string fontFamily: Fonts.app

    // Home screen
    readonly property color homeBackground: "#F5F7FA"
    readonly property color card: "#FFFFFF"
    readonly property color accent: "#3366FF"
    readonly property color primaryText: "#1B1F2A"
    readonly property color secondaryText: "#6B7280"
    readonly property color muted: "#9CA3AF"
    readonly property color divider: "#E5E7EB"
    readonly property color track: "#E8ECF2"
    readonly property color chip: "#F0F2F7"
    readonly property color lowRemaining: "#FF2C2C"
    readonly property color navSelected: "#111111"
    readonly property int cardRadius: 18
    // Everything on the main screen, both tabs included.
    readonly property string mainFontFamily: Fonts.mainScreen

    // The ring around whatever has the keyboard focus, on every screen.
    readonly property color focusRing: accent
    // Animations end at once when the user asked the system for less motion.
    readonly property bool reducedMotion: Motion.reduced

    // Forms
    readonly property color fieldError: "#be1e24"
}
