pragma Singleton
import QtQuick

// The one dark palette, the tone colours, the platform's named colours and the text sizes
// (points are pixels at scale 1). Views read colours here and nowhere else.
QtObject {
    // The colour drawn at `opacity` (a colour that is already translucent, like the
    // secondary foreground, gets fainter still).
    function withOpacity(colour, opacity) {
        return Qt.rgba(colour.r, colour.g, colour.b, colour.a * opacity)
    }

    // The platform's named colours in the dark appearance. Later views add the names they
    // use here, so each has one value.
    readonly property QtObject system: QtObject {
        readonly property color blue: "#0a84ff"
        readonly property color indigo: "#5e5ce6"
        readonly property color mint: "#66d4cf"
        readonly property color teal: "#6ac4dc"
        readonly property color purple: "#bf5af2"
        readonly property color pink: "#ff375f"
        readonly property color red: "#ff453a"
        readonly property color orange: "#ff9f0a"
        readonly property color yellow: "#ffd60a"
        readonly property color green: "#32d74b"
        readonly property color gray: "#98989d"
        readonly property color white: "#ffffff"
        // Foreground styles of text.
        readonly property color primary: Qt.rgba(1, 1, 1, 0.85)
        readonly property color secondary: Qt.rgba(1, 1, 1, 0.55)
        readonly property color windowBackground: "#1e1e1e"
        readonly property color controlBackground: "#262626"
    }

    readonly property color background: Qt.rgba(0.045, 0.075, 0.105, 1)
    readonly property color sidebar: Qt.rgba(0.05, 0.085, 0.12, 1)
    readonly property color inspector: Qt.rgba(0.055, 0.09, 0.125, 1)
    readonly property color card: Qt.rgba(0.06, 0.095, 0.13, 1)
    readonly property color selectedCard: Qt.rgba(0.075, 0.13, 0.22, 1)
    readonly property color field: Qt.rgba(1, 1, 1, 0.045)
    readonly property color border: Qt.rgba(1, 1, 1, 0.11)
    // The platform's blue, not `blue` below.
    readonly property color selection: withOpacity(system.blue, 0.26)
    readonly property color accent: Qt.rgba(0.18, 0.42, 1.0, 1)
    readonly property color accentText: Qt.rgba(0.46, 0.64, 1.0, 1)
    readonly property color green: Qt.rgba(0.2, 0.86, 0.5, 1)
    readonly property color yellow: Qt.rgba(1.0, 0.73, 0.12, 1)
    readonly property color red: Qt.rgba(1.0, 0.35, 0.4, 1)
    readonly property color violet: Qt.rgba(0.65, 0.4, 1.0, 1)
    readonly property color blue: Qt.rgba(0.35, 0.62, 1.0, 1)

    // A status tone by name: green, yellow, red, violet, blue or neutral.
    function tone(name) {
        switch (name) {
        case "green": return green
        case "yellow": return yellow
        case "red": return red
        case "violet": return violet
        case "blue": return blue
        default: return system.secondary
        }
    }

    // Text styles of the platform, in pixels at scale 1.
    readonly property int captionSize: 10
    readonly property int bodySize: 13
    readonly property int headlineSize: 13
    readonly property int calloutSize: 12
    readonly property int title2Size: 17
    readonly property int titleSize: 22

    // Menu-bar views.
    readonly property int caption2Size: 10

    // Every button while it is disabled and not showing its work's spinner: one look
    // everywhere, so a button that does nothing never looks usable. A busy button keeps its
    // full strength, so its spinner reads as work going on.
    readonly property real disabledOpacity: 0.45

    // The keyboard focus ring of every control (FocusRing): drawn outside the control, a gap
    // away, so it reads the same around a filled button as around a field.
    readonly property color focusRing: accentText
    readonly property real focusRingWidth: 2
    readonly property real focusRingGap: 2

    // A profile's colour token in the platform's colour of the same name (violet is the
    // platform's purple): swatches, previews, the menu-bar label and usage cards.
    function profileColor(token) {
        switch (token) {
        case "violet": return system.purple
        case "blue": return system.blue
        case "teal": return system.teal
        case "yellow": return system.yellow
        case "orange": return system.orange
        case "red": return system.red
        case "pink": return system.pink
        default: return system.gray
        }
    }
}
