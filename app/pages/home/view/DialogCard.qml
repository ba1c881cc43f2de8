import QtQuick
import QtQuick.Controls
import HaldenApp

// The card of a dialog: white, rounded, with a header row (an optional
// logo, the title, the close cross) and the content below it.
Rectangle {
    id: card
    property string title: ""
    property url logo: AppPalette.image("PortForwardList_logo")
    property bool showLogo: true
    property bool showClose: true
    property int headerHeight: 48
    default property alias content: body.data
    signal closeClicked()

    radius: 6
    color: "white"
    Accessible.role: Accessible.Dialog

    DialogShadow { radius: card.radius }
    Accessible.name: title

    Row {
        id: header
        x: 20
        height: card.headerHeight
        spacing: 8
        Image {
            visible: card.showLogo
            anchors.verticalCenter: parent.verticalCenter
            width: 20; height: 20; sourceSize: Qt.size(40, 40)
            source: card.logo
        }
        UiText {
            objectName: "dialogTitle"
            anchors.verticalCenter: parent.verticalCenter
            text: card.title
            font.pixelSize: 15
            font.bold: true
            height: 24
        }
    }
    IconButton {
        objectName: "closeCross"
        visible: card.showClose
        anchors.right: parent.right; anchors.rightMargin: 16
        y: (card.headerHeight - height) / 2
        width: 16; height: 16; imageWidth: 16; imageHeight: 16
        name: qsTr("Close")
        source: AppPalette.image("PortForwardList_close")
        onClicked: card.closeClicked()
    }
    Item {
        id: body
        y: card.headerHeight
        width: parent.width
        height: parent.height - card.headerHeight
    }
}
