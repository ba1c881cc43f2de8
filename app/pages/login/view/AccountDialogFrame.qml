import QtQuick
import QtQuick.Controls
import HaldenApp

// The frame of an account dialog: a white panel with rounded corners and a
// soft shadow, the close cross in its top-right corner, and the content.
Item {
    id: frame
    property string title: ""
    default property alias content: body.data
    signal closeClicked()

    DialogShadow { radius: 6 }
    Rectangle {
        anchors.fill: parent
        radius: 6
        color: "white"
    }
    Item { id: body; anchors.fill: parent }
    IconButton {
        objectName: "closeCross"
        anchors.right: parent.right; anchors.rightMargin: 14
        anchors.top: parent.top; anchors.topMargin: 14
        width: 14; height: 14; imageWidth: 14; imageHeight: 14
        name: qsTr("Close")
        source: AppPalette.image("PortForwardList_close")
        onClicked: frame.closeClicked()
    }
    Accessible.role: Accessible.Dialog
    Accessible.name: title
}
