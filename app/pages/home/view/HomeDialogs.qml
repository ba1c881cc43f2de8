import QtQuick
import QtQuick.Controls
import HaldenApp

// The one place that opens the dialogs the home controller asks for.
Item {
    id: dialogs
    property QtObject home: null
    anchors.fill: parent

    Connections {
        target: dialogs.home
        function onLoginPageRequested() { loginPopup.open() }
    }

    Popup {
        id: loginPopup
        objectName: "loginPopup"
        modal: true
        anchors.centerIn: parent
        padding: 0
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        Overlay.modal: Rectangle { color: "#4C000000" }
        background: Rectangle { radius: 8; color: "white" }
        contentItem: LoginPage {
            home: dialogs.home
            onDone: loginPopup.close()
        }
    }
}
