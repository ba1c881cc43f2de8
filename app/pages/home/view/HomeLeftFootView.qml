import QtQuick
import QtQuick.Controls
import HaldenApp

// The foot of every left panel: the help box until the start-up promotion
// has been closed, the promotion image from then on. The image is loaded
// out of sight: while it loads, or when the service has none, the help box
// stays.
Item {
    id: foot
    property QtObject home: null
    readonly property bool showPopup: home !== null && home.leftNavigationViewModel.isShowLeftPopup
                                      && promo.status === Image.Ready
    readonly property var config: home ? home.configModel : ({})
    implicitWidth: 198
    implicitHeight: showPopup ? 230 : 200

    Column {
        objectName: "helpBox"
        visible: !foot.showPopup
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        width: 170
        spacing: 10
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 6
            Image { source: AppPalette.image("help_icon"); width: 20; height: 20; sourceSize: Qt.size(40, 40) }
            UiText { text: qsTr("Need help?"); font.bold: true; height: 20; font.pixelSize: 14 }
        }
        Label {
            width: parent.width
            text: qsTr("Our support team is at your disposal")
            color: AppPalette.muted
            font.pixelSize: 12
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        FilledButton {
            objectName: "getHelpButton"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 150
            text: qsTr("Get help")
            onClicked: foot.home.jumpBrowser(foot.config.telegram || "")
        }
        LinkText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: AppPalette.siteHost
            onClicked: foot.home.jumpBrowser(foot.config.website || "")
        }
    }

    Column {
        objectName: "leftPromotion"
        visible: foot.showPopup
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        spacing: 10
        Item {
            width: 170; height: 182
            Image {
                id: promo
                anchors.fill: parent
                source: foot.home && foot.home.popupModel.left_img ? foot.home.popupModel.left_img : ""
                asynchronous: true
                fillMode: Image.PreserveAspectCrop
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: foot.home.jumpBrowser(foot.home.popupModel.jump_url || "")
            }
            Accessible.role: Accessible.Button
            Accessible.name: "promotion"
        }
        LinkText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: AppPalette.siteHost
            onClicked: foot.home.jumpBrowser(foot.config.website || "")
        }
    }
}
