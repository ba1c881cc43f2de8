import QtQuick
import QtQuick.Controls

// The application-wide toast and loading overlay, drawn from the shared
// toast object: a spinner while it is loading, each message for 2 seconds.
// While either is up, the window takes no pointer input, open dialogs and
// menus included.
//
// Dialogs and menus are popups in the window's overlay layer, which sits
// above every page. The layer below therefore leaves the item that declares
// it and goes beside the overlay layer, one step above it: a message raised
// from a dialog is drawn over the dialog and its dimmer, and the spinner's
// blocker covers the dialog's buttons too.
Item {
    id: host
    property QtObject toast: null
    readonly property alias loading: layer.loading
    readonly property alias up: layer.up
    // The message box (for tests and screenshots: it lives elsewhere).
    readonly property Item messageBox: toastBox
    readonly property Item spinnerBox: spinner

    anchors.fill: parent

    Item {
        id: layer
        readonly property QtObject toast: host.toast
        readonly property bool loading: toast !== null && toast.loading
        property string shownText: ""
        property string shownKind: ""
        readonly property bool up: loading || shownText !== ""

        objectName: "toastLayer"
        parent: Overlay.overlay ? Overlay.overlay.parent : host
        z: Overlay.overlay ? Overlay.overlay.z + 1 : 1000
        anchors.fill: parent

        Connections {
            target: layer.toast
            function onToastShown(kind, text) {
                layer.shownKind = kind
                layer.shownText = text
                hideTimer.restart()
            }
        }
        Timer {
            id: hideTimer
            interval: 2000
            onTriggered: layer.shownText = ""
        }

        // Swallows every click, wheel and hover while the overlay is up.
        MouseArea {
            objectName: "inputBlocker"
            anchors.fill: parent
            Accessible.ignored: true
            enabled: layer.up
            hoverEnabled: layer.up
            acceptedButtons: Qt.AllButtons
            preventStealing: true
            onWheel: function(wheel) { wheel.accepted = true }
        }

        Rectangle {
            id: spinner
            objectName: "spinner"
            visible: layer.loading && layer.shownText === ""
            anchors.centerIn: parent
            width: 45 + 40; height: 45 + 40
            radius: 10
            color: "#CC000000"
            Accessible.role: Accessible.Animation
            Accessible.name: qsTr("Loading...")
            Item {
                id: dots
                anchors.centerIn: parent
                width: 45; height: 45
                property int lit: 0
                Timer {
                    running: parent.visible
                    repeat: true
                    interval: 80
                    onTriggered: dots.lit = (dots.lit + 1) % 12
                }
                Repeater {
                    model: 12
                    Rectangle {
                        width: 7; height: 7; radius: 3.5
                        color: "white"
                        x: dots.width / 2 - 3.5 + 19 * Math.sin(index * Math.PI / 6)
                        y: dots.height / 2 - 3.5 - 19 * Math.cos(index * Math.PI / 6)
                        opacity: 0.15 + 0.85 * (((index - dots.lit + 12) % 12) / 11)
                    }
                }
            }
        }

        Rectangle {
            id: toastBox
            objectName: "toast"
            visible: layer.shownText !== ""
            anchors.centerIn: parent
            width: toastRow.width + 48
            height: toastRow.height + 28
            radius: 10
            color: "#CC000000"
            Row {
                id: toastRow
                anchors.centerIn: parent
                spacing: 8
                Text {
                    text: layer.shownKind === "success" ? "\u2713" : (layer.shownKind === "error" ? "\u2715" : "i")
                    color: layer.shownKind === "success" ? "#6EE7A0" : (layer.shownKind === "error" ? "#FF8A8F" : "#9CCBFF")
                    font.pixelSize: 16
                    font.bold: true
                    anchors.verticalCenter: parent.verticalCenter
                    // The kind of message is in its words already.
                    Accessible.ignored: true
                }
                // A plain Text: a Label would read as static text once a
                // screen reader is active, and the message would not be
                // announced as an alert.
                Text {
                    objectName: "toastText"
                    width: Math.min(implicitWidth, layer.width - 160)
                    anchors.verticalCenter: parent.verticalCenter
                    text: layer.shownText
                    color: "white"
                    font.pixelSize: 14
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: text
                }
            }
        }
    }
}
