import QtQuick
import QtQuick.Controls
import HaldenApp

// The start-up promotion: the promotion picture (420 wide, fading in over
// our placeholder while it loads or when there is none) that opens its
// page, and a close button beside it.
Item {
    id: view
    objectName: "popupView"
    property QtObject home: null
    readonly property var popup: home && home.popupModel ? home.popupModel : ({})
    signal done()
    implicitWidth: 420 + 8 + 30
    implicitHeight: Math.max(picture.height, placeholder.height)
    Accessible.role: Accessible.Dialog
    Accessible.name: view.popup.name || ""

    Image {
        id: placeholder
        objectName: "popupPlaceholder"
        width: 420; height: 280
        sourceSize: Qt.size(840, 560)
        source: AppPalette.image("promo_placeholder")
        opacity: picture.status === Image.Ready ? 0 : 1
    }
    Image {
        id: picture
        objectName: "popupPicture"
        width: 420
        height: status === Image.Ready ? width * implicitHeight / Math.max(1, implicitWidth) : 280
        fillMode: Image.PreserveAspectFit
        source: view.popup.img || ""
        opacity: status === Image.Ready ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 300 } }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: view.home.jumpBrowser(view.popup.jump_url || "")
        }
        Accessible.role: Accessible.Link
        Accessible.name: view.popup.name || ""
    }
    IconButton {
        objectName: "popupClose"
        x: 428
        width: 30; height: 30; imageWidth: 30; imageHeight: 30
        name: qsTr("Close")
        source: AppPalette.image(view.home && view.home.isPopupCloseHover ? "popup_close_hov" : "popup_close_nor")
        onHoveredChanged: view.home.isPopupCloseHover = hovered
        onClicked: view.done()
    }
}
