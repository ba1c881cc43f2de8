pragma Singleton
import QtQuick

// The App's colours, sizes and image paths, named once.
QtObject {
    readonly property color accent: "#0D86FF"
    readonly property color accentHover: "#3A9DFF"
    readonly property color accentLight: "#E7F2FF"
    readonly property color accentLightHover: "#D6E9FF"
    readonly property color text: "#43556B"
    readonly property color muted: "#8092A4"
    readonly property color selected: "#F8FAFC"
    readonly property color unselectedDot: "#DAE6FF"
    readonly property color panel: "#FFFFFF"
    readonly property color page: "#F2F5F9"
    readonly property color divider: "#E2E8F0"
    readonly property color ipText: "#4A6A94"
    readonly property color error: "#F0474F"
    readonly property color green: "#1FA35B"
    readonly property color dim: "#4C000000"

    readonly property int fontSize: 12
    readonly property int titleFontSize: 14

    // The product web site (its host name is the text of the web-site links).
    readonly property string siteHost: "haldenrelay.example"
    readonly property string siteUrl: "https://" + siteHost

    // The pictures of the level badge: levels 1 to 6 (others are drawn).
    readonly property int badgeLevels: 6

    // The account's rebate level, as the badge and the rebate dialog both
    // show it: the level of the account details (0 included), 1 without
    // them.
    function accountLevel(login) {
        var info = login ? login.info : undefined
        var level = info && info.level !== undefined && info.level !== null ? Number(info.level) : NaN
        return isFinite(level) && level >= 0 ? Math.floor(level) : 1
    }

    // An image of the App's assets by the base name the screens use,
    // e.g. image("home_logo") for the logo.
    function image(name) { return "qrc:/HaldenApp/images/" + name + ".svg" }
}
