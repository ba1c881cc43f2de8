import QtQuick
import QtQuick.Controls
import HaldenApp

// The update overlay: a panel on a translucent backdrop. Its actions come
// with the dialog screens; until then it can be closed.
Rectangle {
    id: overlay
    objectName: "updateView"
    property QtObject home: null
    color: "#4C000000"
    MouseArea { anchors.fill: parent }
    Rectangle {
        anchors.centerIn: parent
        width: 500; height: 220
        radius: 6
        color: "white"
        UiText { x: 20; y: 16; text: qsTr("Update"); font.bold: true; font.pixelSize: 15 }
        IconButton {
            anchors.right: parent.right; anchors.rightMargin: 16; y: 16
            width: 16; height: 16; imageWidth: 16; imageHeight: 16
            name: qsTr("Close")
            source: AppPalette.image("PortForwardList_close")
            onClicked: overlay.home.isShowUpdateView = false
        }
    }
}
